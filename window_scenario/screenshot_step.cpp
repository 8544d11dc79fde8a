/*
 * Saves a scenario's screenshot as a PNG and, when the step names a reference, compares the two
 * and reports how they differ. The screenshot is written first, so it is on disk even when the
 * reference is missing or unreadable. A match removes any difference picture left beside it. A
 * mismatch writes a new one, unless the sizes differ. Every outcome comes back as text, and empty
 * text means the step passed.
 */
#include "window_scenario/screenshot_step.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include "output/output_path.h"
#include "output/whole_file.h"
#include "window_scenario/screenshot_compare.h"

using namespace Qt::StringLiterals;

namespace {

QString SizeText(const QSize& size) { return u"%1x%2"_s.arg(size.width()).arg(size.height()); }

// Written whole or not at all: a full disk leaves the picture that was there, never a cut one.
QString WritePng(const QImage& image, const QString& path) {
  // mkpath makes every missing folder on the way, so a new shots folder needs no setup.
  if (!QDir().mkpath(QFileInfo(path).absolutePath()))
    return u"cannot make the folder of %1"_s.arg(path);
  // The PNG is built in memory first, so a failed encoding leaves any file at `path` untouched.
  QByteArray png;
  QBuffer buffer(&png);
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
    return u"cannot write %1 as a PNG picture"_s.arg(path);
  // The writer's text, empty when the file was written, is passed on as this function's error.
  return QString::fromLocal8Bit(output::WriteWhole(QFile::encodeName(path).toStdString(),
                                                   std::string_view(png.constData(), png.size())));
}

}  // namespace

QString DifferencePath(const QString& screenshotPath) {
  return scenario::DifferencePathFor(screenshotPath);
}

QString SaveScreenshot(const QImage& shot, const scenario::TakeScreenshotStep& step) {
  // A null picture means the window could not be grabbed, and nothing is written.
  if (shot.isNull()) return u"the window could not be drawn for %1"_s.arg(step.saveTo);
  if (QString error = WritePng(shot, step.saveTo); !error.isEmpty()) return error;
  // Without a reference, saving is the whole step.
  if (step.compareWith.isEmpty()) return {};

  // A folder or a FIFO is said to be one; a FIFO would hold the window in open() for good.
  if (const std::string why = output::NotAnInput(QFile::encodeName(step.compareWith).toStdString());
      !why.empty())
    return u"cannot read the reference picture %1: %2"_s.arg(step.compareWith,
                                                             QString::fromLocal8Bit(why));
  QImageReader reader(step.compareWith);
  const QImage reference = reader.read();
  if (reference.isNull())
    return u"cannot read the reference picture %1: %2"_s.arg(step.compareWith,
                                                             reader.errorString());
  const ImageComparison comparison = CompareImages(shot, reference, step.tolerance);
  const QString differencePath = DifferencePath(step.saveTo);
  if (comparison.Matches()) {
    QFile::remove(differencePath);
    return {};
  }
  // CompareImages stops at a size mismatch and leaves the difference picture null, so none is
  // written here.
  if (!comparison.sameSize)
    return u"the screenshot %1 is %2 pixels but the reference %3 is %4 pixels"_s.arg(
        step.saveTo, SizeText(shot.size()), step.compareWith, SizeText(reference.size()));
  // If the difference picture cannot be written, the mismatch is still reported, with this error
  // in place of the picture's path.
  const QString written = WritePng(comparison.difference, differencePath);
  // The width is widened before multiplying; a 640x480 shot gives 307200 pixels.
  return u"the screenshot %1 differs from the reference %2 in %3 of %4 pixels (by up to %5 in a "
         "channel, tolerance %6); %7"_s.arg(step.saveTo, step.compareWith)
             .arg(comparison.differingPixels)
             .arg(qsizetype(shot.width()) * shot.height())
             .arg(comparison.largestDifference)
             .arg(step.tolerance)
             .arg(written.isEmpty() ? u"the differing pixels are red in "_s + differencePath
                                    : written);
}
