#include "output/whole_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "output/output_path.h"

namespace output {

namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A name beside `path` that no other writer picks: this process's id and a count.
std::string TemporaryName(const std::string& path) {
  static std::atomic<unsigned> count{0};
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return folder + "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(count++) +
         ".part";
}

}  // namespace

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::string WriteWhole(const std::string& path, std::string_view bytes) {
  const std::string why = TryWriteWhole(path, bytes);
  return why.empty() ? why : CannotBeWritten(path, why);
}

std::string TryWriteWhole(const std::string& given, std::string_view bytes) {
  std::string path = given;
  struct stat old {};
  bool existed = ::lstat(given.c_str(), &old) == 0;
  if (existed && S_ISLNK(old.st_mode)) {
    char target[PATH_MAX];
    if (::realpath(given.c_str(), target)) {
      path = target;
      existed = ::stat(path.c_str(), &old) == 0;
    } else {
      existed = false;  // a dangling link: the new file takes the link's place
    }
  }
  if (existed && !S_ISREG(old.st_mode)) return NotAnOutput(path, false);

  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = TemporaryName(path);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return ErrorText(errno);
  }
  if (fd < 0) return ErrorText(EEXIST);

  int error = 0;
  if (existed && ::fchmod(fd, old.st_mode & 07777) != 0) error = errno;
  if (!error) error = WriteAll(fd, bytes);
  // The data is on the disk before the name points at it: a crash leaves the old file or the new.
  if (!error && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(temporary.c_str());
    return ErrorText(error);
  }
  // The rename itself is on the disk once the folder is.
  const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return {};
}

}  // namespace output
