#pragma once
// Tool set-up on an optical system: optical tools have no wire and announce
// nothing, so each registered tool gets a fresh port handle, its ROM, and is
// initialised and enabled. Without any tool of its own the system is given a
// placeholder tool so that it still reports the stray markers.
#include "NDIInstrumentRegistry.h"

#include <Velantor/Flags.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <ndi/connection.h>

namespace Velantor {

class OpticalToolLoader {
public:
    OpticalToolLoader(NdiConnection* connection, NDIInstrumentRegistry& registry);

    // Frees the handles a previous session left behind.
    static void freeStaleHandles(NdiConnection* connection);
    // Loads every registered tool in list order, adding an instrument for each
    // whose ROM was uploaded; returns the registry's changes, not yet announced.
    Flags<InstrumentModification> loadTargets(const std::vector<NDITrackingInstrumentInfo>& targets,
                                              const TargetHandleStore& storeHandle);
    // Loads the placeholder tool (not added to the registry) and returns its
    // port handle, or -1 when it could not be loaded and enabled.
    static int loadPlaceholder(NdiConnection* connection);

    // Puts one registered tool on the system again (a fresh handle, its ROM,
    // enabled) for an instrument the registry already has: its new port
    // handle, or -1 with the failure logged. held are the handles of the
    // tools put back before it.
    static int reload(NdiConnection* connection, const NDITrackingInstrumentInfo& entry,
                      const std::vector<int>& held);

    // Uploads a tool's ROM to handle, filling in the part number it carries;
    // 0 on success.
    using Upload = std::function<int(int handle, int& partNumber)>;
    enum class SetUpStep { Done, Handle, Upload, Enable };
    struct SetUpResult {
        int handle = -1;                     // the tool's handle once it is Done
        SetUpStep failed = SetUpStep::Done;  // the step it could not get past
        int error = 0;                       // the system's error for that step
    };
    // Puts one tool on the system: a fresh handle, its ROM, initialised and
    // enabled, the same for every optical tool, marker and placeholder. A
    // step whose reply did not come in time may still have been done, so it
    // is no verdict: what the tool holds is given back and its whole set-up
    // is tried once more. A refusal by the system stays final. what names
    // the tool in the log ("tool X", "marker X"); held are the handles the
    // stream's other tools hold; partNumber starts each attempt at the value
    // it has on entry.
    static SetUpResult setUp(NdiConnection* connection, const std::string& what,
                             const Upload& upload, int& partNumber, const std::vector<int>& held);

    // Gives back a handle requested for a tool that could not be loaded or
    // enabled: the system has only so many, and a kept one is never used.
    static void release(NdiConnection* connection, int handle);
    // Frees the handles the system has allocated that carry no tool and that
    // none of held is: a handle request whose reply did not come may have
    // allocated one that nobody will ever use.
    static void freeUnclaimedHandles(NdiConnection* connection, const std::vector<int>& held);

    // The placeholder's part number: a tool's ROM that carries it is loaded
    // all the same, with a warning.
    static constexpr int kReservedPartNumber = 999999999;
    static void warnIfReserved(int partNumber);

private:
    // Initialises the tool loaded on handle and enables it for dynamic
    // tracking: nullptr when it is, else the command that failed.
    static const char* enable(NdiConnection* connection, int handle);

    Flags<InstrumentModification> loadTarget(NDITrackingInstrumentInfo entry, std::size_t index,
                                             const TargetHandleStore& storeHandle);

    NdiConnection* m_connection;
    NDIInstrumentRegistry& m_registry;
    std::vector<int> m_held;  // the handles of the tools loaded so far
};

}  // namespace Velantor
