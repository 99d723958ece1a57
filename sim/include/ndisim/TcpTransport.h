#pragma once
// A network device: a TCP listener that serves one client at a time.
#include <ndisim/Transport.h>

#include <string>

namespace ndisim {

class TcpTransport final : public Transport {
public:
    // Listens on address:port (IPv4; port 0: any free port, which is kept
    // for plugging in again). Throws std::runtime_error.
    TcpTransport(std::string address, int port);
    ~TcpTransport() override;
    TcpTransport(const TcpTransport&) = delete;
    TcpTransport& operator=(const TcpTransport&) = delete;

    const std::string& address() const { return m_address; }
    int port() const { return m_port; }

    int connection() const override { return m_client; }
    int arrivals() const override;
    int breaks() const override { return -1; }
    bool accept() override;
    bool takeBreak() override { return false; }
    TransferResult read(char* buffer, std::size_t size) override;
    TransferResult write(const char* data, std::size_t size) override;
    std::optional<LineSettings> hostLine() const override { return std::nullopt; }
    std::string terminal() const override { return {}; }
    std::uint64_t connections() const override { return m_connections; }
    bool hangUp() override;
    void dropPeer() override;
    void unplug() override;
    bool plugIn() override;

private:
    void listen();
    void closeClient();

    std::string m_address;
    int m_port = 0;
    int m_listener = -1;
    int m_client = -1;
    std::uint64_t m_connections = 0;
};

}  // namespace ndisim
