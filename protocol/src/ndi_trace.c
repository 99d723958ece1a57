/* The trace of a connection's line.
 *
 * Transfers happen deep in an exchange, in thread mode under the mutex the
 * line is shared with; a hook called there could not use the connection
 * (or anything waiting for it) without a deadlock. So each transfer is
 * copied into a queue under a lock of the log's own, and the queue is
 * emptied into the hook at the end of a command and after each of the
 * background thread's exchanges, where no lock of the library is held. One
 * thread delivers at a time, so the hook sees the transfers in the order
 * they happened and never twice at once. */
#include "ndi_trace_internal.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef struct NdiTraceRecord {
    struct NdiTraceRecord* next;
    int direction;
    long long microseconds;
    int count;
    char bytes[];
} NdiTraceRecord;

struct NdiTraceLog {
    pthread_mutex_t lock;
    NdiTraceCallback callback;
    void* data;
    NdiTraceRecord* first;
    NdiTraceRecord* last;
    int delivering;
};

static long long monotonicMicroseconds(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000LL + (long long)t.tv_nsec / 1000LL;
}

int ndiSetTraceCallback(NdiConnection* h, NdiTraceCallback callback, void* data)
{
    if (h == NULL) {
        return 0;
    }
    struct NdiTraceLog* log = h->Trace;
    if (log == NULL) {
        if (callback == NULL) {
            return 1;
        }
        log = (struct NdiTraceLog*)calloc(1, sizeof *log);
        if (log == NULL || pthread_mutex_init(&log->lock, NULL) != 0) {
            free(log);
            return 0;
        }
        h->Trace = log;
    }
    pthread_mutex_lock(&log->lock);
    log->callback = callback;
    log->data = data;
    pthread_mutex_unlock(&log->lock);
    return 1;
}

void ndiTraceNote(struct NdiTraceLog* log, int direction, const char* bytes, int count)
{
    if (log == NULL) {
        return;
    }
    const long long now = monotonicMicroseconds();
    if (count < 0) {
        count = 0;
    }
    pthread_mutex_lock(&log->lock);
    if (log->callback != NULL) {
        /* A record that cannot be made is left out; the exchange goes on. */
        NdiTraceRecord* record = (NdiTraceRecord*)malloc(sizeof *record + (size_t)count);
        if (record != NULL) {
            record->next = NULL;
            record->direction = direction;
            record->microseconds = now;
            record->count = count;
            if (count > 0) {
                memcpy(record->bytes, bytes, (size_t)count);
            }
            if (log->last != NULL) {
                log->last->next = record;
            } else {
                log->first = record;
            }
            log->last = record;
        }
    }
    pthread_mutex_unlock(&log->lock);
}

void ndiTraceDeliver(NdiConnection* h)
{
    struct NdiTraceLog* log = h != NULL ? h->Trace : NULL;
    if (log == NULL) {
        return;
    }
    pthread_mutex_lock(&log->lock);
    /* Another thread is delivering: it takes these records too. */
    if (log->delivering) {
        pthread_mutex_unlock(&log->lock);
        return;
    }
    log->delivering = 1;
    while (log->first != NULL) {
        NdiTraceRecord* records = log->first;
        log->first = log->last = NULL;
        NdiTraceCallback callback = log->callback;
        void* data = log->data;
        pthread_mutex_unlock(&log->lock);
        while (records != NULL) {
            NdiTraceRecord* next = records->next;
            if (callback != NULL) {
                callback(records->direction, records->microseconds, records->bytes, records->count,
                         data);
            }
            free(records);
            records = next;
        }
        pthread_mutex_lock(&log->lock);
    }
    log->delivering = 0;
    pthread_mutex_unlock(&log->lock);
}

void ndiTraceClose(NdiConnection* h)
{
    struct NdiTraceLog* log = h->Trace;
    if (log == NULL) {
        return;
    }
    ndiTraceDeliver(h);
    h->Trace = NULL;
    pthread_mutex_destroy(&log->lock);
    free(log);
}
