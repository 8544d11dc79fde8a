/*
 * The client's clock and its waits. Started by a scenario runner that plays the client in
 * simulated time, the kit finds the runner's channel in VORLIK_TIME_FD and keeps time through it:
 * the clock is the time of the runner's last WAKE, and a wait is a WAIT answered by a WAKE, through
 * the shared page the runner gives it (kit/vorlik_time_page.h: the protocol and its steps) or,
 * where it gives none, as records. Started any other way it keeps time with CLOCK_MONOTONIC from
 * its own start and sleeps in poll().
 */
#define _GNU_SOURCE /* madvise(), MSG_CMSG_CLOEXEC */

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "vorlik_client.h"
#include "vorlik_time_channel.h"
#include "vorlik_time_page.h"

typedef enum { kNotYetKnown, kMonotonic, kSimulated, kChannelLost, kChannelBroken } time_source;

static time_source source = kNotYetKnown;
static int channel = -1;
/* Simulated nanoseconds since the client started: the last WAKE's time. */
static uint64_t simulated_ns = 0;
/* In real time, the monotonic clock when the kit started: the clocks count from the client's
   start in either time. */
static uint64_t monotonic_origin_ns = 0;
static vorlik_time_page* page = NULL;
static uint64_t turn = 0;
static vorlik_spin spin = VORLIK_SPIN_INIT;

/* What a step on the channel came to: the runner answered, it is gone (the channel closed: a
   front-end that ends closes it), or it broke the protocol, which a right runner never does. */
typedef enum { kAnswered, kGone, kBroken } channel_result;

/* The whole variable must be a descriptor number; anything else leaves the monotonic clock. */
static int descriptor_named(const char* text) {
  if (text == NULL || *text == '\0') return -1;
  long value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return -1;
    value = value * 10 + (*c - '0');
    if (value > INT_MAX) return -1;
  }
  return (int)value;
}

static int is_record_socket(int fd) {
  int type = 0;
  socklen_t type_size = sizeof type;
  struct sockaddr_storage address;
  socklen_t address_size = sizeof address;
  memset(&address, 0, sizeof address);
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_size) == 0 && type == SOCK_SEQPACKET &&
         getsockname(fd, (struct sockaddr*)&address, &address_size) == 0 &&
         address.ss_family == AF_UNIX;
}

static void close_channel(time_source why) {
  if (page != NULL) munmap(page, sizeof *page);
  page = NULL;
  close(channel);
  channel = -1;
  source = why;
}

/* The front-end is gone: from now on the reader reports the end of input. */
static void lose_channel(void) { close_channel(kChannelLost); }

/* The runner broke the protocol. The kit says so on standard error, where the runner shows the
   client's output, and every wait from now on fails: the clock cannot be kept any more, and a
   quiet end of input would look like an orderly end of the firmware's. */
static channel_result broken(const char* what, uint64_t value) {
  fprintf(stderr,
          "vorlik kit: the scenario runner's time channel broke: %s (%llu); the client's clock "
          "stops at %llu ns and its waits fail from now on\n",
          what, (unsigned long long)value, (unsigned long long)simulated_ns);
  close_channel(kChannelBroken);
  return kBroken;
}

