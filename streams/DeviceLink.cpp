#include "DeviceLink.h"

#include "DeviceInitialization.h"
#include "HardwareDeviceSetting.h"
#include "NDIAccessorResults.h"
#include "NDIPolarisTrackingStream.h"
#include "NDIStreamLog.h"
#include "NDITrackingInstrumentInfo.h"
#include "NetworkCameraAddress.h"
#include "OpticalToolLoader.h"
#include "TrackingFrameDecoder.h"

#include <Velantor/StreamUtils.h>
#include <Velantor/TrackingInstrumentFiducialsData.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace Velantor {

namespace {

using NDIStreamLog::log;
using NDIStreamLog::text;

}  // namespace

template <class Tool>
DeviceLink<Tool>::DeviceLink(TrackingStream& stream, Registry& registry, DeviceLinkTraits traits,
                             DeviceLinkHooks hooks)
    : m_stream(stream),
      m_registry(registry),
      m_traits(traits),
      m_hooks(std::move(hooks)),
      m_passGrid(traits.passPeriodNs)
{
    m_line.runner = std::make_unique<ConnectionRecovery>([this] { return attemptReconnect(); });
}

template <class Tool>
DeviceLink<Tool>::~DeviceLink()
{
    release();
}

template <class Tool>
void DeviceLink<Tool>::release()
{
    abandonRecovery();
    std::lock_guard<std::mutex> lock(m_connectionMutex);
    closeConnectionLocked(false);
}

// ------------------------------------------------------------- connection

template <class Tool>
bool DeviceLink<Tool>::open()
{
    std::unique_lock<std::mutex> lock(m_connectionMutex);
    // The setting is overwritten with the device found; a lost line is looked
    // for the same way again.
    const bool autoDetect = HardwareDeviceSetting::isAutoDetect(m_hooks.deviceSetting());
    Flags<InstrumentModification> flags;
    bool opened = false;
    try {
        opened = openLocked(flags);
    } catch (const std::exception& e) {
        const std::string what = e.what();
        log(Log::Error, [&] { return std::string(m_traits.openErrorText) + ": " + what; });
    } catch (...) {
        log(Log::Error, [&] { return std::string(m_traits.openErrorText) + "."; });
    }
    if (opened) {
        m_line.detected = autoDetect;
        m_line.lineLost = false;
        m_line.linkLoss.restart(monotonicNs());
    }
    lock.unlock();
    m_stream.emitSignals(flags);
    return opened;
}

template <class Tool>
bool DeviceLink<Tool>::openLocked(Flags<InstrumentModification>& flags)
{
    const std::optional<std::string> device = findDeviceLocked();
    if (!device) return false;

    closeConnectionLocked(true);
    setConnection(openConnection(*device));
    if (m_connection == nullptr) {
        text(Log::Error, "Connection could not be established!");
        return false;
    }
    initializeConnectionLocked(*device, m_hooks.binaryQueryMode());
    if (!initializeDeviceLocked() || !m_volumes.query(m_connection)) return false;
    flags |= setUpToolsLocked(m_hooks.setUpToolsLocked);
    text(Log::Debug, "Full initialization complete!");

    if (m_registry.size() > 0) return true;
    if (m_traits.wiredTools) {
        text(Log::Error, "No tracking instruments available!");
        return false;
    }
    // An optical system still reports stray markers.
    text(Log::Warning, "No tracking instruments initialized!");
    return true;
}

template <class Tool>
std::optional<std::string> DeviceLink<Tool>::findDeviceLocked()
{
    const std::string setting = m_hooks.deviceSetting();
    if (!m_traits.serial) {
        const std::optional<std::string> address = networkCameraAddress(setting);
        if (address && *address != setting) m_hooks.storeDetectedDevice(*address);
        return address;
    }
    if (!HardwareDeviceSetting::isAutoDetect(setting)) {
        if (ndiSerialProbe(setting.c_str()) == NDI_OKAY) return setting;
        text(Log::Error, "Failed to probe device!");
        return std::nullopt;
    }
    text(Log::Debug, "Searching for tracking devices...");
    const std::optional<std::string> found = HardwareDeviceSetting::firstAnsweringSerialDevice();
    if (found) {
        m_hooks.storeDetectedDevice(*found);
        return found;
    }
    text(Log::Error, "No NDI tracking system found!");
    return std::nullopt;
}

