/*
 * Builds a one-line POSIX shell command that replays one scenario with --virtual-time --stop-at
 * failure, adding --client and --client-wrapper when set, with each word quoted.
 */
#include "runner/replay.h"

#include <QRegularExpression>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

QString Quoted(const QString& word) {
  static const QRegularExpression plain(u"^[A-Za-z0-9_@%+=:,./-]+$"_s);
  if (plain.match(word).hasMatch()) return word;
  QString quoted = word;
  // Inside single quotes, a quote ends the quoting, is escaped, and reopens it: it's becomes
  // 'it'\''s'.
  quoted.replace(u"'"_s, u"'\\''"_s);
  return u'\'' + quoted + u'\'';
}

}  // namespace

QString ReplayCommand(const RunOptions& options, const QString& file, const QString& client) {
  QStringList words{u"vorlik-run"_s, u"--virtual-time"_s, u"--stop-at"_s, u"failure"_s};
  if (!client.isEmpty()) words << u"--client"_s << client;
  if (!options.clientWrapper.isEmpty())
    words << u"--client-wrapper"_s << options.clientWrapper.join(u' ');
  words << file;
  QStringList quoted;
  for (const QString& word : words) quoted << Quoted(word);
  return quoted.join(u' ');
}