/* A channel whose peer has closed it refuses records; it is gone, not broken. */
static channel_result send_record(uint32_t kind, uint64_t value) {
  unsigned char record[VORLIK_TIME_RECORD_SIZE];
  const uint32_t reserved = 0;
  memcpy(record, &kind, 4);
  memcpy(record + 4, &reserved, 4);
  memcpy(record + 8, &value, 8);
  for (;;) {
    /* MSG_NOSIGNAL: a runner that has gone must not kill the client with SIGPIPE. */
    const ssize_t sent = send(channel, record, sizeof record, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    return sent == (ssize_t)sizeof record ? kAnswered : kGone;
  }
}

static uint64_t monotonic_ns(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}

/* One record from the runner, with a memory file if one comes along (else *file is -1). Blocks:
   the runner answers every record the kit waits for. A signal does not end the wait: a second
   WAIT before the WAKE would be out of turn. */
static channel_result receive_record(uint32_t* kind, uint64_t* value, int* file) {
  /* Larger than a record, so that a longer message shows as one. */
  unsigned char record[VORLIK_TIME_RECORD_SIZE * 2];
  char control[CMSG_SPACE(sizeof(int))];
  struct iovec part = {.iov_base = record, .iov_len = sizeof record};
  struct msghdr message = {
      .msg_iov = &part, .msg_iovlen = 1, .msg_control = control, .msg_controllen = sizeof control};
  ssize_t got = 0;
  do {
    got = recvmsg(channel, &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  *file = -1;
  const struct cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (got >= 0 && header != NULL && header->cmsg_level == SOL_SOCKET &&
      header->cmsg_type == SCM_RIGHTS && header->cmsg_len == CMSG_LEN(sizeof(int))) {
    memcpy(file, CMSG_DATA(header), sizeof *file);
  }
  if (got < 0) return kGone;
  if (got == 0) {
    /* The end of the channel, or an empty record: only the end hangs up. */
    struct pollfd entry = {.fd = channel, .events = POLLIN, .revents = 0};
    const int ready = poll(&entry, 1, 0);
    if (ready < 0 || (ready == 1 && (entry.revents & POLLHUP) != 0)) return kGone;
  }
  if (got != VORLIK_TIME_RECORD_SIZE || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
    if (*file >= 0) close(*file);
    *file = -1;
    return broken("a record that is not 16 bytes, of this many", (uint64_t)got);
  }
  uint32_t reserved = 0;
  memcpy(kind, record, 4);
  memcpy(&reserved, record + 4, 4);
  memcpy(value, record + 8, 8);
  if (reserved == 0) return kAnswered;
  if (*file >= 0) close(*file);
  *file = -1;
  return broken("a record whose reserved field is not 0 but", reserved);
}

static channel_result receive_wake(uint64_t* value) {
  uint32_t kind = 0;
  int file = -1;
  const channel_result got = receive_record(&kind, value, &file);
  if (file >= 0) close(file);
  if (got != kAnswered) return got;
  return kind == VORLIK_TIME_WAKE ? kAnswered : broken("a record of kind, not a wake-up:", kind);
}

/* The clock never runs backwards. */
static channel_result take_time(uint64_t value) {
  if (value < simulated_ns) return broken("a wake-up before the client's time, at ns", value);
  simulated_ns = value;
  return kAnswered;
}

/* The wait through the page: the WAIT goes on it (ringing the runner's bell if it sleeps), the
   kit looks for the WAKE there for a few microseconds, then sleeps for its bell. The steps and
   their order are the header's; this only chooses how long to look. */
static channel_result wait_on_page(uint64_t deadline) {
  const uint64_t waiting = turn + 1;
  const uint64_t woken = turn + 2;
  if (vorlik_page_post_wait(page, waiting, deadline) &&
      send_record(VORLIK_TIME_WAIT, deadline) != kAnswered) {
    return kGone;
  }
  /* A runner that does not look for this WAIT (it has other clients to serve, or the machine has
     more to run than processors) answers late or needs the processor: then the kit sleeps at
     once. */
  const uint32_t looks = __atomic_load_n(&page->runner_looks, __ATOMIC_SEQ_CST);
  const uint64_t budget =
      looks == VORLIK_LOOKS_NOT ? 0 : vorlik_spin_budget(&spin, looks == VORLIK_LOOKS_ALWAYS);
  const uint64_t posted = monotonic_ns();
  const uint64_t until = posted + budget;
  int came = 0;
  int preempted = 0;
  for (uint64_t now = posted, before = posted;; before = now, now = monotonic_ns()) {
    /* Another process had this processor for a while: there is more to run than processors. */
    preempted |= now - before > VORLIK_PREEMPTED_NS;
    came = vorlik_page_woken(page, woken);
    if (came || now >= until) break;
    vorlik_spin_moment(now - posted);
  }
  if (!came && vorlik_page_client_sleeps(page, woken)) {
    uint64_t value = 0;
    const channel_result rung = receive_wake(&value);
    if (rung != kAnswered) return rung;
    /* The runner rings only after it has written the turn. */
    if (!vorlik_page_woken(page, woken))
      return broken("a wake-up record while the page shows the turn",
                    vorlik_page_load(&page->turn));
  }
  vorlik_spin_adapt(&spin, budget, preempted ? UINT64_MAX : monotonic_ns() - posted);
  turn = woken;
  return take_time(vorlik_page_load(&page->now));
}

/* The runner's answer to HELLO: a page in a memory file (mapped, and never reaching a child, not
   even through fork), or word to keep to records. */
static channel_result take_page(void) {
  uint32_t kind = 0;
  uint64_t value = 0;
  int file = -1;
  const channel_result got = receive_record(&kind, &value, &file);
  if (got != kAnswered) return got;
  struct stat status;
  void* mapped = MAP_FAILED;
  if (kind == VORLIK_TIME_PAGE && value == VORLIK_TIME_WITH_PAGE && file >= 0 &&
      fstat(file, &status) == 0 && status.st_size >= (off_t)sizeof(vorlik_time_page)) {
    mapped = mmap(NULL, sizeof(vorlik_time_page), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  }
  if (file >= 0) close(file);
  if (kind == VORLIK_TIME_PAGE && value == VORLIK_TIME_RECORDS_ONLY) return kAnswered;
  if (mapped == MAP_FAILED) {
    return broken(kind == VORLIK_TIME_PAGE ? "a page that cannot be mapped, of version"
                                           : "an answer to its greeting of kind",
                  kind == VORLIK_TIME_PAGE ? value : kind);
  }
  madvise(mapped, sizeof(vorlik_time_page), MADV_DONTFORK);
  page = mapped;
  turn = vorlik_page_load(&page->turn);
  return kAnswered;
}

/* Where Yama's ptrace_scope is 1 only an ancestor may attach: vorlik-run names itself (and so
   the debugger it starts) as one that may. Set here, after the exec, so that it holds in the
   client itself, whatever wrapper started it. */
static void allow_debugger(void) {
  const char* text = getenv(VORLIK_PTRACER_VARIABLE);
  if (text == NULL || *text == '\0') return;
  char* end = NULL;
  const long pid = strtol(text, &end, 10);
  if (*end == '\0' && pid > 0) (void)prctl(PR_SET_PTRACER, (unsigned long)pid, 0, 0, 0);
  unsetenv(VORLIK_PTRACER_VARIABLE);
}

void vorlik_time_start(void) {
  if (source != kNotYetKnown) return;
  source = kMonotonic;
  allow_debugger();
  monotonic_origin_ns = monotonic_ns();
  const int fd = descriptor_named(getenv(VORLIK_TIME_FD_VARIABLE));
  if (fd < 0 || !is_record_socket(fd)) return;
  /* Neither the descriptor nor the variable reaches the client's own children. */
  const int flags = fcntl(fd, F_GETFD);
  if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return;
  unsetenv(VORLIK_TIME_FD_VARIABLE);
  channel = fd;
  source = kSimulated;
  channel_result said = send_record(VORLIK_TIME_HELLO, VORLIK_TIME_WITH_PAGE);
  if (said == kAnswered) said = take_page();
  if (said == kGone) lose_channel();
}

int vorlik_time_channel_lost(void) { return source == kChannelLost; }

static uint64_t now_ns(void) {
  vorlik_time_start();
  return source == kMonotonic ? monotonic_ns() - monotonic_origin_ns : simulated_ns;
}

uint64_t vorlik_now_ms(void) { return now_ns() / 1000000u; }

uint64_t vorlik_now_us(void) { return now_ns() / 1000u; }

/* Hang-ups and errors count as readable: the read that follows reports them. */
int vorlik_fd_readable(int fd, int timeout_ms) {
  struct pollfd entry = {.fd = fd, .events = POLLIN, .revents = 0};
  const int ready = poll(&entry, 1, timeout_ms);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  return ready > 0;
}

/* poll() counts in milliseconds; pselect() sleeps to the microsecond where the descriptor fits. */
static int readable_us(int fd, int64_t timeout_us) {
  if (timeout_us < 0) return vorlik_fd_readable(fd, -1);
  if (fd >= FD_SETSIZE) {
    const int64_t ms = (timeout_us + 999) / 1000;
    return vorlik_fd_readable(fd, ms > INT_MAX ? INT_MAX : (int)ms);
  }
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fd, &set);
  const struct timespec timeout = {.tv_sec = (time_t)(timeout_us / 1000000),
                                   .tv_nsec = (long)(timeout_us % 1000000) * 1000};
  const int ready = pselect(fd + 1, &set, NULL, NULL, &timeout, NULL);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  return ready > 0;
}

/* Input already there ends any wait at once, in either time: no simulated time passes. */
static int input_pending(const vorlik_reader* reader) {
  return reader->chunk_start < reader->chunk_end || reader->eof || source == kChannelLost;
}

/* Sends WAIT and sleeps until the runner wakes the client: at the deadline, or earlier with input
   written to it before the WAKE. */
static int wait_simulated(const vorlik_reader* reader, int64_t timeout_ns) {
  const int ready = vorlik_fd_readable(reader->fd, 0);
  if (ready != 0 || timeout_ns == 0) return ready;
  uint64_t deadline = VORLIK_TIME_NO_DEADLINE;
  if (timeout_ns > 0) {
    deadline = (uint64_t)timeout_ns > VORLIK_TIME_NO_DEADLINE - simulated_ns
                   ? VORLIK_TIME_NO_DEADLINE
                   : simulated_ns + (uint64_t)timeout_ns;
  }
  channel_result result = kAnswered;
  if (page != NULL) {
    result = wait_on_page(deadline);
  } else {
    uint64_t now = 0;
    result = send_record(VORLIK_TIME_WAIT, deadline);
    if (result == kAnswered) result = receive_wake(&now);
    if (result == kAnswered) result = take_time(now);
  }
  if (result == kGone) {
    lose_channel();
    return 1;
  }
  if (result == kBroken) return -1;
  return vorlik_fd_readable(reader->fd, 0);
}

int vorlik_wait_input(const vorlik_reader* reader, int timeout_ms) {
  vorlik_time_start();
  if (source == kChannelBroken) return -1;
  if (input_pending(reader)) return 1;
  if (source == kSimulated) {
    return wait_simulated(reader, timeout_ms < 0 ? -1 : (int64_t)timeout_ms * 1000000);
  }
  return vorlik_fd_readable(reader->fd, timeout_ms < 0 ? -1 : timeout_ms);
}

int vorlik_wait_input_us(const vorlik_reader* reader, int64_t timeout_us) {
  vorlik_time_start();
  if (source == kChannelBroken) return -1;
  if (input_pending(reader)) return 1;
  if (source == kSimulated) {
    if (timeout_us > INT64_MAX / 1000) timeout_us = INT64_MAX / 1000;
    return wait_simulated(reader, timeout_us < 0 ? -1 : timeout_us * 1000);
  }
  return readable_us(reader->fd, timeout_us);
}
