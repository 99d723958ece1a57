#pragma once
// A serial line: the device holds the master of a pseudo-terminal whose
// slave the host opens like a serial port, with a break channel of its own
// (breaks reach the device through the break notifier in the host's process).
#include <ndisim/Transport.h>

#include <memory>
#include <string>

namespace ndisim {

class BreakChannel;
class PseudoTerminal;

class PtyTransport final : public Transport {
public:
    // A fresh terminal at 9600 baud, 8N1; `link`, when not empty, is a
    // symbolic link made to it and moved to every fresh terminal (an existing
    // symbolic link there is replaced, anything else is refused). Throws
    // std::runtime_error.
    explicit PtyTransport(std::string link = {});
    // Hangs up and removes the link.
    ~PtyTransport() override;
    PtyTransport(const PtyTransport&) = delete;
    PtyTransport& operator=(const PtyTransport&) = delete;

    const std::string& link() const { return m_link; }

    int connection() const override;
    int arrivals() const override { return -1; }
    int breaks() const override;
    bool accept() override { return false; }
    bool takeBreak() override;
    TransferResult read(char* buffer, std::size_t size) override;
    TransferResult write(const char* data, std::size_t size) override;
    std::optional<LineSettings> hostLine() const override;
    std::string terminal() const override;
    std::uint64_t connections() const override { return m_connections; }
    bool hangUp() override;
    void dropPeer() override {}
    void unplug() override;
    bool plugIn() override;

private:
    void openLine();
    void closeLine();
    std::string makeLink();

    std::string m_link;
    std::unique_ptr<PseudoTerminal> m_terminal;
    std::unique_ptr<BreakChannel> m_breaks;
    std::uint64_t m_connections = 0;
};

}  // namespace ndisim
