/*
 * Turns Qt program names and argument lists into the std::string command lines of child_process.h
 * and passes them on to the kit's runProcess with the same options and limit, so the child is
 * started, waited for and recorded as it is for every other caller.
 */
#pragma once
// The kit's process runner for tests that hold their command lines as Qt
// strings.
#include "child_process.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace testkit {

inline std::vector<std::string> stdStrings(const QStringList& strings)
{
    std::vector<std::string> result;
    for (const QString& s : strings) result.push_back(s.toStdString());
    return result;
}

// The program goes in front of the converted arguments because ChildProcess takes arguments[0] as
// the program to run.
inline std::vector<std::string> commandLine(const QString& program, const QStringList& arguments)
{
    std::vector<std::string> command = stdStrings(arguments);
    command.insert(command.begin(), program.toStdString());
    return command;
}

inline Outcome runProcess(const QString& program, const QStringList& arguments,
                          const ChildOptions& options = {},
                          std::chrono::steady_clock::duration limit = kRunLimit)
{
    return runProcess(commandLine(program, arguments), options, limit);
}

#ifdef NDI_TRACK
inline Outcome ndiTrack(const QStringList& arguments)
{
    return runProcess(QStringLiteral(NDI_TRACK), arguments);
}
#endif

}  // namespace testkit
