/*
 * Serves the simulated device over TCP to one client at a time. The constructor binds a
 * non-blocking listener, arrivals() offers it for polling only while no client is held, and
 * accept() takes a single connection. read() and write() report a closed peer by closing the
 * client and setting closed, while calls that would block or are interrupted return zero bytes.
 * Pulling the cable closes both listener and client, and plugging in listens again on the port
 * found first, so hosts reconnect at the same place. A hang-up or a dropped peer closes only the
 * client and never yields a fresh line.
 */
#include <ndisim/TcpTransport.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace ndisim {

namespace {

std::runtime_error systemError(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

TcpTransport::TcpTransport(std::string address, int port)
    : m_address(std::move(address)), m_port(port)
{
    // The range is checked here, before listen() casts the port to 16 bits, where an out-of-range
    // value would wrap.
    if (port < 0 || port > 65535)
        throw std::runtime_error("TCP port out of range: " + std::to_string(port));
    listen();
}

TcpTransport::~TcpTransport() { unplug(); }

void TcpTransport::listen()
{
    try {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_listener < 0) throw systemError("cannot make a TCP socket");
        // SO_REUSEADDR lets a later plug-in bind the same port again while old connections on it
        // still linger.
        const int one = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(m_port));
        if (::inet_pton(AF_INET, m_address.c_str(), &addr.sin_addr) != 1)
            throw std::runtime_error("not an IPv4 address: " + m_address);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw systemError("cannot listen on " + m_address + ":" + std::to_string(m_port));
        if (::listen(m_listener, 4) != 0) throw systemError("cannot listen");
        // With port 0 the kernel picks a free port at bind, and getsockname reads back the one it
        // chose.
        if (m_port == 0) {
            // Only the first time: plugging in again reuses the port found.
            socklen_t length = sizeof addr;
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &length);
            m_port = ntohs(addr.sin_port);
        }
    } catch (...) {
        if (m_listener >= 0) ::close(m_listener);
        m_listener = -1;
        throw;
    }
}

void TcpTransport::closeClient()
{
    if (m_client >= 0) ::close(m_client);
    m_client = -1;
}

// While a client is held the listener is not offered for polling, so a second host waits in the
// backlog of 4 rather than replacing the first.
int TcpTransport::arrivals() const { return m_client < 0 ? m_listener : -1; }

bool TcpTransport::accept()
{
    const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // The listener is non-blocking, so with no pending connection accept4 fails and false tells
    // the caller nothing arrived.
    if (fd < 0) return false;
    // A device answers at once; its replies must not wait for the host's
    // acknowledgement of the previous one.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m_client = fd;
    ++m_connections;
    return true;
}

TransferResult TcpTransport::read(char* buffer, std::size_t size)
{
    TransferResult result;
    // Without a client there is nothing to read: zero bytes, and not reported as closed.
    if (m_client < 0) return result;
    const ssize_t n = ::read(m_client, buffer, size);
    if (n > 0) {
        result.bytes = static_cast<std::size_t>(n);
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        closeClient();
        result.closed = true;
    }
    return result;
}

TransferResult TcpTransport::write(const char* data, std::size_t size)
{
    TransferResult result;
    // Unlike read, writing without a client reports closed, so the caller drops what it was
    // sending.
    if (m_client < 0) {
        result.closed = true;
        return result;
    }
    // MSG_NOSIGNAL turns a write to a reset peer into an EPIPE error instead of a SIGPIPE that
    // would end the process. A partial count is returned as is, for the caller to send the rest
    // later.
    const ssize_t n = ::send(m_client, data, size, MSG_NOSIGNAL);
    if (n >= 0) {
        result.bytes = static_cast<std::size_t>(n);
    } else if (errno != EAGAIN && errno != EINTR) {
        closeClient();
        result.closed = true;
    }
    return result;
}

bool TcpTransport::hangUp()
{
    closeClient();
    // TCP gives no fresh line: the device keeps its state and the listener stays open for the host
    // to reconnect.
    return false;
}

void TcpTransport::dropPeer() { closeClient(); }

void TcpTransport::unplug()
{
    closeClient();
    if (m_listener >= 0) ::close(m_listener);
    m_listener = -1;
}

bool TcpTransport::plugIn()
{
    listen();
    return false;
}

}  // namespace ndisim
