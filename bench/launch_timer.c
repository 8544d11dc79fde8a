/*
 * Starts a program and times it from outside, so that the figure covers everything from the
 * fork on: loading, the toolkit's start, the window and whatever the program starts.
 *
 *   launch_timer shown  KEY RUNS PROGRAM [ARG...]  until the program prints "shown <ns>"
 *                                                  (CLOCK_MONOTONIC) on its stdout
 *   launch_timer mapped KEY RUNS PROGRAM [ARG...]  until a top-level window is mapped on $DISPLAY
 *   launch_timer wall   KEY RUNS PROGRAM [ARG...]  until the program exits; also counts the runs
 *                                                  in which it mapped a window on $DISPLAY
 *   launch_timer idle   KEY SETTLE SECONDS PROGRAM [ARG...]
 *                          CPU time per second of the program (all its threads, from
 *                          /proc/<pid>/task/<tid>/schedstat, in ns) over SECONDS, after SETTLE
 *   launch_timer rss    KEY STAMPS LINES PROGRAM [ARG...]
 *                          runs a front-end whose lingering flood client writes STAMPS when its
 *                          LINES are written; then peak and current RSS of the program, and the
 *                          client's write rate
 *
 * Each mode but idle and rss makes one extra first run that is not counted (cold caches), unless
 * LAUNCH_TIMER_WARMUP=0 (for a program whose every run takes a minute). Results are
 * "RESULT KEY.<figure> <value>" lines. Only the started program is ever signalled.
 */
#define _POSIX_C_SOURCE 200809L
#define _DEFAULT_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

static int64_t now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static void sleep_ms(long ms) {
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

/* Starts the program with its stdout on a pipe (returned in *out) or on /dev/null. */
static pid_t start(char** argv, int* out) {
  int fds[2] = {-1, -1};
  if (out && pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid != 0) {
    if (out) {
      close(fds[1]);
      *out = fds[0];
    }
    return pid;
  }
  if (out) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
  } else {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
  }
  execvp(argv[0], argv);
  perror("launch_timer: exec");
  _exit(127);
}

static void end(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, NULL, 0);
}

/* The index of the first run: -1 makes one uncounted warm-up run. */
static int first_run(void) {
  const char* warmup = getenv("LAUNCH_TIMER_WARMUP");
  return warmup && strcmp(warmup, "0") == 0 ? 0 : -1;
}

static int compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

static void report(const char* key, const char* unit, double* values, int count) {
  qsort(values, (size_t)count, sizeof(double), compare);
  printf("RESULT %s.median_%s %.6g\n", key, unit, values[count / 2]);
  printf("RESULT %s.min_%s %.6g\n", key, unit, values[0]);
  printf("RESULT %s.max_%s %.6g\n", key, unit, values[count - 1]);
  fflush(stdout);
}

/* ---- X: the first top-level window mapped ---------------------------------------------------- */

static xcb_connection_t* x;
static xcb_window_t root;

static int x_open(void) {
  int screen_number = 0;
  x = xcb_connect(NULL, &screen_number);
  if (xcb_connection_has_error(x)) return -1;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(x));
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&it);
  root = it.data->root;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(x);
  return 0;
}

/* Waits for the events the server has sent so far, then forgets them. */
static int x_drain(void) {
  free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), NULL));
  int mapped = 0;
  xcb_generic_event_t* event;
  while ((event = xcb_poll_for_event(x)) != NULL) {
    if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY) {
      const xcb_map_notify_event_t* map = (const xcb_map_notify_event_t*)event;
      if (map->event == root && !map->override_redirect) mapped = 1;
    }
    free(event);
  }
  return mapped;
}

/* The time a top-level window was mapped, or 0 after timeout_ms. */
static int64_t x_wait_mapped(int timeout_ms) {
  const int64_t deadline = now_ns() + (int64_t)timeout_ms * 1000000;
  for (;;) {
    xcb_generic_event_t* event;
    while ((event = xcb_poll_for_event(x)) != NULL) {
      int mapped = 0;
      if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY) {
        const xcb_map_notify_event_t* map = (const xcb_map_notify_event_t*)event;
        mapped = map->event == root && !map->override_redirect;
      }
      free(event);
      if (mapped) return now_ns();
    }
    const int64_t left = deadline - now_ns();
    if (left <= 0 || xcb_connection_has_error(x)) return 0;
    struct pollfd entry = {xcb_get_file_descriptor(x), POLLIN, 0};
    poll(&entry, 1, (int)(left / 1000000) + 1);
  }
}

