/*
 * The client kit: what board firmware compiled for the PC needs to talk to the VORLIK front-end.
 *
 * The front-end starts the client as Brennix.exe and joins its standard streams:
 *
 *   client -> front-end  every line of stdout and stderr; a line "p:$XXXXXXXX" (port digit 0-4,
 *                        colon, dollar, eight hex digits) is port p's new output word, any other
 *                        line is log text shown to the user;
 *   front-end -> client  "p:$X...X" followed by CR LF (one to eight upper-case hex digits, no
 *                        leading zeros) whenever the user clicks one of port p's input boxes; the
 *                        word is the port's whole input word, not just the bit that changed.
 *
 * A port word has 32 bits; panel column c (1 = leftmost) shows bit 32 - c. The board's LED follows
 * bit 18 of the last output word reported on any port, and is lit while that bit is 0.
 *
 * Typical main loop:
 *
 *   vorlik_client_init();
 *   vorlik_reader_init(&reader);
 *   for (;;) {
 *     vorlik_wait_input(&reader, milliseconds_to_next_tick);
 *     switch (vorlik_poll_input(&reader, &port, &word)) { ... }
 *     ...tick...
 *   }
 *
 * Give vorlik_wait_input the time until the next tick and keep time with vorlik_now_ms() (or the
 * microsecond forms), and a scenario runner can play the firmware in simulated time; see "Time".
 *
 * Plain C11 and POSIX; nothing is allocated. Not thread-safe: use it from one thread.
 */
#ifndef VORLIK_CLIENT_H
#define VORLIK_CLIENT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VORLIK_PORT_COUNT 5    /* FGPIO0 .. FGPIO4 */
#define VORLIK_COLUMN_COUNT 32 /* panel columns 1 .. 32, counted from the left */
#define VORLIK_LED_BIT 18
#define VORLIK_LED_MASK (UINT32_C(1) << VORLIK_LED_BIT)
/* The LED is active low. */
#define VORLIK_LED_LIT(word) (((word)&VORLIK_LED_MASK) == 0)

/* Panel column c (1 .. 32) shows bit 32 - c, so a row reads like the word written in base two. */
static inline int vorlik_bit_of_column(int column) { return VORLIK_COLUMN_COUNT - column; }
static inline uint32_t vorlik_mask_of_column(int column) {
  return UINT32_C(1) << vorlik_bit_of_column(column);
}

/* ---- Output ---------------------------------------------------------------------------------- */

/*
 * Makes stdout line-buffered. On a pipe a C program's stdout is block-buffered by default, and the
 * front-end would then see the lines late and in bursts. Call it first, before anything is written
 * to stdout. Returns 0, or -1 if stdout could not be changed.
 *
 * Standard input needs no preparation: the reader polls it and never blocks. Leaving the
 * descriptor itself blocking matters when the client is run by hand, because the terminal's flags
 * are shared with the shell.
 */
int vorlik_client_init(void);

/*
 * Reports port `port`'s output word to the front-end as "p:$XXXXXXXX\n" (the one form it always
 * reads exactly) and flushes. Returns 0, or -1 if the port is not 0 .. 4 or the write failed.
 * Log lines of your own must not start with a port digit and a colon, or the front-end takes them
 * for output words.
 */
int vorlik_report_output(int port, uint32_t word);
/* The same, written to `stream`. */
int vorlik_report_output_to(FILE* stream, int port, uint32_t word);

/* ---- Input ----------------------------------------------------------------------------------- */

/*
 * Parses one line of text without its line end. An input line is a port digit 0-4, a colon, a
 * dollar sign and one to eight hex digits of either case, and nothing else. Returns 1 and sets
 * *port and *word for an input line; returns 0 and leaves both alone otherwise. `text` need not
 * be NUL-terminated.
 */
int vorlik_parse_input_line(const char* text, size_t length, int* port, uint32_t* word);

#define VORLIK_LINE_MAX 256 /* longest line kept, with its terminating NUL */
#define VORLIK_READ_CHUNK 256

typedef enum vorlik_status {
  VORLIK_NOTHING = 0,     /* no complete line yet */
  VORLIK_PORT_INPUT = 1,  /* an input line: *port and *word are set */
  VORLIK_OTHER_LINE = 2,  /* a complete line that is not an input line: see reader.line */
  VORLIK_END_OF_INPUT = 3 /* standard input is closed and every line before the end was returned */
} vorlik_status;

