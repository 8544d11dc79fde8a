#include "log/line_matcher.h"

#include <algorithm>
#include <cstring>

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool Ascii(const QString& text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

QString Decoded(std::string_view bytes) {
  return QString::fromLocal8Bit(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

}  // namespace

LineMatcher::LineMatcher(const QString& pattern, bool regex, bool matchCase)
    : empty_(pattern.isEmpty()), regex_(regex) {
  QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
  if (!matchCase) options |= QRegularExpression::CaseInsensitiveOption;
  expression_ = QRegularExpression(regex ? pattern : QRegularExpression::escape(pattern), options);
  valid_ = expression_.isValid();
  // A text is searched as bytes, unless it must fold the case of letters beyond ASCII.
  if (!regex && (matchCase || Ascii(pattern))) {
    needle_ = pattern.toLocal8Bit().toStdString();
    folded_ = !matchCase;
    if (folded_) std::transform(needle_.begin(), needle_.end(), needle_.begin(), Lower);
    regex_ = false;
  } else {
    regex_ = true;
  }
}

std::size_t LineMatcher::Find(std::string_view shown, std::size_t from) const {
  if (from > shown.size() || shown.size() - from < needle_.size()) return std::string_view::npos;
  if (!folded_) {
    const void* hit =
        memmem(shown.data() + from, shown.size() - from, needle_.data(), needle_.size());
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - shown.data())
               : std::string_view::npos;
  }
  const char first = needle_[0];
  const char upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
  for (std::size_t i = from; i + needle_.size() <= shown.size(); ++i) {
    if (shown[i] != first && shown[i] != upper) continue;
    std::size_t k = 1;
    while (k < needle_.size() && Lower(shown[i + k]) == needle_[k]) ++k;
    if (k == needle_.size()) return i;
  }
  return std::string_view::npos;
}

int LineMatcher::Count(std::string_view shown) const {
  if (empty_ || !valid_) return 0;
  if (regex_) {
    int n = 0;
    for (auto it = expression_.globalMatch(Decoded(shown)); it.hasNext();)
      if (it.next().capturedLength() > 0) ++n;
    return n;
  }
  int n = 0;
  for (std::size_t at = Find(shown, 0); at != std::string_view::npos;
       at = Find(shown, at + needle_.size()))
    ++n;
  return n;
}

bool LineMatcher::Matches(std::string_view shown) const {
  if (empty_) return true;
  if (!valid_) return false;
  if (regex_) return expression_.match(Decoded(shown)).hasMatch();
  return Find(shown, 0) != std::string_view::npos;
}
