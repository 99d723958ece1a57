/* The connection's record of its line: transfers noted where they happen,
 * handed to the caller's hook where the library holds no lock. */
#ifndef NDI_TRACE_INTERNAL_H
#define NDI_TRACE_INTERNAL_H

#include <ndi/protocol.h>

#ifdef __cplusplus
extern "C" {
#endif

struct NdiTraceLog;

/* Notes count bytes that crossed the line just now; nothing without a log. */
void ndiTraceNote(struct NdiTraceLog* log, int direction, const char* bytes, int count);

/* Calls the hook for every transfer noted so far, in order. Only where the
 * calling thread holds none of the connection's locks. */
void ndiTraceDeliver(NdiConnection* h);

/* Delivers what is left and frees the log; at close. */
void ndiTraceClose(NdiConnection* h);

#ifdef __cplusplus
}
#endif

#endif
