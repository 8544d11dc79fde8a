#pragma once

#include <string>
#include <string_view>

#include "client/output_type.h"
#include "gpio/port_bits.h"

// The one-line messages exchanged with the client. They work on the raw bytes of a line: the
// client's text may be anything.
namespace gpio {

struct PortLine {
  enum Kind {
    NotPortLine,   // ordinary log text, changes nothing
    InvalidValue,  // port digit and colon, but the value field does not parse
    Word           // port and word are valid
  };
  Kind kind = NotPortLine;
  int port = 0;
  PortWord word = 0;

  friend bool operator==(const PortLine&, const PortLine&) = default;
};

// Decodes a line the client wrote: the digit of one of the board's ports, a colon, then a value
// read from the fixed window of characters 3 to 11. Unfinished lines are never decoded.
PortLine ParsePortLine(std::string_view line, TOutputType outputType);

// Encodes a port's input word as sent to the client, without line end: "2:$80000001".
std::string FormatPortLine(int port, PortWord word);

}  // namespace gpio
