/*
 * The client's clock and its waits. Started by a scenario runner that plays the client in
 * simulated time, the kit finds the runner's channel in VORLIK_TIME_FD and keeps time through it:
 * the clock is the time of the runner's last WAKE, and a wait is a WAIT record answered by a WAKE.
 * Started any other way it keeps time with CLOCK_MONOTONIC and sleeps in poll().
 */
#define _GNU_SOURCE /* madvise(), MSG_CMSG_CLOEXEC */

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "vorlik_client.h"
#include "vorlik_time_channel.h"

/* The channel's records: 16 bytes in host byte order, one per SEQPACKET message. */
enum { kHello = 1, kWait = 2, kWake = 3, kPage = 4 };
/* Version 1: every WAIT and WAKE is a record. Version 2: they go through the shared page the
   runner offered, and a record only rings the other side's bell while it sleeps. */
enum { kRecordSize = 16, kRecordsOnly = 1, kWithPage = 2 };

/* The page the runner may offer (a PAGE record carrying a memory file, queued before the client
   starts): a WAIT is the deadline written and `turn` made odd, a WAKE the time written and `turn`
   made even again. Whoever is about to sleep sets its flag; whoever finds the other's flag set
   (taking it, so that only one of the two sides acts on it) sends the matching record. Every
   access is sequentially consistent: a flag set and the turn read after it, against the turn
   written and the flag taken after it, never both miss. */
typedef struct {
  uint32_t turn;
  uint32_t runner_sleeps;
  uint32_t client_sleeps;
  uint32_t runner_alone; /* 1: the runner looks for our next WAIT after its WAKE */
  uint64_t deadline;
  uint64_t now;
} time_page;
#define NO_DEADLINE UINT64_MAX

typedef enum { kNotYetKnown, kMonotonic, kSimulated, kChannelLost } time_source;

static time_source source = kNotYetKnown;
static int channel = -1;
/* Simulated nanoseconds since the client started: the last WAKE's time. */
static uint64_t simulated_ns = 0;
static time_page* page = NULL;
static uint32_t turn = 0;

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

/* The front-end is gone, or talks nonsense: from now on the reader reports the end of input. */
static void lose_channel(void) {
  if (page != NULL) munmap(page, sizeof *page);
  page = NULL;
  close(channel);
  channel = -1;
  source = kChannelLost;
}

