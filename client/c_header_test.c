/* The library's headers compile as C, and a C caller links against the library. */
#include "client/orsap_client.h"
#include "client/orsap_ipx.h"

#include <stddef.h>

int orsap_c_caller_check(void);

int orsap_c_caller_check(void) {
  orsap_channel* channel = NULL;
  orsap_entry entry = {0};
  entry.service_type = 0x0575;
  if (orsap_open(NULL) != ORSAP_E_ARGUMENT) return 1;
  if (orsap_request(NULL, ORSAP_REQUEST_ADVERTISE, 0, &entry, NULL) != ORSAP_E_ARGUMENT) return 2;
  orsap_close(channel);
  if (orsap_ipx_open(NULL) != ORSAP_IPX_E_FAULT) return 4;
  if (orsap_ipx_error_text(ORSAP_IPX_E_NOT_INITIALISED)[0] == '\0') return 5;
  return orsap_status_text(ORSAP_E_NO_AGENT)[0] == '\0' ? 3 : 0;
}
