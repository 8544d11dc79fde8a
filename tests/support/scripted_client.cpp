// A stand-in for the firmware client: runs the script in VORLIK_SCRIPT (or argv[1]) step by step.
// Output goes straight to write(2) on fd 1, never through a buffer, so the bytes and the write
// boundaries in the pipe are the ones the script asks for.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_script.h"

namespace {

// As large as a Linux pipe's default capacity: a flood fills the pipe in one call.
constexpr std::size_t kChunk = 64 * 1024;

[[noreturn]] void Fail(int code, std::string_view why) {
  std::string message = "scripted_client: ";
  message += why;
  message += '\n';
  // Best effort: stderr may be the very pipe that failed.
  [[maybe_unused]] const ssize_t ignored = ::write(2, message.data(), message.size());
  ::_exit(code);
}

// Waits instead of spinning if a parent handed over a non-blocking pipe.
void WaitFor(int fd, short events) {
  pollfd entry{fd, events, 0};
  while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        WaitFor(fd, POLLOUT);
        continue;
      }
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void Out(std::string_view bytes) {
  if (!WriteAll(1, bytes.data(), bytes.size())) Fail(kClientWriteFailed, "stdout write failed");
}

void SleepFor(std::time_t seconds, long nanoseconds) {
  timespec left{seconds, nanoseconds};
  while (::nanosleep(&left, &left) < 0 && errno == EINTR) {
  }
}

void SleepMicroseconds(std::uint64_t us) {
  SleepFor(static_cast<std::time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000);
}

[[noreturn]] void SleepUntilKilled() {
  for (;;) ::pause();
}

// Written beside and then renamed, so a reader never sees a half-written file.
void WriteFileAtomically(const std::string& path, std::string_view content) {
  const std::string temporary = path + ".partial";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail(kClientFileFailed, "cannot create " + temporary);
  const bool written = WriteAll(fd, content.data(), content.size());
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0)
    Fail(kClientFileFailed, "cannot write " + path);
}

// Standard input with what has been read but not yet used, so bytes that arrive together with
// the line a WaitForInput step waited for still reach a later Echo step.
class Input {
 public:
  // Appends one read's bytes to pending_; false at end of file (or once fd 0 is closed).
  bool ReadMore() {
    if (eof_) return false;
    char buffer[kChunk];
    for (;;) {
      const ssize_t n = ::read(0, buffer, sizeof buffer);
      if (n > 0) {
        pending_.append(buffer, static_cast<std::size_t>(n));
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        WaitFor(0, POLLIN);
        continue;
      }
      eof_ = true;
      return false;
    }
  }

  void WaitForLine() {
    std::size_t lf;
    while ((lf = pending_.find('\n')) == std::string::npos)
      if (!ReadMore()) {
        pending_.clear();
        return;
      }
    pending_.erase(0, lf + 1);
  }

  std::string TakePending() {
    std::string taken;
    taken.swap(pending_);
    return taken;
  }

 private:
  std::string pending_;
  bool eof_ = false;
};