/* ---- modes ----------------------------------------------------------------------------------- */

static int shown(const char* key, int runs, char** argv) {
  double* ms = calloc((size_t)runs, sizeof(double));
  for (int i = first_run(); i < runs; ++i) {
    int out = -1;
    const int64_t t0 = now_ns();
    const pid_t pid = start(argv, &out);
    if (pid < 0) return 2;
    FILE* stream = fdopen(out, "r");
    char line[256];
    long long when = 0;
    while (fgets(line, sizeof line, stream))
      if (sscanf(line, "shown %lld", &when) == 1) break;
    fclose(stream);
    int status = 0;
    waitpid(pid, &status, 0);
    if (when == 0) {
      fprintf(stderr, "launch_timer: %s never reported its window shown\n", argv[0]);
      return 1;
    }
    if (i >= 0) ms[i] = (double)(when - t0) / 1e6;
  }
  report(key, "ms", ms, runs);
  free(ms);
  return 0;
}

static int mapped(const char* key, int runs, char** argv) {
  if (x_open() != 0) return 2;
  double* ms = calloc((size_t)runs, sizeof(double));
  for (int i = first_run(); i < runs; ++i) {
    x_drain();
    const int64_t t0 = now_ns();
    const pid_t pid = start(argv, NULL);
    if (pid < 0) return 2;
    const int64_t when = x_wait_mapped(30000);
    end(pid);
    if (when == 0) {
      fprintf(stderr, "launch_timer: %s mapped no window\n", argv[0]);
      return 1;
    }
    if (i >= 0) ms[i] = (double)(when - t0) / 1e6;
  }
  report(key, "ms", ms, runs);
  free(ms);
  return 0;
}

static int wall(const char* key, int runs, char** argv) {
  const int have_x = getenv("DISPLAY") && x_open() == 0;
  double* s = calloc((size_t)runs, sizeof(double));
  int mapped_runs = 0;
  for (int i = first_run(); i < runs; ++i) {
    if (have_x) x_drain();
    const int64_t t0 = now_ns();
    const pid_t pid = start(argv, NULL);
    if (pid < 0) return 2;
    int status = 0;
    waitpid(pid, &status, 0);
    const int64_t t1 = now_ns();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fprintf(stderr, "launch_timer: %s failed\n", argv[0]);
      return 1;
    }
    const int was_mapped = have_x && x_drain();
    if (i >= 0) {
      s[i] = (double)(t1 - t0) / 1e9;
      mapped_runs += was_mapped;
    }
  }
  report(key, "s", s, runs);
  printf("RESULT %s.mapped_runs %d\n", key, mapped_runs);
  printf("RESULT %s.runs %d\n", key, runs);
  free(s);
  return 0;
}

/* CPU time of every thread of the process, in ns. */
static int64_t cpu_ns(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
  DIR* dir = opendir(path);
  if (!dir) return -1;
  int64_t total = 0;
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    if (entry->d_name[0] == '.') continue;
    char file[320];
    snprintf(file, sizeof file, "/proc/%d/task/%s/schedstat", (int)pid, entry->d_name);
    FILE* stream = fopen(file, "r");
    long long on_cpu = 0;
    if (stream && fscanf(stream, "%lld", &on_cpu) == 1) total += on_cpu;
    if (stream) fclose(stream);
  }
  closedir(dir);
  return total;
}

/* utime + stime in clock ticks, the coarse figure /proc/<pid>/stat gives. */
static long long stat_ticks(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  FILE* stream = fopen(path, "r");
  if (!stream) return -1;
  char text[2048];
  const size_t n = fread(text, 1, sizeof text - 1, stream);
  fclose(stream);
  text[n] = '\0';
  const char* p = strrchr(text, ')');  // the name may hold spaces
  if (!p) return -1;
  unsigned long long utime = 0, stime = 0;
  if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
    return -1;
  return (long long)(utime + stime);
}

