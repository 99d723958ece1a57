/*
 * The constructor opens a pty or loopback TCP transport and starts a thread in run(). That thread
 * polls three things: the wake pipe, the connection (or the arrivals side while no peer is
 * connected) and the break notifier. Bytes go through handleBytes, which splits commands at
 * carriage returns, records them and writes the handler's reply; breaks go through onBreak. The
 * mutex guards only what the test thread also reads or sets, while m_pending and m_hangUpNow
 * belong to the device thread alone.
 */
#include "scripted_device.h"

#include <ndisim/PtyTransport.h>
#include <ndisim/TcpTransport.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace nditest {

ScriptedDevice::ScriptedDevice(Line line, Handler handler) : m_handler(std::move(handler))
{
    // The pipe exists before the thread starts, so the destructor can always wake it, and
    // close-on-exec keeps its ends out of children the test starts.
    if (pipe2(m_wake, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    if (line == Line::Pty) {
        auto pty = std::make_unique<ndisim::PtyTransport>();
        m_path = pty->terminal();
        m_master = pty->connection();
        m_transport = std::move(pty);
    } else {
        auto tcp = std::make_unique<ndisim::TcpTransport>("127.0.0.1", 0);
        m_port = tcp->port();
        m_transport = std::move(tcp);
    }
    // The thread starts last, once m_transport and the path or port are set, so it never sees them
    // half built.
    m_thread = std::thread([this] { run(); });
}

ScriptedDevice::~ScriptedDevice()
{
    char byte = 0;
    (void)!write(m_wake[1], &byte, 1);
    m_thread.join();
    close(m_wake[0]);
    close(m_wake[1]);
}

void ScriptedDevice::setSpeed(speed_t speed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_speed = speed;
}

void ScriptedDevice::setBreakReply(std::string reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_breakReply = std::move(reply);
}

struct termios ScriptedDevice::hostSettings() const
{
    struct termios t {};
    tcgetattr(m_master, &t);  // a pty master reads and writes the slave's settings
    return t;
}

speed_t ScriptedDevice::hostSpeed() const
{
    struct termios t = hostSettings();
    return cfgetospeed(&t);
}

std::vector<std::string> ScriptedDevice::commands() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

int ScriptedDevice::breaks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_breaks;
}

void ScriptedDevice::waitForCommands(size_t count) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_commands.size() >= count; });
}

// Waits while the host does not take the bytes, as a device with a full
// output buffer does, until it takes them, goes away or the device stops.
void ScriptedDevice::writeAll(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ndisim::TransferResult sent =
            m_transport->write(bytes.data() + done, bytes.size() - done);
        if (sent.closed) {
            return;
        }
        done += sent.bytes;
        // Zero bytes on an open line means the host is not reading; the poll waits for room or for
        // the wake pipe, so a blocked write cannot stall the destructor's join.
        if (sent.bytes == 0) {
            pollfd fds[2] = {{m_transport->connection(), POLLOUT, 0}, {m_wake[0], POLLIN, 0}};
            if ((poll(fds, 2, -1) < 0 && errno != EINTR) || fds[1].revents != 0) {
                return;
            }
        }
    }
}

void ScriptedDevice::handleBytes(const char* data, size_t n)
{
    if (m_transport->hostLine()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // For example, the host at B115200 while the device is still at B9600 drops these bytes
        // and any partial command held so far.
        if (hostSpeed() != m_speed) {
            m_pending.clear();  // at the wrong speed the device hears only noise
            return;
        }
    }
    m_pending.append(data, n);
    size_t end;
    // For example, "A\rB" records "A" now and leaves "B" in m_pending until a later read brings
    // its carriage return.
    while ((end = m_pending.find('\r')) != std::string::npos) {
        std::string command = m_pending.substr(0, end);
        m_pending.erase(0, end + 1);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_commands.push_back(command);
        }
        // Waiters are woken once the command is recorded and the lock released, before the handler
        // runs.
        m_changed.notify_all();
        Reply reply = m_handler(command);
        writeAll(reply.bytes);
        // The new speed is set only after the reply is written, so the answer itself still belongs
        // to the old speed.
        if (reply.newSpeed != 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_speed = reply.newSpeed;
        }
        // Any further commands from the same read are discarded; run() drops the peer as soon as
        // handleBytes returns.
        if (reply.hangUp) {
            m_hangUpNow = true;
            m_pending.clear();
            return;
        }
    }
}

void ScriptedDevice::onBreak()
{
    std::string reply;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_breaks;
        m_speed = B9600;
        reply = m_breakReply;
    }
    m_pending.clear();
    writeAll(reply);
}

void ScriptedDevice::run()
{
    // A real system answers within its own bounded time, whatever the host
    // machine is doing; the probe gives it only 200 ms. Keep the stand-in as
    // prompt on a loaded machine where the scheduler allows (root).
    sched_param priority{};
    // This is the lowest FIFO real-time priority; if the call fails without privilege, the result
    // is ignored and the thread keeps its normal priority.
    priority.sched_priority = 1;
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);

    for (;;) {
        const int connection = m_transport->connection();
        pollfd fds[3] = {{m_wake[0], POLLIN, 0},
                         {connection >= 0 ? connection : m_transport->arrivals(), POLLIN, 0},
                         {m_transport->breaks(), POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[0].revents != 0) {
            break;
        }
        // Bytes that came before a break are heard before it.
        if (fds[1].revents != 0) {
            if (connection < 0) {
                if (m_transport->accept()) {
                    m_pending.clear();
                }
            } else {
                char buffer[4096];
                const ndisim::TransferResult got = m_transport->read(buffer, sizeof buffer);
                if (got.bytes > 0) {
                    handleBytes(buffer, got.bytes);
                }
                if (m_hangUpNow) {
                    m_hangUpNow = false;
                    m_transport->dropPeer();
                }
            }
        }
        if ((fds[2].revents & POLLIN) && m_transport->takeBreak()) {
            onBreak();
        }
    }
}

}  // namespace nditest
