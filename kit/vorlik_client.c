#define _POSIX_C_SOURCE 200809L

#include "vorlik_client.h"

#include <errno.h>
#include <inttypes.h>
#include <unistd.h>

#include "vorlik_time_channel.h"

/* A burst of input without line ends must not keep a main loop from its ticks. */
#define VORLIK_READS_PER_POLL 16

/* Static, so that the kit allocates nothing; lines longer than this are simply written in parts. */
static char stdout_buffer[1024];

int vorlik_client_init(void) {
  vorlik_time_start();
  return setvbuf(stdout, stdout_buffer, _IOLBF, sizeof stdout_buffer) == 0 ? 0 : -1;
}

int vorlik_report_output_to(FILE* stream, int port, uint32_t word) {
  if (stream == NULL || port < 0 || port >= VORLIK_PORT_COUNT) return -1;
  if (fprintf(stream, "%d:$%08" PRIX32 "\n", port, word) < 0) return -1;
  return fflush(stream) == 0 ? 0 : -1;
}

int vorlik_report_output(int port, uint32_t word) {
  return vorlik_report_output_to(stdout, port, word);
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int vorlik_parse_input_line(const char* text, size_t length, int* port, uint32_t* word) {
  /* "p:$" and at most eight digits, so the value always fits in 32 bits. */
  if (length < 4 || length > 11) return 0;
  if (text[0] < '0' || text[0] >= '0' + VORLIK_PORT_COUNT || text[1] != ':' || text[2] != '$') {
    return 0;
  }
  uint32_t value = 0;
  for (size_t i = 3; i < length; ++i) {
    const int digit = hex_digit(text[i]);
    if (digit < 0) return 0;
    value = (value << 4) | (uint32_t)digit;
  }
  *port = text[0] - '0';
  *word = value;
  return 1;
}

void vorlik_reader_init(vorlik_reader* reader) {
  *reader = (vorlik_reader){0};
  reader->fd = STDIN_FILENO;
}

/* The line handed out last stays readable until the reader is used again. */
static void forget_delivered_line(vorlik_reader* reader) {
  if (!reader->line_done) return;
  reader->line_done = 0;
  reader->length = 0;
  reader->overlong = 0;
  reader->line[0] = '\0';
}

static vorlik_status end_line(vorlik_reader* reader, int* port, uint32_t* word) {
  reader->line[reader->length] = '\0';
  reader->line_done = 1;
  if (!reader->overlong && vorlik_parse_input_line(reader->line, reader->length, port, word)) {
    return VORLIK_PORT_INPUT;
  }
  return VORLIK_OTHER_LINE;
}

vorlik_status vorlik_feed(vorlik_reader* reader, const char* bytes, size_t count, size_t* consumed,
                          int* port, uint32_t* word) {
  forget_delivered_line(reader);
  for (size_t i = 0; i < count; ++i) {
    const char c = bytes[i];
    if (reader->skip_lf) {
      reader->skip_lf = 0;
      if (c == '\n') continue;
    }
    if (c == '\r' || c == '\n') {
      reader->skip_lf = c == '\r';
      *consumed = i + 1;
      return end_line(reader, port, word);
    }
    if (reader->length < VORLIK_LINE_MAX - 1) {
      reader->line[reader->length++] = c;
    } else {
      reader->overlong = 1;
    }
  }
  *consumed = count;
  return VORLIK_NOTHING;
}

vorlik_status vorlik_finish(vorlik_reader* reader, int* port, uint32_t* word) {
  forget_delivered_line(reader);
  if (reader->length == 0 && !reader->overlong) return VORLIK_END_OF_INPUT;
  return end_line(reader, port, word);
}

vorlik_status vorlik_poll_input(vorlik_reader* reader, int* port, uint32_t* word) {
  /* Without the runner that keeps its time the client has no front-end left. */
  if (vorlik_time_channel_lost()) return VORLIK_END_OF_INPUT;
  for (int reads = 0;; ++reads) {
    if (reader->chunk_start < reader->chunk_end) {
      size_t used = 0;
      const vorlik_status status =
          vorlik_feed(reader, reader->chunk + reader->chunk_start,
                      reader->chunk_end - reader->chunk_start, &used, port, word);
      reader->chunk_start += used;
      if (status != VORLIK_NOTHING) return status;
    }
    if (reader->eof) return vorlik_finish(reader, port, word);
    if (reads == VORLIK_READS_PER_POLL || vorlik_fd_readable(reader->fd, 0) <= 0)
      return VORLIK_NOTHING;
    const ssize_t got = read(reader->fd, reader->chunk, sizeof reader->chunk);
    if (got > 0) {
      reader->chunk_start = 0;
      reader->chunk_end = (size_t)got;
    } else if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      return VORLIK_NOTHING;
    } else {
      /* A read error is as final as the end of input: nothing more will come from the front-end. */
      reader->eof = 1;
    }
  }
}
