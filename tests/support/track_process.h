#pragma once
// ndi-track, the program several areas test, as a child process of the kit.
// The test's target names the program it runs with NDI_TRACK.
#include "child_process.h"

#include <stdexcept>
#include <string>
#include <vector>

#ifndef NDI_TRACK
#error "a test that runs ndi-track defines NDI_TRACK, the program's path"
#endif

namespace testkit {

inline std::vector<std::string> ndiTrackCommand(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{NDI_TRACK};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// ndi-track whose stdout the test chooses (a pipe, /dev/full, a file) and
// whose end it can time; environment changes as in ChildOptions.
class TrackProcess : public ChildProcess {
public:
    TrackProcess(const std::vector<std::string>& arguments, int stdoutFd,
                 const std::vector<std::string>& environment = {})
        : ChildProcess(ndiTrackCommand(arguments), ChildOptions{environment, stdoutFd, false})
    {
        if (!started()) throw std::runtime_error("cannot start " NDI_TRACK);
    }
};

}  // namespace testkit
