/* TCP transport over BSD sockets. */
#include <ndi/protocol.h>
#include "ndi_socket_internal.h"
#include "ndi_trace_internal.h"
#include "ndi_transport_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

/* A camera that is off, or an address where nothing answers, leaves a plain
 * connect waiting through the system's retries for about two minutes, with
 * no way for the caller to stop: the attempt gets as long as a reply does.
 * 0 connected, -1 not. */
static int connectWithin(int sock, const struct sockaddr* address, socklen_t length,
                         int milliseconds)
{
    int flags = fcntl(sock, F_GETFL);
    if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0) {
        return -1;
    }
    int rc = connect(sock, address, length);
    if (rc < 0 && (errno == EINPROGRESS || errno == EINTR)) {
        struct timespec start, now;
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;) {
            clock_gettime(CLOCK_MONOTONIC, &now);
            long elapsed = (long)(now.tv_sec - start.tv_sec) * 1000L +
                           (now.tv_nsec - start.tv_nsec) / 1000000L;
            struct pollfd p = {sock, POLLOUT, 0};
            int n = poll(&p, 1, elapsed < milliseconds ? (int)(milliseconds - elapsed) : 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            int error = 0;
            socklen_t size = sizeof error;
            rc = n > 0 && getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0
                     ? 0
                     : -1;
            break;
        }
    }
    if (rc == 0 && fcntl(sock, F_SETFL, flags) < 0) {
        rc = -1;
    }
    return rc < 0 ? -1 : 0;
}

int ndiParseIPv4Address(const char* text, unsigned char address[4])
{
    if (text == NULL) {
        return 0;
    }
    unsigned char parsed[4];
    const char* p = text;
    for (int part = 0; part < 4; part++) {
        if (part > 0 && *p++ != '.') {
            return 0;
        }
        if (*p < '0' || *p > '9') {
            return 0;
        }
        /* A leading zero is where resolvers start reading octal. */
        if (*p == '0' && p[1] >= '0' && p[1] <= '9') {
            return 0;
        }
        int value = 0;
        int digits = 0;
        for (; *p >= '0' && *p <= '9'; p++) {
            if (++digits > 3) {
                return 0;
            }
            value = value * 10 + (*p - '0');
        }
        if (value > 255) {
            return 0;
        }
        parsed[part] = (unsigned char)value;
    }
    if (*p != '\0') {
        return 0;
    }
    if (address != NULL) {
        memcpy(address, parsed, sizeof parsed);
    }
    return 1;
}

/* Whether text may go to the resolver as a host name. A name's last label is
 * never all digits (nor a 0x number), so text ending in one is a numeric
 * form, and one ndiParseIPv4Address refused: the resolver would read it its
 * own way (octal, hexadecimal, "10.1" for 10.0.0.1) and connect elsewhere.
 * Names hold letters, digits, hyphens, underscores and dots only. */
static int isHostName(const char* text)
{
    size_t length = strlen(text);
    if (length == 0) {
        return 0;
    }
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        int letterOrDigit =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '-' && c != '_' && c != '.') {
            return 0;
        }
    }
    size_t end = text[length - 1] == '.' ? length - 1 : length;
    size_t start = end;
    while (start > 0 && text[start - 1] != '.') {
        start--;
    }
    const char* label = text + start;
    size_t labelLength = end - start;
    if (labelLength == 0) {
        return 0;
    }
    int hexadecimal = labelLength >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X');
    for (size_t i = hexadecimal ? 2 : 0; i < labelLength; i++) {
        char c = label[i];
        int digit = (c >= '0' && c <= '9') ||
                    (hexadecimal && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
        if (!digit) {
            return 1;
        }
    }
    return 0;
}

