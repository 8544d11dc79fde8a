#pragma once

#include <QImage>
#include <QString>

// Compares a screenshot with a reference picture, pixel by pixel (Qt Gui only, no window).
//
// A pixel differs when any of its channels (red, green, blue, alpha) differs by more than
// `tolerance` (0-255) from the reference's; the pictures match when no pixel differs. Pictures of
// different sizes never match.
struct ImageComparison {
  bool sameSize = false;
  qsizetype differingPixels = 0;  // counted only when the sizes agree
  int largestDifference = 0;      // the largest channel difference seen, 0-255
  // The screenshot faded to grey with every differing pixel in pure red; null when the sizes
  // differ or nothing differs.
  QImage difference;

  bool Matches() const { return sameSize && differingPixels == 0; }
};

ImageComparison CompareImages(const QImage& shot, const QImage& reference, int tolerance);
