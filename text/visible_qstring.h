#pragma once

#include <QString>
#include <string_view>
#include <utility>

#include "text/visible_text.h"

// VisibleText for the Qt programs: the client's bytes, or a text already decoded.
inline QString Visible(std::string_view bytes) {
  return QString::fromStdString(VisibleText(bytes));
}
inline QString Visible(QStringView text) {
  const QByteArray utf8 = text.toUtf8();
  return Visible(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}
inline QString Visible(const QString& text) { return Visible(QStringView(text)); }
// The same for a text of several lines: each line's control bytes are escaped, its LFs stay.
inline QString VisibleLines(QStringView text) {
  QString out;
  out.reserve(text.size());
  bool first = true;
  for (const QStringView line : text.split(u'\n')) {
    if (!std::exchange(first, false)) out += u'\n';
    out += Visible(line);
  }
  return out;
}
