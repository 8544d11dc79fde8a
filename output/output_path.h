#pragma once

#include <string>
#include <vector>

// Which paths can take an output file, and whether two paths are one file. Plain POSIX.
namespace output {

// Why `path` cannot be written as an output file, or empty. A path that is not there yet is fine
// (its folder is checked when the file is made). A folder, a FIFO or a socket is refused: a FIFO
// would hold the program in open() until someone reads it. A character device (/dev/null,
// /dev/stdout) is refused too unless `devicesAllowed`.
// Standard output as a path ("-", /dev/stdout) is taken whatever it is, a pipe too, when
// `devicesAllowed`: the program writes to the stream it was given rather than opening it anew.
std::string NotAnOutput(const std::string& path, bool devicesAllowed);

// Whether `path` names the program's standard output: "-" or /dev/stdout. Such an output is
// written through the stream the program has (StreamFile), never opened and cut: a file that
// standard output goes to keeps what was written before.
bool IsStandardOutput(const std::string& path);

// Why `path` cannot be read as an input file, or empty: it is not there, or not a regular file.
std::string NotAnInput(const std::string& path);

// Whether `a` and `b` name one file: the same file where one exists, else the same place once
// their folders are resolved (links, "..", relative parts).
bool SameFile(const std::string& a, const std::string& b);

// An output file a program is asked to write, by the option that asks for it.
struct NamedOutput {
  std::string option;           // "--junit"
  std::string path;             // as given
  bool devicesAllowed = false;  // see NotAnOutput: a log may go to /dev/stdout, a report may not
};

// A file a program reads, or runs, while it writes its outputs, by what it is to the user.
struct NamedInput {
  std::string what;  // kScenarioFile, kClientProgram
  std::string path;  // as it is named in the message
};
inline constexpr char kScenarioFile[] = "the scenario file";
// The firmware: a trace written over it destroys the user's build, and the client cannot start.
inline constexpr char kClientProgram[] = "the client's program";

// Why `outputs` cannot be written as asked, or empty; checked before anything runs, so nothing has
// been cut yet. Refused: a path that cannot take an output (NotAnOutput); an output on one of
// `inputs`, which it would overwrite ("--trace s.yaml is the scenario file s.yaml: it would be
// overwritten"); two outputs on one file, where one would destroy the other. Each path is looked
// at once, so thousands of outputs and inputs cost thousands of stat calls.
std::string RefuseColliding(const std::vector<NamedOutput>& outputs,
                            const std::vector<NamedInput>& inputs);

// What errno `error` means, as a person reads it.
std::string ErrorText(int error);

// The line that says an output could not be written, and why: "run.log: cannot be written: No
// space left on device".
std::string CannotBeWritten(const std::string& path, const std::string& why);

}  // namespace output
