/*
 * The client's clock and its waits. Started by a scenario runner that plays the client in
 * simulated time, the kit finds the runner's channel in VORLIK_TIME_FD and keeps time through it:
 * the clock is the time of the runner's last WAKE, and a wait is a WAIT record answered by a WAKE.
 * Started any other way it keeps time with CLOCK_MONOTONIC and sleeps in poll().
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "vorlik_client.h"
#include "vorlik_time_channel.h"

/* The channel's records: 16 bytes in host byte order, one per SEQPACKET message. */
enum { kHello = 1, kWait = 2, kWake = 3 };
enum { kRecordSize = 16, kProtocolVersion = 1 };
#define NO_DEADLINE UINT64_MAX

typedef enum { kNotYetKnown, kMonotonic, kSimulated, kChannelLost } time_source;

static time_source source = kNotYetKnown;
static int channel = -1;
/* Simulated nanoseconds since the client started: the last WAKE's time. */
static uint64_t simulated_ns = 0;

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

/* Blocks until the runner's WAKE and takes its time. A signal does not end the wait: the runner
   answers every WAIT, and a second WAIT before its WAKE would be out of turn. */
static int receive_wake(void) {
  /* Larger than a record, so that a longer message shows as one. */
  unsigned char record[kRecordSize * 2];
  for (;;) {
    const ssize_t got = recv(channel, record, sizeof record, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got != kRecordSize) return -1;
    uint32_t kind = 0;
    uint32_t reserved = 0;
    uint64_t value = 0;
    memcpy(&kind, record, 4);
    memcpy(&reserved, record + 4, 4);
    memcpy(&value, record + 8, 8);
    /* The clock never runs backwards. */
    if (kind != kWake || reserved != 0 || value < simulated_ns) return -1;
    simulated_ns = value;
    return 0;
  }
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
  if (send_record(kHello, kProtocolVersion) != 0) lose_channel();
}

int vorlik_time_channel_lost(void) { return source == kChannelLost; }

static uint64_t monotonic_ns(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}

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
  if (send_record(kWait, deadline) != 0 || receive_wake() != 0) {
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
