#pragma once

#include <QImage>
#include <QString>

#include "scenario/scenario.h"

// A scenario's take-screenshot step on a picture already taken: saves it as a PNG (whole or not at
// all), and compares it with the reference when the step names one (see CompareImages). When they
// do not match, a difference picture is written beside the screenshot (DifferencePath); when they
// do, a difference picture left by an earlier run is removed, so the one there is always current.
// Returns an empty text on success, else what went wrong.
QString SaveScreenshot(const QImage& shot, const scenario::TakeScreenshotStep& step);

// "shots/a.png" -> "shots/a.diff.png".
QString DifferencePath(const QString& screenshotPath);