static int idle(const char* key, double settle, double seconds, char** argv) {
  const pid_t pid = start(argv, NULL);
  if (pid < 0) return 2;
  sleep_ms((long)(settle * 1000));
  const int64_t cpu0 = cpu_ns(pid);
  const long long ticks0 = stat_ticks(pid);
  const int64_t t0 = now_ns();
  sleep_ms((long)(seconds * 1000));
  const int64_t cpu1 = cpu_ns(pid);
  const long long ticks1 = stat_ticks(pid);
  const int64_t t1 = now_ns();
  int status = 0;
  const int gone = waitpid(pid, &status, WNOHANG) != 0;
  if (!gone) end(pid);
  if (gone || cpu0 < 0 || cpu1 < 0) {
    fprintf(stderr, "launch_timer: %s did not stay up\n", argv[0]);
    return 1;
  }
  const double wall_s = (double)(t1 - t0) / 1e9;
  printf("RESULT %s.cpu_ms_per_s %.6g\n", key, (double)(cpu1 - cpu0) / 1e6 / wall_s);
  printf("RESULT %s.stat_ticks %lld\n", key, ticks1 - ticks0);
  printf("RESULT %s.seconds %.6g\n", key, wall_s);
  fflush(stdout);
  return 0;
}

static int rss(const char* key, const char* stamps, long lines, char** argv) {
  unlink(stamps);
  const pid_t pid = start(argv, NULL);
  if (pid < 0) return 2;
  long long first = 0, last = 0;
  for (int waited = 0; waited < 120000; waited += 10) {
    FILE* stream = fopen(stamps, "r");
    if (stream) {
      const int got = fscanf(stream, "start %lld\nend %lld", &first, &last);
      fclose(stream);
      if (got == 2) break;
    }
    sleep_ms(10);
  }
  if (last == 0) {
    end(pid);
    fprintf(stderr, "launch_timer: the flood did not end in time\n");
    return 1;
  }
  /* The client's last write returns once the pipe has room: the front-end has at most one pipe's
     worth left to read. */
  sleep_ms(500);
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE* stream = fopen(path, "r");
  long hwm_kb = -1, rss_kb = -1;
  char line[256];
  while (stream && fgets(line, sizeof line, stream)) {
    sscanf(line, "VmHWM: %ld", &hwm_kb);
    sscanf(line, "VmRSS: %ld", &rss_kb);
  }
  if (stream) fclose(stream);
  end(pid);
  printf("RESULT %s.peak_rss_mb %.6g\n", key, hwm_kb / 1024.0);
  printf("RESULT %s.rss_mb %.6g\n", key, rss_kb / 1024.0);
  printf("RESULT %s.lines_per_s %.6g\n", key, (double)lines / ((double)(last - first) / 1e9));
  fflush(stdout);
  return 0;
}

int main(int argc, char** argv) {
  const int timed = argc >= 5 && (strcmp(argv[1], "shown") == 0 || strcmp(argv[1], "mapped") == 0 ||
                                  strcmp(argv[1], "wall") == 0);
  if (timed && atoi(argv[3]) < 1) {
    fprintf(stderr, "launch_timer: RUNS must be at least 1\n");
    return 2;
  }
  if (argc >= 5 && strcmp(argv[1], "shown") == 0) return shown(argv[2], atoi(argv[3]), argv + 4);
  if (argc >= 5 && strcmp(argv[1], "mapped") == 0) return mapped(argv[2], atoi(argv[3]), argv + 4);
  if (argc >= 5 && strcmp(argv[1], "wall") == 0) return wall(argv[2], atoi(argv[3]), argv + 4);
  if (argc >= 6 && strcmp(argv[1], "idle") == 0)
    return idle(argv[2], atof(argv[3]), atof(argv[4]), argv + 5);
  if (argc >= 6 && strcmp(argv[1], "rss") == 0)
    return rss(argv[2], argv[3], atol(argv[4]), argv + 5);
  fprintf(stderr, "usage: see the comment at the top of launch_timer.c\n");
  return 2;
}
