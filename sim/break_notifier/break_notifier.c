/* A pseudo-terminal does not carry a break, yet the simulated device must
 * learn of one to reset its line the way a real system does. Linked into a
 * host program (or preloaded), this wraps tcsendbreak() and, after the real
 * call, sends one datagram to the break channel of the terminal the break was
 * sent on (break_channel.h). The terminal alone names the channel: a device
 * bound or linked under another name is still found, and devices in one
 * process do not share anything that one of them could take from another. */
#define _GNU_SOURCE
#include "break_channel.h"

#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

static void notify(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        return;
    }
    struct sockaddr_un addr;
    const socklen_t length = ndisim_break_channel(st.st_rdev, &addr);
    int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return;
    }
    /* Nobody listens on a real serial line's channel: the datagram is refused
     * at once and nothing else happens. */
    (void)sendto(s, "B", 1, MSG_DONTWAIT, (struct sockaddr*)&addr, length);
    close(s);
}

int tcsendbreak(int fd, int duration)
{
    typedef int (*real_fn)(int, int);
    real_fn real = (real_fn)dlsym(RTLD_NEXT, "tcsendbreak");
    int result = real != NULL ? real(fd, duration) : 0;
    /* The host reads errno after a failed break; telling the device must not
     * change it. */
    const int saved = errno;
    notify(fd);
    errno = saved;
    return result;
}