// "P:$HEX" with P decimal digits and one to eight hex digits, nothing else.
std::optional<std::string> MirrorLine(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i)
    if (line[i] < '0' || line[i] > '9') return std::nullopt;
  const std::string_view hex = line.substr(colon + 1);
  if (hex.size() < 2 || hex.size() > 9 || hex[0] != '$') return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : hex.substr(1)) {
    const int digit = client_script_detail::HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(line.substr(0, colon + 1));
  out += '$';
  for (int shift = 28; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
  out += "\r\n";
  return out;
}

void MirrorBack(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (const std::optional<std::string> port = MirrorLine(line)) Out(*port);
}

void Echo(Input& input, const Step& step) {
  int file = -1;
  if (!step.path.empty()) {
    file = ::open(step.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) Fail(kClientFileFailed, "cannot create " + step.path);
  }
  std::string line;
  do {
    const std::string bytes = input.TakePending();
    if (file >= 0 && !WriteAll(file, bytes.data(), bytes.size()))
      Fail(kClientFileFailed, "cannot write " + step.path);
    if (!step.echoMirror) continue;
    line += bytes;
    std::size_t start = 0;
    for (std::size_t lf; (lf = line.find('\n', start)) != std::string::npos; start = lf + 1)
      MirrorBack(std::string_view(line).substr(start, lf - start));
    line.erase(0, start);
  } while (input.ReadMore());
  // A last line without LF is still something the front-end sent.
  if (!line.empty()) MirrorBack(line);
  if (file >= 0) ::close(file);
}

void Flood(const Step& step) {
  const std::string& unit = step.data;
  if (unit.empty() || step.count == 0) return;
  // Every chunk is a window into this, starting wherever the previous chunk stopped in `unit`.
  std::string repeated;
  while (repeated.size() < kChunk + unit.size()) repeated += unit;
  std::uint64_t left = unit.size() * step.count;
  std::size_t phase = 0;
  while (left > 0) {
    const std::size_t n = left < kChunk ? static_cast<std::size_t>(left) : kChunk;
    Out(std::string_view(repeated).substr(phase, n));
    phase = (phase + n) % unit.size();
    left -= n;
  }
}

template <typename NextByte>
void Generate(std::uint64_t bytes, NextByte next) {
  std::string chunk;
  while (bytes > 0) {
    const std::size_t n = bytes < kChunk ? static_cast<std::size_t>(bytes) : kChunk;
    chunk.resize(n);
    for (char& c : chunk) c = next();
    Out(chunk);
    bytes -= n;
  }
}

void Trickle(const Step& step) {
  for (std::size_t i = 0; i < step.data.size(); ++i) {
    if (i > 0 && step.count > 0) SleepMicroseconds(step.count);
    Out(std::string_view(step.data).substr(i, 1));
  }
}

void Crash(int signal) {
  // A core file per crash test would be slow and litter the build folder.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  // A signal whose default action does not end the process lets the script go on.
}

void Grandchild(const Step& step) {
  const pid_t pid = ::fork();
  if (pid < 0) Fail(kClientFileFailed, "fork failed");
  if (pid == 0) {
    // Holds the inherited pipe ends, so the pipe stays open after the client itself has gone.
    SleepFor(static_cast<std::time_t>(step.count), 0);
    ::_exit(0);
  }
  WriteFileAtomically(step.path, std::to_string(pid) + "\n");
}

// Looks at the pipe on fd 1 every millisecond until it is empty: its reader has taken every byte
// written so far. No deadline: the test's timeout bounds a hang. Anything but a pipe counts as
// read at once.
void WaitUntilRead() {
  int queued = 0;
  while (::ioctl(1, FIONREAD, &queued) == 0 && queued > 0) SleepMicroseconds(1000);
}

void Run(const Step& step, Input& input) {
  switch (step.kind) {
    case StepKind::Write:
      Out(step.data);
      break;
    case StepKind::Flood:
      Flood(step);
      break;
    case StepKind::FloodRandom: {
      FloodGenerator generator(step.seed);
      Generate(step.count, [&] { return static_cast<char>(generator.Next()); });
      break;
    }
    case StepKind::NoLineEnd: {
      std::size_t index = 0;
      Generate(step.count, [&] { return NoLineEndByte(index++); });
      break;
    }
    case StepKind::Trickle:
      Trickle(step);
      break;
    case StepKind::Pause:
      SleepMicroseconds(step.count * 1000);
      break;
    case StepKind::WaitForInput:
      input.WaitForLine();
      break;
    case StepKind::Echo:
      Echo(input, step);
      break;
    case StepKind::Exit:
      ::_exit(static_cast<int>(step.count & 0xFF));
    case StepKind::Crash:
      Crash(static_cast<int>(step.count));
      break;
    case StepKind::IgnoreSigterm:
      ::signal(SIGTERM, SIG_IGN);
      break;
    case StepKind::StopSelf:
      ::raise(SIGSTOP);
      break;
    case StepKind::Grandchild:
      Grandchild(step);
      break;
    case StepKind::WritePidFile:
      WriteFileAtomically(step.path, std::to_string(::getpid()) + "\n");
      break;
    case StepKind::CloseStdin:
      ::close(0);
      break;
    case StepKind::NeverRead:
    case StepKind::SleepForever:
      SleepUntilKilled();
    case StepKind::TouchFile:
      WriteFileAtomically(step.path, {});
      break;
    case StepKind::WaitUntilRead:
      WaitUntilRead();
      break;
    case StepKind::WaitForFile:
      while (::access(step.path.c_str(), F_OK) != 0) ::usleep(2000);
      break;
  }
}

// The client must behave the same whatever dispositions and mask the test runner passed down.
void ResetSignals() {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGQUIT}) ::signal(signal, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  ResetSignals();
  const char* text = argc > 1 ? argv[1] : std::getenv("VORLIK_SCRIPT");
  if (text == nullptr) Fail(kClientBadScript, "no script: set VORLIK_SCRIPT or pass it as argv[1]");
  std::string error;
  const std::optional<std::vector<Step>> steps = ParseClientScript(text, &error);
  if (!steps) Fail(kClientBadScript, "bad script: " + error);
  Input input;
  for (const Step& step : *steps) Run(step, input);
  return 0;
}
