/* Where the device behind a terminal hears of the breaks sent on it: a UNIX
 * datagram socket in the abstract namespace, named after the terminal's
 * device number. A host finds it from its own line alone, so nothing is set
 * in the host's process and every device on its own terminal has a channel of
 * its own, however many run side by side; the name goes with the socket, so
 * nothing is left behind. A pty's number is the system's only while the pty
 * lives, hence the device binds its channel for as long as it holds the
 * terminal and closes it before the terminal. */
#ifndef NDISIM_BREAK_CHANNEL_H
#define NDISIM_BREAK_CHANNEL_H

#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/un.h>

/* Fills *addr with the channel of the terminal `line` (st_rdev) and returns
 * the address length to give bind() or sendto(). */
static inline socklen_t ndisim_break_channel(dev_t line, struct sockaddr_un* addr)
{
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    /* sun_path[0] stays 0: the abstract namespace. */
    int n = snprintf(addr->sun_path + 1, sizeof addr->sun_path - 1, "ndisim-break-%u:%u",
                     (unsigned)major(line), (unsigned)minor(line));
    return (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + (size_t)n);
}

#endif
