#include "runner/junit.h"

#include <QFile>
#include <QXmlStreamWriter>

#include "output/whole_file.h"

using namespace Qt::StringLiterals;

namespace {

QString Seconds(double s) { return QString::number(s, 'f', 3); }

}  // namespace

QString WriteJUnit(const QString& path, const std::vector<ScenarioResult>& results,
                   double seconds) {
  int failures = 0, errors = 0, skipped = 0;
  for (const ScenarioResult& r : results) {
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
  xml.writeStartElement(u"testsuites"_s);
  xml.writeAttribute(u"name"_s, u"vorlik-run"_s);
  xml.writeAttribute(u"tests"_s, QString::number(results.size()));
  xml.writeAttribute(u"failures"_s, QString::number(failures));
  xml.writeAttribute(u"errors"_s, QString::number(errors));
  xml.writeAttribute(u"skipped"_s, QString::number(skipped));
  xml.writeAttribute(u"time"_s, Seconds(seconds));
  xml.writeStartElement(u"testsuite"_s);
  xml.writeAttribute(u"name"_s, u"vorlik-run"_s);
  xml.writeAttribute(u"tests"_s, QString::number(results.size()));
  xml.writeAttribute(u"failures"_s, QString::number(failures));
  xml.writeAttribute(u"errors"_s, QString::number(errors));
  xml.writeAttribute(u"skipped"_s, QString::number(skipped));
  xml.writeAttribute(u"time"_s, Seconds(seconds));
  for (const ScenarioResult& r : results) {
    xml.writeStartElement(u"testcase"_s);
    xml.writeAttribute(u"name"_s, r.name);
    xml.writeAttribute(u"classname"_s, r.file);
    xml.writeAttribute(u"file"_s, r.file);
    xml.writeAttribute(u"time"_s, Seconds(r.seconds));
    if (r.state == ScenarioResult::NotRun) {
      xml.writeStartElement(u"skipped"_s);
      xml.writeAttribute(u"message"_s, u"not run: vorlik-run was interrupted"_s);
      xml.writeEndElement();
    } else if (!r.Passed()) {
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
      xml.writeStartElement(element);
      xml.writeAttribute(u"message"_s, r.outcome.message);
      xml.writeAttribute(u"type"_s, type);
      xml.writeCharacters(r.outcome.message);
      xml.writeEndElement();
    }
    xml.writeEndElement();
  }
  xml.writeEndElement();
  xml.writeEndElement();
  xml.writeEndDocument();
  // Written whole or not at all: a full disk never replaces a good report with a cut one.
  return QString::fromLocal8Bit(output::WriteWhole(
      QFile::encodeName(path).toStdString(), std::string_view(bytes.constData(), bytes.size())));
}
