#pragma once
// A stream's link to its measurement system, the same for every stream
// family: finding, opening, initialising and closing the connection, start
// and stop, the tracking pass (one tracking command, at most one frame per
// frame the device made), and the recovery of a lost line (giving it up,
// retrying with back-off, setting the same tools up again). What differs
// between the families (where their settings live, how their tools are put
// on the system and let go) comes in through Hooks; the link never calls
// out to them holding a lock other than the connection mutex, and announces
// registry changes and frames with no lock held.
#include "LineRecovery.h"
#include "OperatingVolumeChoice.h"
#include "TrackingPass.h"

#include <Velantor/Flags.h>
#include <Velantor/TrackingStream.h>

#include <ThreadSafeInstruments.h>

#include <ndi/protocol.h>

#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Velantor {

class TrackingFrameDecoder;
class TrackingInstrumentFiducialsData;

// What sets one family's link apart from another's.
struct DeviceLinkTraits {
    bool serial = false;
    // The pass grid's period.
    std::int64_t passPeriodNs = 5'000'000;
    // The reply options of the binary tracking command.
    int binaryReplyOptions = 0;
    // The frame period of the slowest system of the family: while no tool on
    // the system reports a frame number, frames cannot be told apart, and at
    // most one is delivered per this period (no frame twice, at the cost of
    // skipping some on a faster system).
    std::int64_t slowestFramePeriodNs = 50'000'000;
    // Wired tools announce themselves: an open that finds none is of no use.
    // Optical systems are given the placeholder tool when none of theirs is
    // on the system, so that they report stray markers.
    bool wiredTools = false;
    // How a failed open is introduced in the log.
    const char* openErrorText = "";
    NdiErrorCallback errorCallback = nullptr;
};

// The steps a family does its own way. Called on the link's threads with the
// connection mutex held where the name ends in Locked.
struct DeviceLinkHooks {
    std::function<std::string()> deviceSetting;
    // A device or camera found by detection becomes the setting.
    std::function<void(const std::string&)> storeDetectedDevice;
    std::function<int()> networkPort;
    std::function<int()> lineSpeedIndex;
    std::function<bool()> binaryQueryMode;
    // At open, after INIT and the volume: the family's tools on the system.
    std::function<Flags<InstrumentModification>()> setUpToolsLocked;
    // After a reconnect: the same tools on the new connection, each with its
    // new port handle (-1 where it could not be put back).
    std::function<Flags<InstrumentModification>()> reattachToolsLocked;
    // After close, with no lock held: what the family keeps of its tools.
    std::function<Flags<InstrumentModification>()> releaseTools;
};

template <class Tool>
class DeviceLink {
public:
    using Registry = ThreadSafeInstruments<Tool>;

    DeviceLink(TrackingStream& stream, Registry& registry, DeviceLinkTraits traits,
               DeviceLinkHooks hooks);
    ~DeviceLink();
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // The stream's hooks.
    bool open();
    bool close();
    bool start();
    bool stop();
    Stream::WorkResult work();
    void cancelPendingReplies();
    // For the stream's destructor, once the host has had its chance to close:
    // no retry may outlive the stream, nor the line.
    void release();

    void setAutoReconnect(bool on) { m_autoReconnect = on; }
    bool autoReconnect() const { return m_autoReconnect; }
    bool reconnecting() const { return m_line.reconnecting; }

    OperatingVolumeChoice& volumes() { return m_volumes; }
    const OperatingVolumeChoice& volumes() const { return m_volumes; }

    // For the hooks, which run with the connection mutex held.
    NdiConnection* connectionLocked() const { return m_connection; }

    // Whether the reply just received holds a frame the device made since the
    // last one delivered (connection mutex held).
    bool newFrameAvailable(bool binary);

private:
    bool openLocked(Flags<InstrumentModification>& flags);
    std::optional<std::string> findDeviceLocked();
    NdiConnection* openConnection(const std::string& device);
    void initializeConnectionLocked(const std::string& device, bool binary);
    bool initializeDeviceLocked();
    bool setLineSpeedLocked();
    Flags<InstrumentModification> setUpToolsLocked(
        const std::function<Flags<InstrumentModification>()>& steps);
    void setConnection(NdiConnection* connection);
    // Closes the line; `polite` first leaves a serial system at the speed it
    // starts at, for whoever opens it next.
    void closeConnectionLocked(bool polite);
    void shortenTrackingTimeoutLocked();
    void restoreSetupTimeoutLocked();

    std::unique_ptr<TrackingInstrumentFiducialsData> receiveFrame(bool& lineLost);
    void updateInstrumentsLocked(const TrackingFrameDecoder& decoder, std::uint64_t timestamp,
                                 TrackingInstrumentFiducialsData& fiducials);
    bool unnumberedFrameDue();

    bool trackingReplyFailedLocked();
    void beginRecovery();
    void abandonRecovery();
    bool attemptReconnect();
    bool reconnectLocked(Flags<InstrumentModification>& flags);
    NdiConnection* reopenSerialLocked(std::string& device);
    NdiConnection* reopenNetworkLocked(std::string& device);
    std::vector<std::string> switchedOffByUser();

    TrackingStream& m_stream;
    Registry& m_registry;
    const DeviceLinkTraits m_traits;
    const DeviceLinkHooks m_hooks;
    std::atomic<bool> m_autoReconnect{true};
    // The line is back, and the stream is saying so: passes wait for that.
    std::atomic<bool> m_announcingReturn{false};
    OperatingVolumeChoice m_volumes;

    // Everything below belongs to the connection and is used under
    // m_connectionMutex.
    mutable std::mutex m_connectionMutex;
    // Written under m_connectionPointerMutex as well, so that cancelling a
    // pending reply (which must not wait for the connection) can read it
    // under that small lock alone.
    NdiConnection* m_connection = nullptr;
    std::mutex m_connectionPointerMutex;
    // The query mode of the current connection, fixed when it opened: a
    // reply must be read the way it was asked for.
    bool m_binaryConnection = true;
    int m_placeholderHandle = -1;
    std::uint64_t m_lastFrame = 0;
    // Frames without a number: when the last one went out, and whether the
    // user was told that frames cannot be told apart on this connection.
    std::int64_t m_lastUnnumberedNs = 0;
    bool m_unnumberedWarned = false;
    // Port handles of the tools the system itself reported disabled or left
    // out: read again in every pass, unlike a tool the host or the user
    // switched off, which stays as they left it.
    std::bitset<256> m_disabledBySystem;
    // The pass's own: its schedule, and the marker count of the last frame,
    // for which the next frame's lists are made at once rather than grown
    // marker by marker.
    PassGrid m_passGrid;
    std::size_t m_lastFiducialCount = 0;

    LineRecovery m_line;
};

}  // namespace Velantor
