#pragma once
// The exit codes every program of the project gives the same meaning; each
// program adds its own above them (ndi-track's in its ExitCode.h).
namespace tools_common {

enum CommonExitCode : int {
    kSuccess = 0,
    kFailed = 1,      // what the program is for could not be done
    kUsageError = 2,  // bad command line
};

// A program ended by a stop signal it took itself, as a shell reports one
// killed by it.
constexpr int exitCodeForSignal(int signal) { return 128 + signal; }

}  // namespace tools_common
