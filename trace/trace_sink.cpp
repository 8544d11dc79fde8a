#include "trace/trace_sink.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "output/whole_file.h"

namespace trace {

namespace {

class FileSink final : public TraceSink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  ~FileSink() override { ::close(fd_); }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  int Write(std::string_view data) override { return output::WriteAll(fd_, data); }

  void Truncate(std::int64_t size) override {
    if (::ftruncate(fd_, size) == 0) ::lseek(fd_, size, SEEK_SET);
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<TraceSink> OpenFileSink(const std::string& path, int* error) {
  // O_NONBLOCK only for the open itself: a FIFO nobody reads would otherwise hold the program
  // before its window ever shows.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  // Two programs tracing to one file would interleave their writes: the first keeps the file
  // (a lock held as long as it is open), the second is refused before it has cut anything away.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      *error = errno == EWOULDBLOCK ? kInUse : errno;
      ::close(fd);
      return nullptr;
    }
    if (::ftruncate(fd, 0) != 0) {
      *error = errno;
      ::close(fd);
      return nullptr;
    }
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    *error = errno;
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<FileSink>(fd);
}

std::string OpenFailure(const std::string& path, int error) {
  return "cannot write the trace " + path + ": " +
         (error == kInUse ? std::string("another program is writing its trace to it")
                          : std::string(std::strerror(error)));
}

}  // namespace trace
