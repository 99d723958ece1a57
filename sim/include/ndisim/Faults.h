#pragma once
// Faults the simulated device can be told to commit, from its scenario, from
// the ndi-sim command line or while it runs (Simulator::setFaults). A count of
// 0 switches a fault off. Replies are counted from 1 across all commands.
#include <string>
#include <string_view>
#include <vector>

namespace ndisim {

// What error-all and refuse answer when no code is named: "invalid in this mode", the
// reply of a system that is up but will not serve.
constexpr int kDefaultErrorAllCode = 0x0C;

// How long late holds a reply back when no time is named: longer than any
// reply time-out a host sets while tracking, shorter than its set-up one.
constexpr int kDefaultLateMs = 500;

// A fault of one command, chosen by its name, carried out by the device
// logic. Each kind of fault is a field of its own, so that one command may
// carry several.
struct CommandFault {
    std::string command;  // the command's name as sent: PENA, BX, ...
    int refuseCode = 0;   // refused with this ERROR code and not carried out; 0: not refused
    int lateMs = 0;       // the next reply to it is held back this long, once; 0: on time

    bool operator==(const CommandFault& other) const;
};

struct Faults {
    int corruptCrcEvery = 0;        // every Nth reply carries a wrong CRC
    int dropEvery = 0;              // every Nth reply is never sent
    int delayMs = 0;                // replies are held back this long ...
    int delayEvery = 1;             // ... every Nth of them
    int splitBytes = 0;             // replies go out in pieces of this many bytes ...
    int splitPauseMs = 0;           // ... with this pause between pieces
    int garbageEvery = 0;           // every Nth reply is preceded by garbage bytes
    int disconnectAfterFrames = 0;  // after N tracking replies the link goes down
    bool ignoreComm = false;        // COMM is acknowledged but the device keeps its line settings
    int errorAllCode = 0;           // every command is refused with this ERROR code, undone
    bool silent = false;            // commands are swallowed unanswered, on every connection
    std::vector<CommandFault> commands;  // at most one entry per command name

    bool operator==(const Faults& other) const;
};

// Parses one "--fault" item of ndi-sim and applies it to `faults`:
//   corrupt-crc=N, drop=N, delay=MS[/N], split=BYTES/MS, garbage=N,
//   disconnect=FRAMES, ignore-comm, error-all[=CODE], refuse=COMMAND[:CODE],
//   late=COMMAND[:MS], silent, none.
// Returns an empty string on success, else what was wrong.
std::string applyFaultItem(const std::string& item, Faults& faults);

// The fault set for the command called `name` in a list of them, if any.
const CommandFault* commandFault(const std::vector<CommandFault>& faults, std::string_view name);

// A short human-readable summary (for the command's start-up banner).
std::string describeFaults(const Faults& faults);

}  // namespace ndisim
