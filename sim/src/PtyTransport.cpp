#include <ndisim/PtyTransport.h>

#include "BreakChannel.h"
#include "PseudoTerminal.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ndisim {

PtyTransport::PtyTransport(std::string link) : m_link(std::move(link))
{
    openLine();
    const std::string problem = makeLink();
    if (!problem.empty()) {
        m_link.clear();  // not ours: must not be removed at the end
        closeLine();
        throw std::runtime_error(problem);
    }
    ++m_connections;
}

PtyTransport::~PtyTransport()
{
    closeLine();
    if (!m_link.empty()) ::unlink(m_link.c_str());
}

void PtyTransport::openLine()
{
    // A terminal number is free again once its last user closed it, and a
    // device that died may not have closed its channel first; such a number
    // is skipped while the terminals tried are held, so that each try gets
    // another one.
    std::vector<std::unique_ptr<PseudoTerminal>> skipped;
    for (;;) {
        auto terminal = std::make_unique<PseudoTerminal>();
        try {
            m_breaks = std::make_unique<BreakChannel>(terminal->slaveDevice());
            m_terminal = std::move(terminal);
            return;
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::address_in_use || skipped.size() >= 8)
                throw std::runtime_error(e.what());
            skipped.push_back(std::move(terminal));
        }
    }
}

void PtyTransport::closeLine()
{
    // The channel first: the terminal's number may go to another device as
    // soon as the terminal is closed.
    m_breaks.reset();
    m_terminal.reset();
}

// Points the link at the current terminal. Returns what went wrong, if
// anything; a path that is not a symbolic link is never replaced.
std::string PtyTransport::makeLink()
{
    if (m_link.empty()) return {};
    struct stat st {};
    if (::lstat(m_link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
        return "refusing to replace " + m_link + ": it is not a symbolic link";
    // Made aside and renamed over the old one: a host that opens the link
    // meanwhile finds the old terminal or the new one, never nothing.
    const std::string fresh = m_link + ".new";
    ::unlink(fresh.c_str());
    if (::symlink(m_terminal->slaveName().c_str(), fresh.c_str()) != 0 ||
        ::rename(fresh.c_str(), m_link.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(fresh.c_str());
        return "cannot make the link " + m_link + ": " + why;
    }
    return {};
}

int PtyTransport::connection() const { return m_terminal ? m_terminal->master() : -1; }

int PtyTransport::breaks() const { return m_breaks ? m_breaks->fd() : -1; }

bool PtyTransport::takeBreak() { return m_breaks && m_breaks->take(); }

TransferResult PtyTransport::read(char* buffer, std::size_t size)
{
    TransferResult result;
    if (!m_terminal) return result;
    const ssize_t n = ::read(m_terminal->master(), buffer, size);
    if (n > 0) {
        result.bytes = static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EIO) {
        // Nobody holds the slave side: the master stays readable; do not spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return result;
}

TransferResult PtyTransport::write(const char* data, std::size_t size)
{
    TransferResult result;
    result.bytes = size;  // a line with nobody at its end loses them as a wire does
    if (!m_terminal) return result;
    const ssize_t n = ::write(m_terminal->master(), data, size);
    if (n >= 0) {
        result.bytes = static_cast<std::size_t>(n);
    } else if (errno == EAGAIN || errno == EINTR) {
        result.bytes = 0;
    }
    return result;
}

std::optional<LineSettings> PtyTransport::hostLine() const
{
    if (m_terminal) return m_terminal->hostSettings();
    LineSettings none;
    none.baud = 0;
    return none;
}

std::string PtyTransport::terminal() const
{
    return m_terminal ? m_terminal->slaveName() : std::string();
}

bool PtyTransport::hangUp()
{
    closeLine();
    try {
        openLine();
        // The link first: a host told of the new terminal may open the link
        // at once. A link that cannot be moved leaves the host to find the
        // terminal by its name.
        (void)makeLink();
    } catch (const std::exception&) {
        closeLine();
        return false;
    }
    ++m_connections;
    return true;
}

void PtyTransport::unplug()
{
    closeLine();
    if (!m_link.empty()) ::unlink(m_link.c_str());
}

bool PtyTransport::plugIn()
{
    openLine();
    const std::string problem = makeLink();
    if (!problem.empty()) {
        closeLine();
        throw std::runtime_error(problem);
    }
    ++m_connections;
    return true;
}

}  // namespace ndisim
