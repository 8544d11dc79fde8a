/*
 * Checks output paths before anything is written: a path that cannot take an output is refused,
 * and outputs that land on an input or on each other are found. Two paths are compared by device
 * and inode when the file exists, else by their place once the folder is resolved with realpath
 * and "." and ".." are taken out by the letters. RefuseColliding checks every output's kind first,
 * then keys each input once and each output once in ordered maps.
 */
#include "output/output_path.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

namespace output {

namespace {

// The reason for a mode the callers did not accept; block and character devices share one text.
std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder";
  if (S_ISFIFO(mode)) return "it is a FIFO, not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
  return "it is not a regular file";
}

// `path` made absolute, with "." and ".." taken out by the letters alone.
std::string Lexical(const std::string& path) {
  std::string whole = path;
  // If getcwd fails the relative path stays as it is, and the loop below still puts a slash before
  // its first part: "a/b" gives "/a/b".
  if (whole.empty() || whole[0] != '/') {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer)) whole = std::string(buffer) + "/" + whole;
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  // "<=" takes the part after the last slash too. "/x/../y/./z" gives the parts y and z, so
  // "/y/z"; a ".." at the root is dropped.
  while (start <= whole.size()) {
    const std::size_t end = std::min(whole.find('/', start), whole.size());
    const std::string part = whole.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// `path` with its folder resolved (links included) where the folder is there, for a file that is
// not there yet.
std::string Resolved(const std::string& path) {
  const std::string whole = Lexical(path);
  const std::size_t slash = whole.find_last_of('/');
  char buffer[PATH_MAX];
  // Lexical always starts with a slash, so the folder keeps its last slash ("/" for a file at the
  // root). A folder that realpath cannot reach leaves the lexical path as the key.
  if (!::realpath(whole.substr(0, slash + 1).c_str(), buffer)) return whole;
  return Lexical(std::string(buffer) + "/" + whole.substr(slash + 1));
}

// What makes two paths one file for SameFile: the device and inode of a file that is there, else
// the resolved place of one that is not.
using FileKey = std::tuple<bool, dev_t, ino_t, std::string>;

FileKey KeyOf(const std::string& path) {
  struct stat info {};
  // An existing file's key ignores the text, so links and hard links to one file match. An
  // existing path and a missing one never match.
  if (::stat(path.c_str(), &info) == 0) return {true, info.st_dev, info.st_ino, {}};
  return {false, 0, 0, Resolved(path)};
}

}  // namespace

bool IsStandardOutput(const std::string& path) { return path == "-" || path == "/dev/stdout"; }

std::string NotAnOutput(const std::string& path, bool devicesAllowed) {
  // Standard output is taken before stat, so a pipe or terminal there is not refused.
  if (devicesAllowed && IsStandardOutput(path)) return {};
  struct stat info {};
  // A path stat cannot reach is left to the open that makes it.
  if (::stat(path.c_str(), &info) != 0) return {};
  if (S_ISREG(info.st_mode)) return {};
  if (devicesAllowed && S_ISCHR(info.st_mode)) return {};
  return KindOf(info.st_mode);
}

std::string NotAnInput(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return ErrorText(errno);
  if (S_ISREG(info.st_mode)) return {};
  return KindOf(info.st_mode);
}

bool SameFile(const std::string& a, const std::string& b) { return KeyOf(a) == KeyOf(b); }

std::string RefuseColliding(const std::vector<NamedOutput>& outputs,
                            const std::vector<NamedInput>& inputs) {
  for (const NamedOutput& out : outputs)
    if (const std::string why = NotAnOutput(out.path, out.devicesAllowed); !why.empty())
      return out.option + " " + out.path + " cannot be written: " + why;
  // emplace keeps the first input on a file; a later input naming the same file is not added.
  std::map<FileKey, const NamedInput*> inputFiles;
  for (const NamedInput& input : inputs) inputFiles.emplace(KeyOf(input.path), &input);
  std::map<FileKey, const NamedOutput*> outputFiles;
  for (const NamedOutput& out : outputs) {
    const FileKey key = KeyOf(out.path);
    if (const auto input = inputFiles.find(key); input != inputFiles.end())
      return out.option + " " + out.path + " is " + input->second->what + " " +
             input->second->path + ": it would be overwritten";
    // The second output on one key is refused, with the option of the earlier one named first.
    if (const auto [earlier, added] = outputFiles.emplace(key, &out); !added)
      return earlier->second->option + " and " + out.option + " name one file, " + out.path +
             ": one would destroy the other";
  }
  return {};
}

std::string ErrorText(int error) { return std::strerror(error); }

std::string CannotBeWritten(const std::string& path, const std::string& why) {
  return path + ": cannot be written: " + why;
}

}  // namespace output
