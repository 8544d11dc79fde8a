#include "output/output_path.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace output {

namespace {

std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder";
  if (S_ISFIFO(mode)) return "it is a FIFO, not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
  return "it is not a regular file";
}

// `path` with its folder resolved, for a file that is not there yet.
std::string Resolved(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  char buffer[PATH_MAX];
  if (!::realpath(folder.c_str(), buffer)) return path;
  return std::string(buffer) + "/" + name;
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
