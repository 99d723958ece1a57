// An X server of the test's own for the runs that need a real screen.
#pragma once

#include "child_process.h"
#include "wait_until.h"

#include <QStandardPaths>
#include <QString>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace workbenchtest {

// Xvfb on the first free display, which it names itself (-displayfd), so that
// runs side by side never take each other's.
class XServer {
public:
    XServer()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty()) return;
        m_process = std::make_unique<testkit::ChildProcess>(
            std::vector<std::string>{program.toStdString(), "-displayfd", "1", "-screen", "0",
                                     "1400x900x24", "-nolisten", "tcp"});
        if (!m_process->started()) return;
        std::string number;
        testkit::waitUntil(
            [&] {
                const bool running = m_process->running();
                number = m_process->out();
                return number.find('\n') != std::string::npos || !running;
            },
            std::chrono::seconds(20), std::chrono::milliseconds(10));
        const QString trimmed = QString::fromStdString(number).trimmed();
        if (number.find('\n') == std::string::npos || trimmed.isEmpty()) return;
        m_display = QStringLiteral(":") + trimmed;
    }
    ~XServer()
    {
        if (!m_process) return;
        m_process->signal(SIGTERM);
        m_process->wait(std::chrono::seconds(5));
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    static bool available()
    {
        return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
    }
    // ":N", or empty when the server did not start.
    const QString& display() const { return m_display; }

    // The environment changes that put a program on this server's screen.
    std::vector<std::string> environment() const
    {
        return {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + m_display.toStdString(), "WAYLAND_DISPLAY"};
    }

private:
    std::unique_ptr<testkit::ChildProcess> m_process;
    QString m_display;
};

}  // namespace workbenchtest
