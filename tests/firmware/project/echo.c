/*
 * The firmware under test: every input word comes back as the same port's output word, so the
 * LED lights whenever an input word has bit 18 clear. Built on the installed kit alone.
 */
#include <stdint.h>
#include <vorlik/vorlik_client.h>

int main(void) {
  vorlik_reader reader;
  int port;
  uint32_t word;
  if (vorlik_client_init() != 0) return 1;
  vorlik_reader_init(&reader);
  vorlik_report_output(1, VORLIK_LED_MASK); /* all dark, LED off */
  for (;;) {
    vorlik_wait_input(&reader, -1);
    const vorlik_status status = vorlik_poll_input(&reader, &port, &word);
    if (status == VORLIK_END_OF_INPUT) return 0;
    if (status == VORLIK_PORT_INPUT) vorlik_report_output(port, word);
  }
}
