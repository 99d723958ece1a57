/*
 * Puts optical tools on an NDI system through one setUp sequence: a port-handle request (PHRQ),
 * the ROM upload, then PINIT and PENA. loadTargets runs this sequence on the loader's connection
 * for each registered tool. It stores each handle and creates an instrument for every tool whose
 * ROM was uploaded. reload and loadPlaceholder run the same sequence on a connection they are
 * given. m_held collects the enabled handles, so that after a timed-out PHRQ only handles that no
 * loaded tool owns are freed. A timeout retries the whole set-up once; any other error is final.
 */
#include "OpticalToolLoader.h"

#include "NDIReplyOptions.h"
#include "NDIStreamLog.h"
#include "NDIUtils.h"
#include "RomUpload.h"

#include <ndi/protocol.h>

#include <algorithm>
#include <memory>
#include <string>

namespace Velantor {

namespace {

using NDIStreamLog::log;

constexpr const char* kPlaceholderTool = ":/tools/dummy_tool.rom";

void logUploadFailure(const NDITrackingInstrumentInfo& entry)
{
    log(Log::Error, [&] {
        return "ROM file for " + entry.name + " could not be uploaded from " + entry.romPath;
    });
}

}  // namespace

OpticalToolLoader::OpticalToolLoader(NdiConnection* connection, NDIInstrumentRegistry& registry)
    : m_connection(connection), m_registry(registry)
{
}

void OpticalToolLoader::freeStaleHandles(NdiConnection* connection)
{
    // A failed PHSR reply frees nothing. All handle numbers are read from the reply before the
    // first PHF is sent.
    ndiCommand(connection, "PHSR:%02X", NDIReplyOptions::kPortHandlesToFree);
    const int stale =
        ndiGetError(connection) == NDI_OKAY ? ndiGetPHSRNumberOfHandles(connection) : 0;
    std::vector<int> staleHandles;
    for (int i = 0; i < stale; ++i) staleHandles.push_back(ndiGetPHSRHandle(connection, i));
    for (int handle : staleHandles) ndiCommand(connection, "PHF:%02X", handle);
}

Flags<InstrumentModification> OpticalToolLoader::loadTargets(
    const std::vector<NDITrackingInstrumentInfo>& targets, const TargetHandleStore& storeHandle)
{
    Flags<InstrumentModification> flags;
    for (std::size_t k = 0; k < targets.size(); ++k)
        flags |= loadTarget(targets[k], k, storeHandle);
    return flags;
}

// entry is a copy: its portHandle is set before it goes to the registry, and the caller's list is
// left as it was.
Flags<InstrumentModification> OpticalToolLoader::loadTarget(NDITrackingInstrumentInfo entry,
                                                            std::size_t index,
                                                            const TargetHandleStore& storeHandle)
{
    // Starts at the reserved number, which setUp restores before each attempt; it stays at that
    // number unless the upload fills in another one.
    int partNumber = kReservedPartNumber;
    const SetUpResult result = setUp(
        m_connection, "tool " + entry.name,
        [&](int handle, int& part) { return uploadRom(m_connection, handle, entry.romPath, part); },
        partNumber, m_held);
    // Called for every target, failed ones too, at the target's index in the list. The handle is
    // -1 unless set-up reached Done, so failed and not-enabled tools both get -1.
    storeHandle(index, result.handle);
    // Only a Handle or Upload failure leaves the tool without an instrument; an Enable failure
    // falls through.
    if (result.failed == SetUpStep::Handle || result.failed == SetUpStep::Upload) {
        logUploadFailure(entry);
        return {};
    }
    // A ROM without a part number is named after the reserved one.
    warnIfReserved(partNumber);

    // A tool the system would not enable is not tracked, at open as after a
    // reconnect: it keeps its instrument, inactive and without a handle, so
    // that no frame number or pose is ever read for it.
    const bool enabled = result.failed == SetUpStep::Done;
    // setUp has already released the handle of a tool that was not enabled, so only enabled
    // handles join m_held.
    if (!enabled)
        log(Log::Error, [&] { return "Tool " + entry.name + " could not be enabled"; });
    else
        m_held.push_back(result.handle);
    entry.portHandle = result.handle;
    // For a part number of 8700339 the ID is "ndi-polaris-8700339". The registry's changes are
    // returned to loadTargets, which merges them over all targets.
    return m_registry.create(
        TrackerID("ndi-polaris-" + std::to_string(partNumber), std::string(), entry.name),
        std::make_unique<NDITrackingInstrumentInfo>(entry), enabled);
}

// Unlike loadTarget, this adds nothing to the registry or to m_held, and it gives no
// reserved-number warning. It returns -1 unless set-up reached Done.
int OpticalToolLoader::reload(NdiConnection* connection, const NDITrackingInstrumentInfo& entry,
                              const std::vector<int>& held)
{
    int partNumber = kReservedPartNumber;
    const SetUpResult result = setUp(
        connection, "tool " + entry.name,
        [&](int handle, int& part) { return uploadRom(connection, handle, entry.romPath, part); },
        partNumber, held);
    if (result.failed == SetUpStep::Handle || result.failed == SetUpStep::Upload)
        logUploadFailure(entry);
    else if (result.failed == SetUpStep::Enable)
        log(Log::Error, [&] { return "Tool " + entry.name + " could not be enabled"; });
    return result.handle;
}

int OpticalToolLoader::loadPlaceholder(NdiConnection* connection)
{
    // Loaded only when no tool of the stream's own is on the system.
    int partNumber = 0;
    // held is empty, so after a PHRQ timeout every allocated handle without a tool is freed.
    const SetUpResult result = setUp(connection, "placeholder",
                                     [&](int handle, int& part) {
                                         const int rc =
                                             uploadRom(connection, handle, kPlaceholderTool, part);
                                         // A successful upload still fails here unless the ROM's
                                         // part number is the reserved one. For example, part 123,
                                         // or a part left at its starting value 0, gives -1, so
                                         // set-up stops at Upload and the handle is released. A
                                         // failed upload passes its own code through.
                                         return rc == 0 && part != kReservedPartNumber ? -1 : rc;
                                     },
                                     partNumber, {});
    // An Enable failure also gives -1 here.
    if (result.failed == SetUpStep::Done) return result.handle;
    NDIStreamLog::text(Log::Error, "Querying raw fiducials not possible");
    return -1;
}

OpticalToolLoader::SetUpResult OpticalToolLoader::setUp(NdiConnection* connection,
                                                        const std::string& what,
                                                        const Upload& upload, int& partNumber,
                                                        const std::vector<int>& held)
{
    // Each attempt starts from the caller's value, so a number filled in by a failed attempt does
    // not carry over.
    const int startPartNumber = partNumber;
    SetUpResult result;
    for (int attempt = 0; attempt < 2; ++attempt) {
        partNumber = startPartNumber;
        result = SetUpResult();
        const char* unanswered = nullptr;
        const int handle = NDIUtils::requestNewPortHandle(connection);
        // When PHRQ failed, the returned handle is not used.
        if (ndiGetError(connection) != NDI_OKAY) {
            result.failed = SetUpStep::Handle;
            result.error = ndiGetError(connection);
            // The system may have allocated the handle whose number was in
            // the reply that did not come.
            if (result.error == NDI_ERR_TIMEOUT) {
                freeUnclaimedHandles(connection, held);
                unanswered = "PHRQ";
            }
        } else if (upload(handle, partNumber) != 0) {
            result.failed = SetUpStep::Upload;
            // The error is read before release, because its PHF command sets the connection's
            // error anew.
            result.error = ndiGetError(connection);
            release(connection, handle);
            if (result.error == NDI_ERR_TIMEOUT) unanswered = "PVWR";
        } else if (const char* notDone = enable(connection, handle)) {
            result.failed = SetUpStep::Enable;
            result.error = ndiGetError(connection);
            release(connection, handle);
            if (result.error == NDI_ERR_TIMEOUT) unanswered = notDone;
        } else {
            result.handle = handle;
            return result;
        }
        // Trace: a PVWR timeout on attempt 0 logs a warning and tries again; any failure on
        // attempt 1, or a refusal on attempt 0, is returned as it is.
        if (unanswered == nullptr || attempt > 0) return result;
        log(Log::Warning, [&] {
            return std::string("No reply in time to ") + unanswered + " for " + what +
                   ": setting it up once more";
        });
    }
    return result;
}

const char* OpticalToolLoader::enable(NdiConnection* connection, int handle)
{
    // PINIT must succeed before PENA is sent. The name of the failed command is returned for the
    // retry warning.
    ndiCommand(connection, "PINIT:%02X", handle);
    if (ndiGetError(connection) != NDI_OKAY) return "PINIT";
    ndiCommand(connection, "PENA:%02X%c", handle, 'D');
    return ndiGetError(connection) == NDI_OKAY ? nullptr : "PENA";
}

void OpticalToolLoader::release(NdiConnection* connection, int handle)
{
    ndiCommand(connection, "PHF:%02X", handle);
}

void OpticalToolLoader::freeUnclaimedHandles(NdiConnection* connection,
                                             const std::vector<int>& held)
{
    // Every handle is listed so that a handle allocated by an unanswered PHRQ is seen too.
    ndiCommand(connection, "PHSR:%02X", NDIReplyOptions::kAllPortHandles);
    if (ndiGetError(connection) != NDI_OKAY) return;
    constexpr int kOccupied = 0x01;
    std::vector<int> unclaimed;
    const int n = ndiGetPHSRNumberOfHandles(connection);
    for (int i = 0; i < n; ++i) {
        const int handle = ndiGetPHSRHandle(connection, i);
        // Negative handles and handles with the occupied bit set are skipped. The rest are
        // collected first and released only after the loop, once the reply has been read.
        if (handle < 0 || (ndiGetPHSRInformation(connection, i) & kOccupied) != 0) continue;
        if (std::find(held.begin(), held.end(), handle) == held.end()) unclaimed.push_back(handle);
    }
    for (int handle : unclaimed) release(connection, handle);
}

void OpticalToolLoader::warnIfReserved(int partNumber)
{
    // Only the exact reserved value warns.
    if (partNumber != kReservedPartNumber) return;
    log(Log::Warning, [&] {
        return "The part number " + std::to_string(kReservedPartNumber) +
               " is reserved for internal purposes. Consider using another part number.";
    });
}

}  // namespace Velantor
