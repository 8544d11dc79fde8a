/*
 * x_close WINDOW: asks a top-level window to close, as a window manager does when the user clicks
 * the close button: a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW. The end-to-end test
 * runs without a window manager, so nothing else would deliver that request.
 *
 * WINDOW is the window id in decimal or 0x hex (as xdotool and xwininfo print it); the display is
 * taken from DISPLAY. Exit codes: 0 sent, 1 bad usage or no display, 2 no such window, 3 the
 * window does not take WM_DELETE_WINDOW (a close request would be ignored, so that is an error).
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>

static int bad_window = 0;

/* Without a handler, Xlib ends the program on BadWindow with a message that does not say why. */
static int on_error(Display* display, XErrorEvent* error) {
  (void)display;
  if (error->error_code == BadWindow) bad_window = 1;
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: x_close WINDOW\n");
    return 1;
  }
  char* end = NULL;
  const unsigned long id = strtoul(argv[1], &end, 0);
  if (*argv[1] == '\0' || *end != '\0' || id == 0) {
    fprintf(stderr, "x_close: not a window id: %s\n", argv[1]);
    return 1;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "x_close: cannot open display\n");
    return 1;
  }
  XSetErrorHandler(on_error);
  const Window window = (Window)id;
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);

  Atom* offered = NULL;
  int count = 0;
  const Status got = XGetWMProtocols(display, window, &offered, &count);
  XSync(display, False);
  if (bad_window) {
    fprintf(stderr, "x_close: no window 0x%lx\n", id);
    XCloseDisplay(display);
    return 2;
  }
  int takes_delete = 0;
  for (int i = 0; got && i < count; ++i) takes_delete |= offered[i] == delete_window;
  if (offered) XFree(offered);
  if (!takes_delete) {
    fprintf(stderr, "x_close: window 0x%lx does not take WM_DELETE_WINDOW\n", id);
    XCloseDisplay(display);
    return 3;
  }

  XEvent event = {0};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)delete_window;
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
  const int gone = bad_window;
  XCloseDisplay(display);
  if (gone) {
    fprintf(stderr, "x_close: no window 0x%lx\n", id);
    return 2;
  }
  return 0;
}