/*
 * Cuts the input into lines. A line ends with LF, CR LF or CR alone (a CR and the LF after it end
 * one line, even when they arrive in separate reads). A line longer than VORLIK_LINE_MAX - 1 bytes
 * keeps its start, the rest up to the line end is dropped, and it is never taken for an input line.
 */
typedef struct vorlik_reader {
  /* After VORLIK_PORT_INPUT or VORLIK_OTHER_LINE, until the next call on the reader: the line
     without its end, NUL-terminated (it may hold NUL bytes of its own; `length` counts them). */
  char line[VORLIK_LINE_MAX];
  size_t length;
  int overlong; /* the line was longer than `line` holds and has been cut */

  /* The descriptor read by vorlik_poll_input and vorlik_wait_input; vorlik_reader_init sets
     standard input. It may be changed right after init, e.g. to a pipe in a test. */
  int fd;

  /* Internal. */
  int line_done;
  int skip_lf;
  int eof;
  size_t chunk_start;
  size_t chunk_end;
  char chunk[VORLIK_READ_CHUNK];
} vorlik_reader;

void vorlik_reader_init(vorlik_reader* reader);

/*
 * Feeds bytes to the reader and stops after the first line that they complete. Sets *consumed to
 * the number of bytes used (all of them when the status is VORLIK_NOTHING, at least one when count
 * is not 0); feed the rest in a further call. Never returns VORLIK_END_OF_INPUT.
 */
vorlik_status vorlik_feed(vorlik_reader* reader, const char* bytes, size_t count, size_t* consumed,
                          int* port, uint32_t* word);

/*
 * The input has ended: returns the unfinished last line, if any, as a complete one, and
 * VORLIK_END_OF_INPUT once there is none.
 */
vorlik_status vorlik_finish(vorlik_reader* reader, int* port, uint32_t* word);

/*
 * Returns the next line that has arrived on reader->fd, without ever blocking: VORLIK_NOTHING when
 * no complete line is there now, VORLIK_END_OF_INPUT from the end of input on (also after a read
 * error). Reads the descriptor directly, so do not read stdin through stdio as well.
 */
vorlik_status vorlik_poll_input(vorlik_reader* reader, int* port, uint32_t* word);

/* ---- Time ------------------------------------------------------------------------------------ */

/*
 * Keep time and sleep only with the clocks and waits below, and the firmware can be played in
 * simulated time: started by `vorlik-run --virtual-time`, the kit finds a private channel to the
 * runner (a descriptor named in the environment variable VORLIK_TIME_FD, which the kit then
 * removes and closes on exec, so the client's own children see neither) and keeps time through
 * it. The clocks then read the runner's simulated time, which stands still while the client runs
 * and starts at 0 when the client starts; a wait tells the runner until when the client sleeps, and
 * the runner moves the clock straight there, or wakes the client early with input. Started any
 * other way (the window, a terminal, vorlik-run without the option) the clocks are the system's
 * monotonic clock, counted from the kit's start as well, and the waits sleep in poll().
 *
 * A client that sleeps by other means (sleep(), its own poll() timeouts) still works in simulated
 * time, only in real time and with the simulated clock standing still while it sleeps. A client
 * that reads the clock in a loop without ever waiting stops simulated time altogether.
 *
 * The kit starts keeping time on its first use: vorlik_client_init(), or the first clock read or
 * wait. A process forked without exec shares the channel: only one of the two may use the kit's
 * clocks and waits.
 */

/*
 * Sleeps until input arrives on reader->fd, the input ends, or `timeout_ms` milliseconds pass
 * (negative: no limit). Returns 1 when vorlik_poll_input has something to look at (it may still
 * say VORLIK_NOTHING for half a line), 0 on timeout or a signal, -1 if poll() failed. Input that is
 * already there returns at once, without any time passing. In simulated time a signal does not
 * end the wait; when the runner's channel closes (the runner is gone) the wait returns 1 and the
 * reader reports VORLIK_END_OF_INPUT from then on; when the channel carries what no runner sends,
 * the kit says so on standard error and this wait and every later one return -1.
 */
int vorlik_wait_input(const vorlik_reader* reader, int timeout_ms);

/* The same with a timeout in microseconds (negative: no limit), for firmware with fast ticks. */
int vorlik_wait_input_us(const vorlik_reader* reader, int64_t timeout_us);

/* Milliseconds of a monotonic clock since the client started (the kit's first use), for the ticks
   of a main loop, the same in real and in simulated time. Reading it costs no message. */
uint64_t vorlik_now_ms(void);

/* Microseconds of the same clock. */
uint64_t vorlik_now_us(void);

#ifdef __cplusplus
}
#endif

#endif /* VORLIK_CLIENT_H */
