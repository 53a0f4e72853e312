/* A C program of someone else's that calls the installed client library: opens a channel to
 * the agent of this session and closes it again. Exit status 0 when it opened, 3 when no agent
 * runs in the session, 1 on any other status. */
#include <orsap/orsap_client.h>
#include <stdio.h>

int main(void) {
  orsap_channel* channel = NULL;
  const int status = orsap_open(&channel);
  if (status == ORSAP_OK) {
    orsap_close(channel);
    return 0;
  }
  fprintf(stderr, "orsap_open: %s\n", orsap_status_text(status));
  return status == ORSAP_E_NO_AGENT ? 3 : 1;
}
