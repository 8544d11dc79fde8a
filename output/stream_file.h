#pragma once

#include <string>
#include <string_view>

// An output file written as it goes (a log that can be watched while it grows), each write
// checked: the first failure is kept, with what it was, and nothing more is written after it, so a
// full disk is reported rather than leaving a file that ends mid-line without a word.
namespace output {

class StreamFile {
 public:
  StreamFile() = default;
  ~StreamFile() { Close(); }
  StreamFile(const StreamFile&) = delete;
  StreamFile& operator=(const StreamFile&) = delete;

  // Opens `path` empty (0666 less the umask). Returns an empty text, or what went wrong. Never
  // waits: a FIFO, a folder or a socket is refused; a character device is taken. "-" and
  // /dev/stdout are the program's standard output, whatever it is (IsStandardOutput).
  std::string Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }

  // Adds `bytes`; they reach the file when enough have gathered, on Flush and on Close. False once
  // any write has failed.
  bool Write(std::string_view bytes);
  bool Flush();
  // Writes what is left and closes. Returns an empty text, or the first failure.
  std::string Close();

  // The first failure ("run.log: cannot be written: No space left on device"), or empty.
  const std::string& Error() const { return error_; }

 private:
  void Fail(int error);

  std::string path_;
  int fd_ = -1;
  std::string pending_;
  std::string error_;
};

}  // namespace output
