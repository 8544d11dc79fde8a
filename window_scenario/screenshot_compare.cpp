#include "window_scenario/screenshot_compare.h"

#include <algorithm>
#include <cstdlib>

namespace {

int ChannelDifference(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                   std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
}

// Light enough that the red marks stand out, dark enough that the picture is still recognised.
QRgb Faded(QRgb pixel) {
  const int grey = 128 + qGray(pixel) / 2;
  return qRgb(grey, grey, grey);
}

}  // namespace

ImageComparison CompareImages(const QImage& shot, const QImage& reference, int tolerance) {
  ImageComparison result;
  result.sameSize = shot.size() == reference.size();
  if (!result.sameSize) return result;
  // One format for both, so that a picture read from a PNG compares with one grabbed from the
  // window whatever their stored formats.
  const QImage a = shot.convertToFormat(QImage::Format_ARGB32);
  const QImage b = reference.convertToFormat(QImage::Format_ARGB32);
  QImage difference(a.size(), QImage::Format_RGB32);
  for (int y = 0; y < a.height(); ++y) {
    const auto* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    auto* out = reinterpret_cast<QRgb*>(difference.scanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      const int d = ChannelDifference(rowA[x], rowB[x]);
      result.largestDifference = std::max(result.largestDifference, d);
      const bool differs = d > tolerance;
      if (differs) ++result.differingPixels;
      out[x] = differs ? qRgb(255, 0, 0) : Faded(rowA[x]);
    }
  }
  if (result.differingPixels > 0) result.difference = std::move(difference);
  return result;
}