template <class Tool>
NdiConnection* DeviceLink<Tool>::openConnection(const std::string& device)
{
    if (m_traits.serial) {
        log(Log::Info, [&] { return "Connecting to " + device + " as serial device..."; });
        return ndiOpenSerial(device.c_str());
    }
    const int port = m_hooks.networkPort();
    m_line.openedPort = port;
    log(Log::Info,
        [&] { return "Connecting to " + device + ":" + std::to_string(port) + " via IP..."; });
    return ndiOpenNetwork(device.c_str(), port);
}

template <class Tool>
void DeviceLink<Tool>::initializeConnectionLocked(const std::string& device, bool binary)
{
    m_binaryConnection = binary;
    m_line.openedDevice = device;
    m_line.linkName = m_traits.serial ? device : device + ":" + std::to_string(m_line.openedPort);
    // A new connection counts its frames afresh: a number equal to the last
    // one of the previous connection is still a new frame, and no number of
    // before a gap may hold back the first one after it.
    m_lastFrame = 0;
    m_lastUnnumberedNs = 0;
    m_unnumberedWarned = false;
    m_placeholderHandle = -1;
    m_disabledBySystem.reset();
    log(Log::Info, [&] {
        return "Connection established at " + device + ". Using " + (binary ? "binary" : "text") +
               " mode.";
    });
    // The callback knows the stream as the host's Data, whatever the family.
    ndiSetErrorCallback(m_connection, m_traits.errorCallback, static_cast<Data*>(&m_stream));
}

template <class Tool>
bool DeviceLink<Tool>::initializeDeviceLocked()
{
    if (!m_traits.serial) return initializeNetworkDevice(m_connection);
    return setLineSpeedLocked() && initializeDevice(m_connection);
}

template <class Tool>
bool DeviceLink<Tool>::setLineSpeedLocked()
{
    const int rate = m_hooks.lineSpeedIndex();
    log(Log::Debug, [&] { return "Setting measurement rate to " + std::to_string(rate) + "..."; });
    ndiCommand(m_connection, "COMM:%d%03d%d", rate, 0, 1);
    // A system left at a speed the host did not follow answers nothing more:
    // an open that went on would only look successful.
    if (ndiGetError(m_connection) == NDI_OKAY) return true;
    text(Log::Error, "Measurement rate could not be set!");
    // The system may have switched all the same: a break brings it back to
    // 9600 baud, where the host is and the next open expects it.
    ndiCommand(m_connection, nullptr);
    return false;
}

template <class Tool>
Flags<InstrumentModification> DeviceLink<Tool>::setUpToolsLocked(
    const std::function<Flags<InstrumentModification>()>& steps)
{
    Flags<InstrumentModification> flags = steps();
    if (m_traits.wiredTools) return flags;
    // No tool of the system's own on it: a placeholder still makes it report
    // the stray markers, and gives every reply a frame number.
    bool anyOnSystem = false;
    m_registry.modifyAll(typename Registry::SpecialFunction([&](const std::string&, Tool& tool) {
        anyOnSystem = anyOnSystem || tool.portHandle >= 0;
    }));
    if (!anyOnSystem) m_placeholderHandle = OpticalToolLoader::loadPlaceholder(m_connection);
    return flags;
}

template <class Tool>
void DeviceLink<Tool>::setConnection(NdiConnection* connection)
{
    std::lock_guard<std::mutex> lock(m_connectionPointerMutex);
    m_connection = connection;
    if (connection != nullptr && m_line.refuseNewConnections) ndiCancelReplies(connection);
}

template <class Tool>
void DeviceLink<Tool>::closeConnectionLocked(bool polite)
{
    NdiConnection* connection = m_connection;
    if (connection == nullptr) return;
    // Out of reach of a canceller before it is closed. A connection whose
    // replies were cancelled fails the COMM below at once.
    setConnection(nullptr);
    m_placeholderHandle = -1;
    if (!m_traits.serial) {
        ndiCloseNetwork(connection);
        return;
    }
    if (polite) ndiCommand(connection, "COMM:%d%03d%d", 0, 0, 0);
    ndiCloseSerial(connection);
}

template <class Tool>
void DeviceLink<Tool>::cancelPendingReplies()
{
    std::lock_guard<std::mutex> lock(m_connectionPointerMutex);
    if (m_connection != nullptr) ndiCancelReplies(m_connection);
}

template <class Tool>
bool DeviceLink<Tool>::close()
{
    abandonRecovery();
    {
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        closeConnectionLocked(true);
        m_line.lineLost = false;
    }
    m_stream.emitSignals(m_hooks.releaseTools());
    return true;
}

