#pragma once

// The offscreen platform, which the in-process widget tests run on, lacks some of what desktop
// platforms have (size hints, raising a window, grabbing the keyboard for a menu) and says so each
// time with a message that starts with kOffscreenLacks. That is the test platform talking, not the
// front-end: these messages are dropped, so a test can fail on every other warning.
#include <QString>
#include <QtGlobal>

namespace offscreen_noise {

inline constexpr char kOffscreenLacks[] = "This plugin does not support ";

namespace detail {
inline QtMessageHandler& Next() {
  static QtMessageHandler next = nullptr;
  return next;
}
inline void Drop(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QLatin1StringView(kOffscreenLacks))) return;
  Next()(type, context, message);
}
}  // namespace detail

// Call once the test run has begun (initTestCase), as QtTest installs its own handler then.
inline void Filter() { detail::Next() = qInstallMessageHandler(detail::Drop); }

}  // namespace offscreen_noise
