/*
 * Writes vorlik-run's JUnit XML report from the scenario results. ProbeJUnit is called before
 * anything runs to check that the report's folder takes a new file. WriteJUnit then writes the
 * text from JUnitText whole at the end. Test case class names come from each file's path relative
 * to the current folder, and the default suite name is the last folder all the files share.
 */
#include "runner/junit.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamWriter>
#include <cerrno>

#include "output/output_path.h"
#include "output/whole_file.h"
#include "scenario/transcript.h"
#include "text/visible_qstring.h"

using namespace Qt::StringLiterals;

namespace {

// Three decimals, so 1.23456 becomes "1.235".
QString Seconds(double s) { return QString::number(s, 'f', 3); }

// Any text in the report: names and messages quote the scenario's words and the client's bytes,
// which may hold what XML 1.0 cannot (ESC, a lone NUL, broken UTF-8).
QString Xml(const QString& text) { return Visible(text); }

QString Joined(const QStringList& lines) {
  QString text;
  // Every line, the last included, ends with a newline.
  for (const QString& line : lines) text += Visible(line) + u'\n';
  return text;
}

QString CannotWrite(const QString& path, const QString& why) {
  return QString::fromLocal8Bit(output::CannotBeWritten(QFile::encodeName(path).toStdString(),
                                                        why.toLocal8Bit().toStdString()));
}

}  // namespace