// ------------------------------------------------------------- start, stop

template <class Tool>
bool DeviceLink<Tool>::start()
{
    bool resume = false;
    {
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        // The reply decides nothing: a lost reply may hide a system that did
        // start, and one that did not shows in every pass through the error
        // callback.
        if (m_connection != nullptr) {
            ndiCommand(m_connection, "TSTART:");
            shortenTrackingTimeoutLocked();
        }
        m_passGrid.restart();
        m_line.linkLoss.restart(monotonicNs());
        // Stopped while the line was lost: looking for it goes on.
        resume = m_connection == nullptr && m_line.lineLost && m_autoReconnect;
        if (resume) m_line.reconnecting = true;
    }
    if (resume) beginRecovery();
    return true;
}

template <class Tool>
bool DeviceLink<Tool>::stop()
{
    abandonRecovery();
    std::lock_guard<std::mutex> lock(m_connectionMutex);
    if (m_connection == nullptr) return true;
    ndiCommand(m_connection, "TSTOP:");
    // A system that answered gets the long time-out back for what may follow
    // while it is open (tool uploads take longer than a tracking reply); one
    // that did not is not waited for that long again by close.
    if (ndiGetError(m_connection) == NDI_OKAY) restoreSetupTimeoutLocked();
    return true;
}

template <class Tool>
void DeviceLink<Tool>::shortenTrackingTimeoutLocked()
{
    // A tracking reply comes within a frame or two (the line's time for its
    // bytes is added by the library). With the line's default of seconds, a
    // device that hangs would hold every pass, and the stop and close that
    // wait for the pass, that long. A network reply already has a short one.
    constexpr int kTrackingReplyTimeoutMs = 200;
    if (m_traits.serial)
        ndiSerialTimeout(ndiGetDeviceHandle(m_connection), kTrackingReplyTimeoutMs);
}

template <class Tool>
void DeviceLink<Tool>::restoreSetupTimeoutLocked()
{
    // The serial line's own default, which opening it sets.
    constexpr int kSetupReplyTimeoutMs = 5000;
    if (m_traits.serial) ndiSerialTimeout(ndiGetDeviceHandle(m_connection), kSetupReplyTimeoutMs);
}

// ---------------------------------------------------------- tracking pass

template <class Tool>
Stream::WorkResult DeviceLink<Tool>::work()
{
    // The line is being reopened by the retries, which hold the connection
    // for a whole attempt: nothing to do here meanwhile, nor before the
    // stream has said that it is back (a frame of the new connection must
    // not come before that news).
    if (m_line.reconnecting || m_announcingReturn)
        return Stream::WorkResult(StreamUtils::systemTimeNs() + m_traits.passPeriodNs, true, true);
    bool lineLost = false;
    const Stream::WorkResult result =
        runTrackingPass(m_stream, m_passGrid, [&] { return receiveFrame(lineLost); });
    if (lineLost) beginRecovery();
    return result;
}

template <class Tool>
std::unique_ptr<TrackingInstrumentFiducialsData> DeviceLink<Tool>::receiveFrame(bool& lineLost)
{
    std::lock_guard<std::mutex> lock(m_connectionMutex);
    NdiConnection* connection = m_connection;
    if (connection == nullptr) return nullptr;

    const bool binary = m_binaryConnection;
    if (!TrackingFrameDecoder::requestFrame(connection, binary, m_traits.binaryReplyOptions)) {
        lineLost = trackingReplyFailedLocked();
        return nullptr;
    }
    m_line.linkLoss.passSucceeded(monotonicNs());
    if (!newFrameAvailable(binary)) return nullptr;

    const TrackingFrameDecoder decoder(connection, binary);
    std::unique_ptr<TrackingInstrumentFiducialsData> fiducials =
        decoder.strayMarkers(m_lastFiducialCount);
    updateInstrumentsLocked(decoder, StreamUtils::systemTimeMs(), *fiducials);
    m_lastFiducialCount = fiducials->positions.size();
    return fiducials;
}

template <class Tool>
bool DeviceLink<Tool>::newFrameAvailable(bool binary)
{
    const std::optional<std::uint64_t> reply =
        TrackingFrameDecoder(m_connection, binary)
            .replyFrameNumber(m_registry, m_placeholderHandle);
    if (!reply) return unnumberedFrameDue();
    const std::uint64_t frame = *reply;
    m_passGrid.frameMoved(static_cast<std::int64_t>(frame - m_lastFrame));
    if (frame == m_lastFrame) return false;
    m_lastFrame = frame;
    return true;
}

