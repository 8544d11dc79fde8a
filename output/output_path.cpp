#include "output/output_path.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace output {

namespace {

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
  if (whole.empty() || whole[0] != '/') {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer)) whole = std::string(buffer) + "/" + whole;
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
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
  if (!::realpath(whole.substr(0, slash + 1).c_str(), buffer)) return whole;
  return Lexical(std::string(buffer) + "/" + whole.substr(slash + 1));
}

}  // namespace

std::string NotAnOutput(const std::string& path, bool devicesAllowed) {
  struct stat info {};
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

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {
  }, second{};
  const bool firstThere = ::stat(a.c_str(), &first) == 0;
  const bool secondThere = ::stat(b.c_str(), &second) == 0;
  if (firstThere && secondThere)
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  if (firstThere || secondThere) return false;
  return Resolved(a) == Resolved(b);
}

std::string ErrorText(int error) { return std::strerror(error); }

}  // namespace output