QString ProbeJUnit(const QString& path) {
  const QString folder = QFileInfo(path).absolutePath();
  if (!QFileInfo(folder).isDir())
    return CannotWrite(path, u"the folder %1 does not exist"_s.arg(folder));
  // The report is made beside its place at the end, as this file is now: a folder that takes no
  // new file (read-only, not ours) says so before anything runs. A report already there stays.
  const std::string probe =
      QFile::encodeName(folder).toStdString() + "/.vorlik-run-probe-" + std::to_string(::getpid());
  // The name carries the PID, and O_EXCL fails rather than reuse an existing file; the probe is
  // removed at once.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return CannotWrite(path, QString::fromLocal8Bit(output::ErrorText(errno)));
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

QString JUnitClassName(const QString& file) {
  // For example, from /home/a the file /home/b/x.yaml gives "../b/x.yaml", then "b/x.yaml", then
  // "b.x".
  QString path =
      QDir::cleanPath(QDir::current().relativeFilePath(QFileInfo(file).absoluteFilePath()));
  // A file above the current folder is named by its path from the first folder they share.
  while (path.startsWith(u"../"_s)) path.remove(0, 3);
  const QFileInfo info(path);
  const QString suffix = info.suffix();
  // A name like ".yaml" has an empty base and keeps its whole name; "dir/a.b.yaml" loses only
  // ".yaml" and becomes "dir.a.b".
  if (!suffix.isEmpty() && !info.completeBaseName().isEmpty()) path.chop(suffix.size() + 1);
  path.replace(u'/', u'.');
  return path;
}

QString DefaultSuiteName(const QStringList& files) {
  QString common;
  for (const QString& file : files) {
    const QString folder = QFileInfo(file).absolutePath();
    // A null string marks the first file; later ones narrow the common folder.
    if (common.isNull()) {
      common = folder;
      continue;
    }
    // Walks up until the folder equals it or lies below it. Appending '/' keeps /s/ab from
    // counting as under /s/a, so /s/a and /s/b end at /s.
    while (common != u"/"_s && !(folder == common || folder.startsWith(common + u'/')))
      common = QFileInfo(common).path();
  }
  const QString name = QFileInfo(common).fileName();
  // With no files, or only "/" in common, the name is empty and "vorlik-run" is used.
  return name.isEmpty() ? u"vorlik-run"_s : name;
}

QString SuiteName(const QString& given, const QStringList& files) {
  return given.isEmpty() ? DefaultSuiteName(files) : given;
}

QByteArray JUnitText(const std::vector<ScenarioResult>& results, double seconds,
                     const QString& suite) {
  int failures = 0, errors = 0, skipped = 0;
  for (const ScenarioResult& r : results) {
    // Not run counts as skipped; a run that failed a step or timed out counts as a failure;
    // anything else that did not pass (unreadable, start failed, interrupted) counts as an error.
    if (r.state == ScenarioResult::NotRun)
      ++skipped;
    else if (r.Passed())
      continue;
    else if (r.state == ScenarioResult::Ran && (r.outcome.kind == scenario::Outcome::Failed ||
                                                r.outcome.kind == scenario::Outcome::TimedOut))
      ++failures;
    else
      ++errors;
  }

  QByteArray bytes;
  QXmlStreamWriter xml(&bytes);
  xml.setAutoFormatting(true);
  xml.writeStartDocument();
  // Both wrapper elements get the same totals and stay open until the end, closed in reverse
  // order.
  for (const QString& element : {u"testsuites"_s, u"testsuite"_s}) {
    xml.writeStartElement(element);
    xml.writeAttribute(u"name"_s, Xml(suite));
    xml.writeAttribute(u"tests"_s, QString::number(results.size()));
    xml.writeAttribute(u"failures"_s, QString::number(failures));
    xml.writeAttribute(u"errors"_s, QString::number(errors));
    xml.writeAttribute(u"skipped"_s, QString::number(skipped));
    xml.writeAttribute(u"time"_s, Seconds(seconds));
  }
  for (const ScenarioResult& r : results) {
    xml.writeStartElement(u"testcase"_s);
    xml.writeAttribute(u"name"_s, Xml(r.name));
    xml.writeAttribute(u"classname"_s, Xml(JUnitClassName(r.file)));
    xml.writeAttribute(u"file"_s, Xml(r.file));
    xml.writeAttribute(u"time"_s, Seconds(r.seconds));
    if (r.simulatedSeconds) {
      // `time` is the real time it took; the scenario's own time was simulated.
      xml.writeStartElement(u"properties"_s);
      xml.writeStartElement(u"property"_s);
      xml.writeAttribute(u"name"_s, u"simulated-time"_s);
      xml.writeAttribute(u"value"_s, Seconds(*r.simulatedSeconds));
      xml.writeEndElement();
      xml.writeEndElement();
    }
    if (r.state == ScenarioResult::NotRun) {
      xml.writeStartElement(u"skipped"_s);
      xml.writeAttribute(u"message"_s, u"not run: vorlik-run was interrupted"_s);
      xml.writeEndElement();
    } else if (!r.Passed()) {
      // Anything not a step failure or timeout is reported as an error element.
      QString element = u"error"_s, type;
      if (r.state == ScenarioResult::Unreadable) {
        type = u"unreadable"_s;
      } else {
        switch (r.outcome.kind) {
          case scenario::Outcome::Failed:
            element = u"failure"_s;
            type = u"step-failed"_s;
            break;
          case scenario::Outcome::TimedOut:
            element = u"failure"_s;
            type = u"timed-out"_s;
            break;
          case scenario::Outcome::StartFailed:
            type = u"start-failed"_s;
            break;
          default:
            type = u"interrupted"_s;
            break;
        }
      }
      // The message is written both as the attribute and as the element's text, with the
      // transcript after it.
      const QString message = Xml(r.outcome.message);
      xml.writeStartElement(element);
      xml.writeAttribute(u"message"_s, message);
      xml.writeAttribute(u"type"_s, type);
      xml.writeCharacters(message);
      if (!r.transcript.isEmpty())
        xml.writeCharacters(u"\n\n"_s + VisibleLines(scenario::TranscriptBlock(
                                            r.transcript, r.simulatedSeconds.has_value())));
      xml.writeEndElement();
    }
    // Only a scenario that ran has report lines to show.
    if (r.state == ScenarioResult::Ran && !r.report.isEmpty())
      xml.writeTextElement(u"system-out"_s, Joined(r.report));
    xml.writeEndElement();
  }
  xml.writeEndElement();
  xml.writeEndElement();
  xml.writeEndDocument();
  return bytes;
}

QString WriteJUnit(const QString& path, const std::vector<ScenarioResult>& results, double seconds,
                   const QString& suite) {
  // An empty string returned means the write succeeded; otherwise it says why it failed.
  const QByteArray bytes = JUnitText(results, seconds, suite);
  // Written whole or not at all: a full disk never replaces a good report with a cut one.
  return QString::fromLocal8Bit(
      output::WriteWhole(QFile::encodeName(path).toStdString(),
                         std::string_view(bytes.constData(), std::size_t(bytes.size()))));
}
