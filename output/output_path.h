#pragma once

#include <string>

// Which paths can take an output file, and whether two paths are one file. Plain POSIX.
namespace output {

// Why `path` cannot be written as an output file, or empty. A path that is not there yet is fine
// (its folder is checked when the file is made). A folder, a FIFO or a socket is refused: a FIFO
// would hold the program in open() until someone reads it. A character device (/dev/null,
// /dev/stdout) is refused too unless `devicesAllowed`.
std::string NotAnOutput(const std::string& path, bool devicesAllowed);

// Why `path` cannot be read as an input file, or empty: it is not there, or not a regular file.
std::string NotAnInput(const std::string& path);

// Whether `a` and `b` name one file: the same file where one exists, else the same place once
// their folders are resolved (links, "..", relative parts).
bool SameFile(const std::string& a, const std::string& b);

// What errno `error` means, as a person reads it.
std::string ErrorText(int error);

}  // namespace output