template <class Tool>
bool DeviceLink<Tool>::unnumberedFrameDue()
{
    if (!m_unnumberedWarned) {
        m_unnumberedWarned = true;
        log(Log::Warning, [&] {
            return "No tool on " + m_line.linkName +
                   " reports a frame number: frames cannot be told apart, and at most " +
                   std::to_string((1'000'000'000 + m_traits.slowestFramePeriodNs / 2) /
                                  m_traits.slowestFramePeriodNs) +
                   " are delivered per second";
        });
    }
    const std::int64_t now = monotonicNs();
    if (m_lastUnnumberedNs != 0 && now - m_lastUnnumberedNs < m_traits.slowestFramePeriodNs)
        return false;
    m_lastUnnumberedNs = now;
    return true;
}

template <class Tool>
void DeviceLink<Tool>::updateInstrumentsLocked(const TrackingFrameDecoder& decoder,
                                               std::uint64_t timestamp,
                                               TrackingInstrumentFiducialsData& fiducials)
{
    // One pointer fits in the callback's own storage; more would be
    // allocated on every pass.
    const struct {
        const TrackingFrameDecoder* decoder;
        std::uint64_t timestamp;
        TrackingInstrumentFiducialsData* fiducials;
        std::bitset<256>* disabledBySystem;
    } pass{&decoder, timestamp, &fiducials, &m_disabledBySystem};
    m_registry.modifyAll(typename Registry::InstrumentSpecialFunction(
        [p = &pass](const std::string&, TrackingInstrument& instrument, Tool& tool) {
            const int handle = tool.portHandle;
            // A tool that is not on the system has nothing to read.
            if (handle < 0 || static_cast<std::size_t>(handle) >= p->disabledBySystem->size())
                return;
            // One the host or the user switched off stays as they left it; one
            // the system disabled or left out is read again, and follows the
            // system.
            if (!instrument.active && !p->disabledBySystem->test(static_cast<std::size_t>(handle)))
                return;
            const int result =
                p->decoder->updateTool(instrument, handle, p->timestamp, *p->fiducials);
            p->disabledBySystem->set(
                static_cast<std::size_t>(handle),
                result != NDIAccessorResult::kValid && result != NDIAccessorResult::kMissing);
        }));
}

// ---------------------------------------------------------------- recovery

template <class Tool>
bool DeviceLink<Tool>::trackingReplyFailedLocked()
{
    if (!m_autoReconnect || !m_line.linkLoss.passFailed(monotonicNs())) return false;
    log(Log::Warning, [&] { return m_line.lostMessage(); });
    m_line.giveUp(m_registry);
    // Closing sends nothing: the device may not answer.
    closeConnectionLocked(false);
    return true;
}

template <class Tool>
void DeviceLink<Tool>::beginRecovery()
{
    m_stream.emitSignals(InstrumentModification::TrackingData);
    m_stream.ReconnectingChange.emitSignal(true);
    m_line.runner->begin();
}

template <class Tool>
void DeviceLink<Tool>::abandonRecovery()
{
    if (m_line.abandon(m_connectionPointerMutex, m_connection))
        m_stream.ReconnectingChange.emitSignal(false);
}

template <class Tool>
bool DeviceLink<Tool>::attemptReconnect()
{
    Flags<InstrumentModification> flags;
    bool back = false;
    {
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        if (m_line.runner->abandoned()) return false;
        try {
            back = reconnectLocked(flags);
        } catch (const std::exception& e) {
            const std::string what = e.what();
            log(Log::Error, [&] { return "Error while reconnecting: " + what; });
        } catch (...) {
            text(Log::Error, "Error while reconnecting.");
        }
        if (back) back = m_line.settle(m_connectionPointerMutex);
        if (back) {
            m_announcingReturn = true;
            log(Log::Info, [&] { return m_line.reconnectedMessage(); });
        } else {
            closeConnectionLocked(false);
        }
    }
    // Passes resume once the news is out, whatever its receivers do.
    struct Announced {
        std::atomic<bool>& announcing;
        ~Announced() { announcing = false; }
    } announced{m_announcingReturn};
    m_stream.emitSignals(flags);
    if (back) m_stream.ReconnectingChange.emitSignal(false);
    return back;
}

template <class Tool>
bool DeviceLink<Tool>::reconnectLocked(Flags<InstrumentModification>& flags)
{
    const ConnectionRecovery& recovery = *m_line.runner;
    // Asked while the handles the system disabled are still those of the
    // lost connection.
    const std::vector<std::string> userOff = switchedOffByUser();
    std::string device;
    NdiConnection* connection =
        m_traits.serial ? reopenSerialLocked(device) : reopenNetworkLocked(device);
    if (connection == nullptr) return false;
    setConnection(connection);
    // The query mode stays that of the open the user asked for.
    initializeConnectionLocked(device, m_binaryConnection);
    if (!initializeDeviceLocked()) return false;
    if (recovery.abandoned() || !m_volumes.query(connection)) return false;
    if (recovery.abandoned()) return false;

    // The same tools go back on the system, each on a fresh handle; what the
    // user switched off stays off, and a tool that could not be put back is
    // not tracked.
    flags |= setUpToolsLocked(m_hooks.reattachToolsLocked);
    flags |= m_registry.modifyAll(typename Registry::InstrumentSpecialFunction(
        [&](const std::string& id, TrackingInstrument& instrument, Tool& tool) {
            instrument.active = tool.portHandle >= 0 &&
                                std::find(userOff.begin(), userOff.end(), id) == userOff.end();
        }));
    if (recovery.abandoned()) return false;

    ndiCommand(connection, "TSTART:");
    if (ndiGetError(connection) != NDI_OKAY) return false;
    shortenTrackingTimeoutLocked();
    m_passGrid.restart();
    m_line.linkLoss.restart(monotonicNs());
    m_lastFiducialCount = 0;
    return true;
}

template <class Tool>
std::vector<std::string> DeviceLink<Tool>::switchedOffByUser()
{
    std::vector<std::string> ids;
    m_registry.modifyAll(typename Registry::InstrumentSpecialFunction(
        [&](const std::string& id, TrackingInstrument& instrument, Tool& tool) {
            const int handle = tool.portHandle;
            if (instrument.active || handle < 0 ||
                static_cast<std::size_t>(handle) >= m_disabledBySystem.size())
                return;
            if (!m_disabledBySystem.test(static_cast<std::size_t>(handle))) ids.push_back(id);
        }));
    m_disabledBySystem.reset();
    return ids;
}

template <class Tool>
NdiConnection* DeviceLink<Tool>::reopenSerialLocked(std::string& device)
{
    const ConnectionRecovery& recovery = *m_line.runner;
    // A probe of a device that does not answer takes seconds: it must not
    // hold up abandonment.
    const std::string last = m_line.openedDevice;
    const std::optional<bool> answers = recovery.callUnlessAbandoned<bool>(
        [last] { return ndiSerialProbe(last.c_str()) == NDI_OKAY; });
    if (!answers) return nullptr;
    device = last;
    if (!*answers) {
        // An auto-detected device may come back under another name.
        if (!m_line.detected) return nullptr;
        using Found = std::optional<std::string>;
        const std::optional<Found> found = recovery.callUnlessAbandoned<Found>(
            [] { return HardwareDeviceSetting::firstAnsweringSerialDevice(); });
        if (!found || !*found) return nullptr;
        device = **found;
        m_hooks.storeDetectedDevice(device);
    }
    if (recovery.abandoned()) return nullptr;
    return openConnection(device);
}

template <class Tool>
NdiConnection* DeviceLink<Tool>::reopenNetworkLocked(std::string& device)
{
    const ConnectionRecovery& recovery = *m_line.runner;
    const int port = m_line.openedPort;
    device = m_line.openedDevice;
    NdiConnection* connection = connectNetworkUnlessAbandoned(recovery, device, port);
    if (connection != nullptr || !m_line.detected || recovery.abandoned()) return connection;

    // The camera may have come back under another address.
    using Found = std::optional<std::string>;
    const std::optional<Found> found =
        recovery.callUnlessAbandoned<Found>([] { return networkCameraAddress(std::string()); });
    if (!found || !*found || **found == device) return nullptr;
    connection = connectNetworkUnlessAbandoned(recovery, **found, port);
    if (connection == nullptr) return nullptr;
    device = **found;
    m_hooks.storeDetectedDevice(device);
    return connection;
}

template class DeviceLink<NDITrackingInstrumentInfo>;
template class DeviceLink<NDIPolarisTrackingStream::ToolData>;

}  // namespace Velantor
