#pragma once

#include <QString>

#include "gpio/port_bits.h"

// The scalars of a scenario file that vorlik writes (a recording, a shrunk fuzz failure), in the
// one form the loader reads back as written.
namespace scenario {

// A double-quoted YAML scalar: any name, path or line reads back as written; the controls and DEL,
// which YAML does not take as they are, are escaped.
inline QString YamlQuoted(const QString& text) {
  QString out = QStringLiteral("\"");
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u == u'"' || u == u'\\') {
      out += u'\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      out += QStringLiteral("\\x") + QString::number(int(u), 16).rightJustified(2, u'0');
    } else {
      out += c;
    }
  }
  return out + u'"';
}

// A port word with all eight digits: 0x0004A000.
inline QString YamlWord(gpio::PortWord word) {
  return QStringLiteral("0x") + QString::number(word, 16).toUpper().rightJustified(8, u'0');
}

}  // namespace scenario
