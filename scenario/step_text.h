#pragma once

#include <QString>

#include "client/dos_command.h"
#include "scenario/scenario.h"

// How steps, words and durations read in progress lines and messages.
namespace scenario {

QString StepName(const Step& step);         // "wait-output"
QString DescribeStep(const Step& step);     // "wait-output port 1 bit 18 = 1 within 500ms"
QString FormatDuration(Duration duration);  // "500ms", "1.5s", "250us"
QString FormatWord(gpio::PortWord word);    // "$0004A000"
QString FormatEnd(const TClientEnd& end);   // "code 3", "signal 9, SIGKILL"
QString Steps(int count);                   // "1 step", "3 steps"

}  // namespace scenario
