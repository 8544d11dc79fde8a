/* What the kit's reader and its clock share; not part of the installed kit. */
#ifndef VORLIK_TIME_CHANNEL_H
#define VORLIK_TIME_CHANNEL_H

/* Finds the runner's channel on first use and says HELLO on it; later calls do nothing. */
void vorlik_time_start(void);

/* The channel closed: the front-end is gone, and with it the client's input. */
int vorlik_time_channel_lost(void);

/* poll() for reading; hang-ups and errors count as readable. 0 also after a signal. */
int vorlik_fd_readable(int fd, int timeout_ms);

#endif /* VORLIK_TIME_CHANNEL_H */
