#pragma once

#include <string>
#include <string_view>

// Text from outside (the client's bytes, a scenario file's words, a path) made fit to quote in a
// message, a terminal or an XML report: valid UTF-8 with no byte that could drive a terminal.
// Printable UTF-8 and TAB stay as they are. Every other byte is written as a visible escape of
// its value, `\x1b` for ESC: the C0 controls (LF and CR included), DEL, the C1 controls
// (U+0080-U+009F, as their two UTF-8 bytes), the noncharacters U+FFFE and U+FFFF, and every byte
// that is not part of well-formed UTF-8. Nothing is dropped; a backslash stays a backslash.
std::string VisibleText(std::string_view bytes);
