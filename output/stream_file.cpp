#include "output/stream_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "output/output_path.h"
#include "output/whole_file.h"

namespace output {

namespace {

// Enough to keep a flood of short lines from costing a system call each.
constexpr std::size_t kGather = std::size_t{64} << 10;

}  // namespace

std::string StreamFile::Open(const std::string& path) {
  Close();
  path_ = path;
  error_.clear();
  if (std::string why = NotAnOutput(path, true); !why.empty())
    return error_ = CannotBeWritten(path, why);
  if (IsStandardOutput(path)) {
    // The stream the program was given, as it is: a file is not cut, a pipe is written as one.
    fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0) Fail(errno);
    return error_;
  }
  // O_NONBLOCK for the open alone: a FIFO put there since the check must not hold us.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    Fail(errno);
    return error_;
  }
  struct stat info {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &info) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    Fail(errno);
    ::close(fd);
    return error_;
  }
  if (!S_ISREG(info.st_mode) && !S_ISCHR(info.st_mode)) {
    ::close(fd);
    return error_ = CannotBeWritten(path, "it is not a regular file");
  }
  fd_ = fd;
  return {};
}

void StreamFile::Fail(int error) {
  if (error_.empty()) error_ = CannotBeWritten(path_, ErrorText(error));
  pending_.clear();
}

bool StreamFile::Write(std::string_view bytes) {
  if (fd_ < 0 || !error_.empty()) return false;
  pending_.append(bytes);
  return pending_.size() < kGather || Flush();
}

bool StreamFile::Flush() {
  if (fd_ < 0 || !error_.empty()) return false;
  if (const int error = WriteAll(fd_, pending_); error != 0) {
    Fail(error);
    return false;
  }
  pending_.clear();
  return true;
}

std::string StreamFile::Close() {
  if (fd_ < 0) return error_;
  Flush();
  // A file system that reports a failed write only at the end (NFS, a full disk with delayed
  // allocation) says so here.
  struct stat info {};
  if (error_.empty() && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) && ::fsync(fd_) != 0)
    Fail(errno);
  if (::close(fd_) != 0 && error_.empty()) Fail(errno);
  fd_ = -1;
  return error_;
}

}  // namespace output