int ndiSocketOpen(const char* host, int port, int* s)
{
    if (host == NULL || s == NULL || port <= 0 || port > 65535) {
        return 0;
    }
    /* An address is connected to exactly as it was checked; only a name goes
     * to the resolver. */
    struct sockaddr_in numeric;
    memset(&numeric, 0, sizeof numeric);
    unsigned char bytes[4];
    int isAddress = ndiParseIPv4Address(host, bytes);
    if (isAddress) {
        numeric.sin_family = AF_INET;
        numeric.sin_port = htons((unsigned short)port);
        memcpy(&numeric.sin_addr, bytes, sizeof bytes);
    } else if (!isHostName(host)) {
        return 0;
    }
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        return 0;
    }
    /* Commands are small and each waits for its reply: never hold them back. */
    int on = 1;
    if (setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0) {
        close(sock);
        return 0;
    }
    int rc;
    if (isAddress) {
        rc = connectWithin(sock, (const struct sockaddr*)&numeric, sizeof numeric,
                           NDI_DEFAULT_REPLY_TIMEOUT_MS);
    } else {
        /* getaddrinfo is safe to call from several streams' threads at once. */
        struct addrinfo hints;
        memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        char service[8];
        snprintf(service, sizeof service, "%d", port);
        struct addrinfo* found = NULL;
        if (getaddrinfo(host, service, &hints, &found) != 0 || found == NULL) {
            close(sock);
            return 0;
        }
        rc = connectWithin(sock, found->ai_addr, found->ai_addrlen, NDI_DEFAULT_REPLY_TIMEOUT_MS);
        freeaddrinfo(found);
    }
    if (rc < 0) {
        shutdown(sock, SHUT_RDWR);
        close(sock);
        return 0;
    }
    *s = sock;
    return 1;
}

void ndiSocketClose(int s)
{
    shutdown(s, SHUT_RDWR);
    close(s);
}

int ndiSocketFlush(int s, int which)
{
    /* Output has nothing to discard: send() has handed it to the kernel. */
    if (which != 2) {
        ndiSocketDiscardInput(s, NULL);
    }
    return 1;
}

/* A reply that arrived after its command had timed out is still queued on
 * the stream; left there, it would be taken for the reply to the next
 * command and every later exchange would run one reply behind (an old frame
 * reported as the new one). Discarding what is already readable before a
 * command goes out puts the exchange back in step. A peer that sends
 * without end would keep this loop going for good: it stops after
 * NDI_DISCARD_LIMIT bytes, and what is left spoils only the next reply. */
void ndiSocketDiscardInput(int s, struct NdiTraceLog* trace)
{
    char scratch[512];
    long discarded = 0;
    while (discarded < NDI_DISCARD_LIMIT) {
        ssize_t n = recv(s, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n > 0) {
            discarded += n;
            ndiTraceNote(trace, NDI_TRACE_RECEIVED, scratch, (int)n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        break; /* nothing more queued (EAGAIN), peer closed, or an error the next read reports */
    }
}

int ndiSocketTimeout(int s, int milliseconds)
{
    if (milliseconds <= 0) {
        return 0;
    }
    struct timeval tv;
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    /* 1 promises that replies are waited for no longer than asked. */
    return setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 ? 1 : 0;
}

int ndiSocketReplyTimeout(int s)
{
    struct timeval tv;
    socklen_t length = sizeof tv;
    if (getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, &length) != 0 ||
        (tv.tv_sec == 0 && tv.tv_usec == 0)) {
        return NDI_DEFAULT_REPLY_TIMEOUT_MS;
    }
    long long ms = (long long)tv.tv_sec * 1000LL + ((long long)tv.tv_usec + 999) / 1000;
    return ms > INT_MAX ? INT_MAX : (int)ms;
}

static void startWait(NdiLineWait* wait, int s)
{
    ndiLineWaitInit(wait, s, 1, -1, ndiSocketReplyTimeout(s), 0);
}

int ndiSocketWrite(int s, const char* data, int n)
{
    NdiLineWait wait;
    startWait(&wait, s);
    return ndiLineWaitWrite(&wait, data, n);
}

int ndiSocketReadReply(int s, char* buffer, int capacity, int binary)
{
    NdiLineWait wait;
    startWait(&wait, s);
    return ndiLineWaitRead(&wait, buffer, capacity, binary);
}

int ndiSocketRead(int s, char* buffer, int capacity, int binary, int* extra)
{
    (void)extra; /* kept for callers of the public signature; nothing uses it */
    int n = ndiSocketReadReply(s, buffer, capacity, binary);
    /* Callers of the public read know a TCP time-out as a failure. */
    return n == 0 && capacity > 0 ? -1 : n;
}

int ndiSocketSleep(int s, int milliseconds)
{
    (void)s;
    ndiSleepMilliseconds(milliseconds);
    return 1;
}
