#pragma once
// How a simulated device meets its host: a serial line (PtyTransport) or a
// TCP listener (TcpTransport). The device's thread owns its transport and
// waits on the descriptors it names in a poll loop of its own; the
// transport reads, writes and keeps its connection, so that what a device
// does with the bytes is the same on either. Neither is thread-safe.
#include <ndisim/LineSettings.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ndisim {

struct TransferResult {
    std::size_t bytes = 0;  // read, or taken for writing
    bool closed = false;    // the host went away; the connection is closed now
};

class Transport {
public:
    virtual ~Transport() = default;

    // The descriptor that carries the host's bytes, -1 while there is none
    // (no TCP client yet, cable unplugged). It may change after accept(),
    // hangUp() and plugIn().
    virtual int connection() const = 0;
    // Readable when a host arrives for accept(); -1 when none is awaited.
    virtual int arrivals() const = 0;
    // Readable when the host sent a break, for takeBreak(); -1 when this
    // transport carries none.
    virtual int breaks() const = 0;

    // Takes the host that arrived; true when it is the connection now.
    virtual bool accept() = 0;
    // Takes one break notice; true when a break was sent.
    virtual bool takeBreak() = 0;
    // Reads what the host sent, without waiting.
    virtual TransferResult read(char* buffer, std::size_t size) = 0;
    // Writes without waiting; fewer bytes than given (without `closed`)
    // means the host is not taking them yet. A serial line with nobody at
    // its end takes them all, and they are lost as on a wire.
    virtual TransferResult write(const char* data, std::size_t size) = 0;

    // The settings the host gave its end of a serial line (baud 0 when they
    // cannot be read); nothing for a transport without a line.
    virtual std::optional<LineSettings> hostLine() const = 0;
    // The terminal a host opens, empty when there is none.
    virtual std::string terminal() const = 0;
    // Connections made so far: TCP clients accepted, or terminals opened.
    virtual std::uint64_t connections() const = 0;

    // The device ends the connection. A serial line is hung up and a fresh
    // one stands in at once, as for a device that was plugged in again;
    // returns true when it does. A TCP client is closed and the next one
    // awaited.
    virtual bool hangUp() = 0;
    // A device that restarts drops the peer it holds (a TCP client); a
    // serial line is a cable and stays.
    virtual void dropPeer() = 0;
    // The cable pulled: nothing reaches the device until plugIn(), which
    // throws std::runtime_error when the line or port cannot be had again
    // and returns true when a fresh terminal is there.
    virtual void unplug() = 0;
    virtual bool plugIn() = 0;
};

}  // namespace ndisim
