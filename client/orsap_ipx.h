/* IPX datagram sockets for client programs, on the same segment and transport as the SAP
 * agent: ipx.ini in the configuration folder, section [IPX], chooses between serverless IPX
 * over UDP (the default, the loopback segment) and a relay server. A plain C interface: no C++
 * types cross it, every call returns 0 or an error code.
 *
 * The program is one IPX station, brought up by the first orsap_ipx_startup and taken down by
 * the matching last orsap_ipx_cleanup; all its sockets share the station's network and node.
 * Several programs on one machine, each a station of its own, share the segment with the agent
 * exactly as stations on several machines do. Every call may be made from any thread. */
#ifndef ORSAP_IPX_H
#define ORSAP_IPX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && defined(ORSAP_CLIENT_BUILDING)
#define ORSAP_IPX_API __declspec(dllexport)
#elif defined(__GNUC__) && !defined(_WIN32)
#define ORSAP_IPX_API __attribute__((visibility("default")))
#else
#define ORSAP_IPX_API
#endif

/* The most data one datagram carries, without the 30-byte IPX header. */
#define ORSAP_IPX_MAX_DATA 546
/* The SAP socket, which the agent holds on its own station. */
#define ORSAP_IPX_SAP_SOCKET 0x0452u

/* Error codes, numbered as IPX socket layers traditionally number them. */
#define ORSAP_IPX_OK 0
#define ORSAP_IPX_E_ACCESS 10013          /* a broadcast refused by the socket */
#define ORSAP_IPX_E_FAULT 10014           /* a null pointer where one is needed */
#define ORSAP_IPX_E_INVALID 10022         /* a bad argument or setting, or bound already */
#define ORSAP_IPX_E_NOT_SOCKET 10038      /* not an open socket of this program */
#define ORSAP_IPX_E_MESSAGE_SIZE 10040    /* too much data to send, or a datagram cut to the buffer */
#define ORSAP_IPX_E_ADDRESS_IN_USE 10048  /* the socket number is bound by another socket */
#define ORSAP_IPX_E_ADDRESS_NOT_AVAILABLE 10049 /* ipx.ini names an address that cannot be used */
#define ORSAP_IPX_E_NETWORK_DOWN 10050    /* the transport went away */
#define ORSAP_IPX_E_NETWORK_UNREACHABLE 10051 /* the relay server did not answer */
#define ORSAP_IPX_E_NO_BUFFERS 10055      /* no socket number or resource left */
#define ORSAP_IPX_E_HOST_UNREACHABLE 10065 /* the node is outside the segment */
#define ORSAP_IPX_E_NOT_READY 10091       /* the transport cannot be used */
#define ORSAP_IPX_E_NOT_INITIALISED 10093 /* no orsap_ipx_startup in force */

/* An IPX address. Network and node are byte strings as on the wire; the socket number is in
 * host order. Node FF FF FF FF FF FF is the broadcast node. */
typedef struct orsap_ipx_address {
  uint8_t network[4];
  uint8_t node[6];
  uint16_t socket;
} orsap_ipx_address;

typedef int32_t orsap_ipx_socket;
#define ORSAP_IPX_INVALID_SOCKET (-1)

/* Brings this program's station up, reading ipx.ini now; later calls only count. 0, or the
 * code of the setting that cannot be used or of the transport that failed (the station then
 * stays down and the call does not count). */
ORSAP_IPX_API int orsap_ipx_startup(void);
/* What the code of this program's last failed orsap_ipx_startup cannot say, as a sentence: which
 * UDP port another program holds, and whose it is where the system tells. Empty when there is
 * nothing more to say; never null. The text stays until the thread's next call. */
ORSAP_IPX_API const char* orsap_ipx_startup_problem(void);
/* Undoes one orsap_ipx_startup; the last one closes every socket and ends every wait. */
ORSAP_IPX_API void orsap_ipx_cleanup(void);

/* A new socket, not yet bound. Broadcast sends are allowed on it. */
ORSAP_IPX_API int orsap_ipx_open(orsap_ipx_socket* sock);
/* Binds the socket to a socket number, or to a dynamic one (0x4000 to 0x7FFF) for 0. A socket
 * that sends before it is bound gets a dynamic number then. */
ORSAP_IPX_API int orsap_ipx_bind(orsap_ipx_socket sock, uint16_t number);
/* The station's network and node and the socket's number (0 while unbound). */
ORSAP_IPX_API int orsap_ipx_local_address(orsap_ipx_socket sock, orsap_ipx_address* address);
/* The packet type that the socket's datagrams carry from now on; 0 until set. */
ORSAP_IPX_API int orsap_ipx_set_packet_type(orsap_ipx_socket sock, uint8_t packet_type);
/* Sends size bytes (at most ORSAP_IPX_MAX_DATA; none is allowed) to the address. */
ORSAP_IPX_API int orsap_ipx_send(orsap_ipx_socket sock, const orsap_ipx_address* to, const void* data,
                                 size_t size);
/* Takes one datagram, waiting while none is queued. *received is the number of bytes stored;
 * a datagram longer than the buffer is cut to it and the call returns
 * ORSAP_IPX_E_MESSAGE_SIZE. from and packet_type may be null. */
ORSAP_IPX_API int orsap_ipx_recv(orsap_ipx_socket sock, void* buffer, size_t size, size_t* received,
                                 orsap_ipx_address* from, uint8_t* packet_type);
/* Waits until a datagram is queued on the socket or the socket is closed (*readable 1), or
 * until timeout_ms milliseconds have passed (*readable 0). A negative time-out waits without
 * end; 0 only looks. */
ORSAP_IPX_API int orsap_ipx_wait(orsap_ipx_socket sock, int timeout_ms, int* readable);
/* Closes the socket; a wait or receive on it in another thread ends. */
ORSAP_IPX_API int orsap_ipx_close(orsap_ipx_socket sock);

/* A sentence that describes an error code; never null. */
ORSAP_IPX_API const char* orsap_ipx_error_text(int code);

#ifdef __cplusplus
}
#endif

#endif
