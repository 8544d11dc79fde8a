#pragma once

#include <QTest>

// Under the sanitizers a memory figure measures the sanitizer (its quarantine keeps freed memory
// for a while, its redzones pad every allocation, its shadow adds to every page), not the program:
// there the figure is printed and the bound is not held.
#ifdef VORLIK_SANITIZED
#define VERIFY_MEMORY(condition, message)                                     \
  do {                                                                        \
    if (!(condition)) qInfo("under the sanitizers, not held: %s", (message)); \
  } while (false)
#else
#define VERIFY_MEMORY(condition, message) QVERIFY2(condition, message)
#endif
