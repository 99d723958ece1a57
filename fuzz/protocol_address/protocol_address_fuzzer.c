/* Feeds arbitrary text to the address rule that decides where a network
 * system is connected to. The C library's inet_pton reads the same strict
 * dotted-decimal form (no octal, hexadecimal or short forms, no leading
 * zeros), so it serves as an independent oracle: both must accept the same
 * texts and give the same four bytes. */
#include <ndi/protocol.h>

#include <arpa/inet.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    char text[64];
    if (size >= sizeof text) {
        return 0;
    }
    memcpy(text, data, size);
    text[size] = '\0';

    unsigned char ours[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    const int accepted = ndiParseIPv4Address(text, ours);
    struct in_addr oracle;
    const int expected = inet_pton(AF_INET, text, &oracle) == 1;
    if (accepted != expected) {
        __builtin_trap();
    }
    if (accepted && memcmp(ours, &oracle.s_addr, 4) != 0) {
        __builtin_trap();
    }
    if (!accepted && (ours[0] != 0xAA || ours[1] != 0xAA || ours[2] != 0xAA || ours[3] != 0xAA)) {
        __builtin_trap(); /* a refused text leaves the caller's bytes alone */
    }
    return 0;
}
