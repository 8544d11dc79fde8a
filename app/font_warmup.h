#pragma once

#include <thread>

// Reading the font configuration is most of what the window's first text costs: fontconfig parses
// every file of its configuration before the first font is found. Begun on a thread of its own
// before the application object exists, it runs while Qt loads its platform, and is done (or
// nearly) when the window lays out its first text. Qt then finds fontconfig initialised.
class FontWarmUp {
 public:
  FontWarmUp();
  ~FontWarmUp();
  FontWarmUp(const FontWarmUp&) = delete;
  FontWarmUp& operator=(const FontWarmUp&) = delete;

  // Returns once the configuration is read. Call it before the first font is used: fontconfig may
  // be started from two threads, but each then reads the whole configuration on its own.
  void Wait();

 private:
  std::thread thread_;
};
