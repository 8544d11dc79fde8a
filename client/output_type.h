#pragma once

// How a line from the client is delivered: complete, or the unfinished start of a line shown for
// display only. The values are part of the line event every handler relies on.
enum TOutputType { otEntireLine = 0, otBeginningOfLine = 1 };
