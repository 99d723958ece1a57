// ndi-workbench run as a child process of the kit, with its output collected
// and a limit to its run.
#pragma once

#include "child_process.h"
#include "qt_process.h"
#include "wait_until.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace workbenchtest {

using testkit::Outcome;

// Environment changes as in testkit::ChildOptions.
using Environment = std::vector<std::string>;

inline Environment offscreenEnvironment() { return {"QT_QPA_PLATFORM=offscreen"}; }

class WorkbenchProcess {
public:
    WorkbenchProcess(const QStringList& arguments,
                     const Environment& environment = offscreenEnvironment())
        : m_process(testkit::commandLine(QStringLiteral(NDI_WORKBENCH), arguments),
                    testkit::ChildOptions{environment, -1, false})
    {
    }

    void terminate() { m_process.signal(SIGTERM); }
    void signal(int number) const { m_process.signal(number); }

    // Waits until stderr holds `text` or `limitMs` passes; false then, or when
    // the program ended first.
    bool waitForError(const std::string& text, int limitMs)
    {
        bool said = false;
        testkit::waitUntil(
            [&] {
                const bool running = m_process.running();
                said = m_process.err().find(text) != std::string::npos;
                return said || !running;
            },
            std::chrono::milliseconds(limitMs), std::chrono::milliseconds(10));
        return said;
    }

    // Waits until it ends or `limitMs` passes (then kills it).
    Outcome wait(int limitMs) { return m_process.wait(std::chrono::milliseconds(limitMs)); }

private:
    testkit::ChildProcess m_process;
};

inline Outcome runWorkbench(const QStringList& arguments,
                            const Environment& environment = offscreenEnvironment())
{
    WorkbenchProcess p(arguments, environment);
    return p.wait(60000);
}

}  // namespace workbenchtest