static int send_record(uint32_t kind, uint64_t value) {
  unsigned char record[kRecordSize];
  const uint32_t reserved = 0;
  memcpy(record, &kind, 4);
  memcpy(record + 4, &reserved, 4);
  memcpy(record + 8, &value, 8);
  for (;;) {
    /* MSG_NOSIGNAL: a runner that has gone must not kill the client with SIGPIPE. */
    const ssize_t sent = send(channel, record, sizeof record, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    return sent == (ssize_t)sizeof record ? 0 : -1;
  }
}

static uint64_t monotonic_ns(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}

/* Before it sleeps, the kit looks for the WAKE on the page for up to kSpinNs of real time: the
   runner usually answers within that, and a WAKE that finds the client awake is handed over
   without a system call and without waking a sleeping process on another core (two such wake-ups
   make a blocking round trip as dear as a pipe's). An answer that took longer than that (a loaded
   machine, where a spinning process loses the processor it spins on and its place before the
   sleepers; a runner with work to do), or a spin that lost its processor for a while on the way,
   makes the next waits sleep at once, one after the first such
   answer, twice as many after each next one in a row (up to kMostSkipped; a wait that slept at
   once counts for nothing), so that on a machine with more to run than processors the kit sleeps
   as it would without the page. */
enum { kSpinNs = 50000, kYieldAfterNs = 20000, kPreemptedNs = 20000, kMostSkipped = 1024 };
static uint32_t waits_to_skip = 0;
static uint32_t next_skip = 1;

static uint64_t spin_budget(void) {
  if (waits_to_skip == 0) return kSpinNs;
  --waits_to_skip;
  return 0;
}

static void adapt_spin(uint64_t spun_ns, uint64_t answered_ns) {
  /* A wait that slept at once tells nothing about the spin. */
  if (spun_ns == 0) return;
  if (answered_ns <= kSpinNs) {
    next_skip = 1;
    return;
  }
  waits_to_skip = next_skip;
  next_skip = next_skip * 2 > kMostSkipped ? kMostSkipped : next_skip * 2;
}

/* A moment of the spin. After a while it yields the processor: the runner may be waiting for this
   very one, and a spin that kept it would only delay the answer it waits for. */
static void spin_a_moment(uint64_t spun_ns) {
  if (spun_ns >= kYieldAfterNs) {
    sched_yield();
    return;
  }
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

static ssize_t receive_record(unsigned char* record, size_t size) {
  for (;;) {
    const ssize_t got = recv(channel, record, size, 0);
    if (got >= 0 || errno != EINTR) return got;
  }
}

/* Blocks until the runner's WAKE record. A signal does not end the wait: the runner answers every
   WAIT, and a second WAIT before its WAKE would be out of turn. */
static int receive_wake(uint64_t* value) {
  /* Larger than a record, so that a longer message shows as one. */
  unsigned char record[kRecordSize * 2];
  if (receive_record(record, sizeof record) != kRecordSize) return -1;
  uint32_t kind = 0;
  uint32_t reserved = 0;
  memcpy(&kind, record, 4);
  memcpy(&reserved, record + 4, 4);
  memcpy(value, record + 8, 8);
  return kind == kWake && reserved == 0 ? 0 : -1;
}

/* The clock never runs backwards. */
static int take_time(uint64_t value) {
  if (value < simulated_ns) return -1;
  simulated_ns = value;
  return 0;
}

static uint32_t load(const uint32_t* word) { return __atomic_load_n(word, __ATOMIC_SEQ_CST); }
static void store(uint32_t* word, uint32_t value) {
  __atomic_store_n(word, value, __ATOMIC_SEQ_CST);
}
static uint32_t take(uint32_t* flag) { return __atomic_exchange_n(flag, 0, __ATOMIC_SEQ_CST); }

/* Version 2's wait: the WAIT goes on the page (and rings the runner's bell if it sleeps), and the
   kit looks for the WAKE there for a few microseconds before it sleeps on the channel. */
static int wait_on_page(uint64_t deadline) {
  const uint32_t waiting = turn + 1;
  const uint32_t woken = turn + 2;
  __atomic_store_n(&page->deadline, deadline, __ATOMIC_SEQ_CST);
  store(&page->turn, waiting);
  const int rung = take(&page->runner_sleeps) != 0;
  if (rung && send_record(kWait, deadline) != 0) return -1;
  /* A runner that does not look for this WAIT (it has other clients to serve, or the machine has
     more to run than processors) answers late or needs the processor: then the kit sleeps at
     once. */
  const uint64_t posted = monotonic_ns();
  const uint64_t spin = load(&page->runner_alone) ? spin_budget() : 0;
  const uint64_t until = posted + spin;
  int came = 0;
  int preempted = 0;
  for (uint64_t now = posted, before = posted;; before = now, now = monotonic_ns()) {
    /* Another process had this processor for a while: there is more to run than processors. */
    preempted |= now - before > kPreemptedNs;
    came = load(&page->turn) == woken;
    if (came || now >= until) break;
    spin_a_moment(now - posted);
  }
  if (!came) {
    /* Sleeps until the runner's WAKE record. */
    store(&page->client_sleeps, 1);
    /* The WAKE came just now: whoever takes the flag back decides whether its bell rings. */
    if (load(&page->turn) != woken || take(&page->client_sleeps) == 0) {
      uint64_t value = 0;
      if (receive_wake(&value) != 0 || load(&page->turn) != woken) return -1;
    }
  }
  adapt_spin(spin, preempted ? UINT64_MAX : monotonic_ns() - posted);
  turn = woken;
  return take_time(__atomic_load_n(&page->now, __ATOMIC_SEQ_CST));
}

/* A PAGE record queued for the kit before it started: the memory file is mapped (and never
   reaches a child, not even through fork) and closed. None there: version 1. */
static int take_page(void) {
  unsigned char record[kRecordSize * 2];
  char control[CMSG_SPACE(sizeof(int))];
  struct iovec part = {.iov_base = record, .iov_len = sizeof record};
  struct msghdr message = {
      .msg_iov = &part, .msg_iovlen = 1, .msg_control = control, .msg_controllen = sizeof control};
  const ssize_t got = recvmsg(channel, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  int file = -1;
  const struct cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (header != NULL && header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
      header->cmsg_len == CMSG_LEN(sizeof(int))) {
    memcpy(&file, CMSG_DATA(header), sizeof file);
  }
  uint32_t kind = 0;
  if (got == kRecordSize) memcpy(&kind, record, 4);
  struct stat status;
  void* mapped = MAP_FAILED;
  if (kind == kPage && file >= 0 && (message.msg_flags & MSG_CTRUNC) == 0 &&
      fstat(file, &status) == 0 && status.st_size >= (off_t)sizeof(time_page)) {
    mapped = mmap(NULL, sizeof(time_page), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  }
  if (file >= 0) close(file);
  if (mapped == MAP_FAILED) return -1;
  madvise(mapped, sizeof(time_page), MADV_DONTFORK);
  page = mapped;
  turn = load(&page->turn);
  return 0;
}

void vorlik_time_start(void) {
  if (source != kNotYetKnown) return;
  source = kMonotonic;
  const int fd = descriptor_named(getenv(VORLIK_TIME_FD_VARIABLE));
  if (fd < 0 || !is_record_socket(fd)) return;
  /* Neither the descriptor nor the variable reaches the client's own children. */
  const int flags = fcntl(fd, F_GETFD);
  if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return;
  unsetenv(VORLIK_TIME_FD_VARIABLE);
  channel = fd;
  source = kSimulated;
  if (take_page() != 0 || send_record(kHello, page != NULL ? kWithPage : kRecordsOnly) != 0)
    lose_channel();
}

int vorlik_time_channel_lost(void) { return source == kChannelLost; }

static uint64_t now_ns(void) {
  vorlik_time_start();
  return source == kMonotonic ? monotonic_ns() : simulated_ns;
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
  uint64_t deadline = NO_DEADLINE;
  if (timeout_ns > 0) {
    deadline = (uint64_t)timeout_ns > NO_DEADLINE - simulated_ns
                   ? NO_DEADLINE
                   : simulated_ns + (uint64_t)timeout_ns;
  }
  uint64_t now = 0;
  const int failed = page != NULL ? wait_on_page(deadline)
                                  : send_record(kWait, deadline) != 0 || receive_wake(&now) != 0 ||
                                        take_time(now) != 0;
  if (failed) {
    lose_channel();
    return 1;
  }
  return vorlik_fd_readable(reader->fd, 0);
}

int vorlik_wait_input(const vorlik_reader* reader, int timeout_ms) {
  vorlik_time_start();
  if (input_pending(reader)) return 1;
  if (source == kSimulated) {
    return wait_simulated(reader, timeout_ms < 0 ? -1 : (int64_t)timeout_ms * 1000000);
  }
  return vorlik_fd_readable(reader->fd, timeout_ms < 0 ? -1 : timeout_ms);
}

int vorlik_wait_input_us(const vorlik_reader* reader, int64_t timeout_us) {
  vorlik_time_start();
  if (input_pending(reader)) return 1;
  if (source == kSimulated) {
    if (timeout_us > INT64_MAX / 1000) timeout_us = INT64_MAX / 1000;
    return wait_simulated(reader, timeout_us < 0 ? -1 : timeout_us * 1000);
  }
  return readable_us(reader->fd, timeout_us);
}
