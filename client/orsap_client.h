/* The client library of the SAP agent: drives a running orsap-server of the same user and
 * session through its request channel. A plain C interface, for C and for any language's
 * foreign-function interface: no C++ types cross it, every call returns a status code.
 *
 * One request per call. The library writes the request into the agent's shared block, sends
 * the request message and waits until the agent has handled it, then reads the block back.
 * A lock held from the write to the read keeps other clients (other processes, or other
 * threads with this or another channel) off the block meanwhile. A channel may be used from
 * any thread; calls on it are serialised.
 *
 * A request waits, for the lock and for the answer, as long as the agent's process runs: a
 * resolution may take two query time-outs. It fails instead of waiting on when the agent's
 * process ended or has been stopped for a second, or when the channel's time-out has passed.
 *
 * Another process that cuts the shared block's file short must not kill the caller: the first
 * orsap_open installs a handler of SIGBUS that grows the file back under the library's own
 * mappings and passes every other bus error on to the handler that was there before. */
#ifndef ORSAP_CLIENT_H
#define ORSAP_CLIENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && defined(ORSAP_CLIENT_BUILDING)
#define ORSAP_API __declspec(dllexport)
#elif defined(__GNUC__) && !defined(_WIN32)
#define ORSAP_API __attribute__((visibility("default")))
#else
#define ORSAP_API
#endif

#define ORSAP_NAME_SIZE 48

/* Request codes and registration kinds of the request message. */
#define ORSAP_REQUEST_REGISTER 0u
#define ORSAP_REQUEST_ADVERTISE 1u
#define ORSAP_REQUEST_DEREGISTER 2u
#define ORSAP_REQUEST_QUERY_ADDR 3u
#define ORSAP_KIND_ADVERTISE 1
#define ORSAP_KIND_QUERY_ADDR 3

/* Status codes of every call. */
#define ORSAP_OK 0
#define ORSAP_E_ARGUMENT 1 /* a null pointer where one is needed */
#define ORSAP_E_SESSION 2  /* the session folder cannot be used */
#define ORSAP_E_NO_AGENT 3 /* no agent's window in this session */
#define ORSAP_E_MESSAGE 4  /* the request message's number could not be had */
#define ORSAP_E_GONE 5     /* the agent went away before it answered */
#define ORSAP_E_NO_BLOCK 6 /* the agent has no block: it answers 0 and does nothing */
#define ORSAP_E_LOCK 7     /* the clients' lock could not be had */
#define ORSAP_E_STOPPED 8  /* the agent's process is stopped and answers nothing */
#define ORSAP_E_TIMEOUT 9  /* the agent did not answer within the channel's time-out */
#define ORSAP_E_RESOURCES 10 /* the library ran out of memory or another system resource */

/* The service entry of the block. Numbers are in host order here (the block holds them
 * big-endian); network and node are byte strings as on the wire. The name need not end in a
 * NUL: all 48 bytes are copied both ways. */
typedef struct orsap_entry {
  uint16_t service_type;
  char name[ORSAP_NAME_SIZE];
  uint8_t network[4];
  uint8_t node[6];
  uint16_t socket;
  uint16_t hops;
} orsap_entry;

/* What one request left behind. */
typedef struct orsap_reply {
  int32_t message_result; /* the agent's answer to the message: 1 handled */
  int32_t result;         /* the block's result field afterwards */
  int result_written;     /* 1 when the agent wrote the result field during the request */
  int address_changed;    /* 1 when network, node or socket changed during the request */
} orsap_reply;

typedef struct orsap_channel orsap_channel;

/* Opens the channel to the agent of this session: its window, shared block and message.
 * ORSAP_E_NO_AGENT when no agent's window exists, ORSAP_E_NO_BLOCK when it has no block. */
ORSAP_API int orsap_open(orsap_channel** channel);
/* Closes a channel; a null channel is ignored. */
ORSAP_API void orsap_close(orsap_channel* channel);
/* Bounds the wait of every later request on the channel to that many milliseconds (0, the
 * default: no bound). A request that gives up leaves the channel unusable: its later requests
 * fail with ORSAP_E_GONE, since the agent may still answer the request given up. The next
 * request of any client waits, while its own patience lasts, until the agent has ended the
 * request given up, so that the agent's late writes never reach that client's request. */
ORSAP_API int orsap_set_timeout(orsap_channel* channel, uint32_t milliseconds);

/* Any request, codes and values unchecked. With an entry, the entry is written into the block
 * first and read back into it afterwards; without one the block's entry is left alone. The
 * reply may be null. ORSAP_E_NO_BLOCK when the agent answered 0. For a resolution (QueryAddr,
 * or Register of kind 3) an entry's all-zero address is written as every address byte set, so
 * that a zero address found shows as a change; the entry gets its zero address back when
 * nothing was found. */
ORSAP_API int orsap_request(orsap_channel* channel, uint32_t code, int32_t value, orsap_entry* entry,
                            orsap_reply* reply);

/* Register (code 0) of a kind: 1 advertises the entry's service, 3 resolves the entry's name
 * (the network and node name the machine that a directed query asks), any other kind is
 * passed on. *written is 1 when the registration counted and *result holds its result (the
 * service's id for kind 1, 0 for kind 3, -1 for other kinds); 0 when the agent refused it
 * (ten registrations in force, the engine failed to start, the name is empty or advertised). */
ORSAP_API int orsap_register(orsap_channel* channel, int32_t kind, orsap_entry* entry, int32_t* result,
                             int* written);
/* Advertise (code 1) the registered service with that id again. */
ORSAP_API int orsap_advertise(orsap_channel* channel, int32_t id);
/* Deregister (code 2) the registration with that id; the agent closes afterwards. */
ORSAP_API int orsap_deregister(orsap_channel* channel, int32_t id);
/* QueryAddr (code 3): resolves the entry's name; *found is 1 when the address in the entry is
 * the one found. An address found equal to the one written in cannot be told from none, except
 * for an all-zero address (see orsap_request). */
ORSAP_API int orsap_query_addr(orsap_channel* channel, orsap_entry* entry, int* found);

/* Resolves the entry's name without using up one of the agent's ten registrations where it
 * can. An agent carries out QueryAddr only once it has handled a Register of kind 3; the
 * library notes in the block which agent process has, so this sends QueryAddr to such an agent
 * and a Register of kind 3 to any other (one registration, then QueryAddr for every later
 * resolution). When the agent refuses that registration (ten in force) it takes QueryAddr all
 * the same, and QueryAddr follows. *found as for orsap_query_addr; *registered (may be null) is
 * 1 when a registration was counted. */
ORSAP_API int orsap_resolve(orsap_channel* channel, orsap_entry* entry, int* found, int* registered);

/* A sentence that describes a status code; never null. */
ORSAP_API const char* orsap_status_text(int status);

#ifdef __cplusplus
}
#endif

#endif
