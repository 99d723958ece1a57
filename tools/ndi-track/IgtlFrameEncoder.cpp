/*
 * Packs a tracking frame into OpenIGTLink bytes appended to the caller's string. encodeFrame walks
 * the frame's instruments, names each with igtlDeviceName and lets the first tool id seen under
 * that name claim it in m_owners. It skips tools whose name another tool owns or whose state is
 * not Ok, and packs one TRANSFORM per remaining tool; with strays on, it then packs one POINT
 * holding the markers keyed by the hash of the empty id. The message objects in Messages are
 * reused on every call, so each field is set again before packing. Warnings, deduplicated in
 * m_warned, wait in m_warnings until takeWarnings hands them out.
 */
#include "IgtlFrameEncoder.h"

#include <InstrumentState.h>

#include <Velantor/TrackingInstrumentFiducialsData.h>

#include <igtlPointMessage.h>
#include <igtlStatusMessage.h>
#include <igtlTimeStamp.h>
#include <igtlTransformMessage.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace ndi_track {

namespace {

// The header's device name field; longer names would be cut by the library
// wherever the bytes fall.
constexpr std::size_t kDeviceNameBytes = 20;
// Nine bytes, which leaves 20 - 9 = 11 bytes of the device name for the tool's own name.
constexpr const char* kSuffix = "ToTracker";

// Pack serialises the header and body into the message's own buffer, and the whole packed message
// is then copied onto the end of out.
void append(igtl::MessageBase& message, std::string& out)
{
    message.Pack();
    out.append(static_cast<const char*>(message.GetPackPointer()),
               static_cast<std::size_t>(message.GetPackSize()));
}

// The milliseconds are split into whole seconds and the remainder in nanoseconds: 1234 ms gives 1
// s and 234000000 ns.
void setTime(igtl::MessageBase& message, igtl::TimeStamp::Pointer& time, std::uint64_t milliseconds)
{
    time->SetTime(static_cast<igtlUint32>(milliseconds / 1000),
                  static_cast<igtlUint32>((milliseconds % 1000) * 1000000));
    message.SetTimeStamp(time);
}

}  // namespace

std::string igtlDeviceName(const Velantor::TrackingInstrument& instrument)
{
    std::string name = instrument.id.name().empty() ? instrument.id.ID() : instrument.id.name();
    std::replace(name.begin(), name.end(), ' ', '_');
    const std::size_t room = kDeviceNameBytes - std::strlen(kSuffix);
    // Example: "Pointer tool long" becomes "Pointer_tool_long", 17 bytes, more than 11. It is cut
    // to "Pointer_too", giving "Pointer_tooToTracker", exactly 20 bytes.
    if (name.size() > room) {
        // Cut before a character, never inside one: a client would get a
        // name that is not UTF-8. A character takes at most 4 bytes.
        std::size_t cut = room;
        // name[cut] is the first byte dropped; while it is a continuation byte (10xxxxxx), the
        // character it belongs to began earlier, so the cut moves back to that character's lead
        // byte.
        for (int back = 0;
             back < 3 && cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80; ++back)
            --cut;
        name.resize(cut);
    }
    return name + kSuffix;
}

struct IgtlFrameEncoder::Messages {
    igtl::TransformMessage::Pointer transform = igtl::TransformMessage::New();
    igtl::PointMessage::Pointer points = igtl::PointMessage::New();
    igtl::StatusMessage::Pointer status = igtl::StatusMessage::New();
    igtl::TimeStamp::Pointer time = igtl::TimeStamp::New();
};

IgtlFrameEncoder::IgtlFrameEncoder(bool strays) : m_messages(new Messages), m_strays(strays)
{
    // These two names never change, so they are set once; the transform's name is set again for
    // each tool.
    m_messages->points->SetDeviceName(kIgtlStrayDeviceName);
    m_messages->status->SetDeviceName(kIgtlStatusDeviceName);
}

IgtlFrameEncoder::~IgtlFrameEncoder() = default;

int IgtlFrameEncoder::encodeFrame(const Velantor::TrackingStreamData& frame, std::string& out)
{
    Messages& m = *m_messages;
    int transforms = 0;
    // When the frame has no stamp, the first instrument with a nonzero stamp supplies it; it is
    // used only by the POINT message.
    std::uint64_t frameTime = frame.timestamp;
    for (const auto& instrument : frame.instruments) {
        if (frameTime == 0) frameTime = instrument.timestamp;
        const std::string device = igtlDeviceName(instrument);
        const std::string& whole =
            instrument.id.name().empty() ? instrument.id.ID() : instrument.id.name();
        const auto warnOnce = [&](const std::string& text) {
            if (std::find(m_warned.begin(), m_warned.end(), device + text) != m_warned.end())
                return;
            m_warned.push_back(device + text);
            m_warnings.push_back(text);
        };
        // A name is claimed by the first tool that shows up under it, in or
        // out of view, and stays with it for the run: a client keeps the last
        // pose of a name, and another tool's pose under it would be taken for
        // the first one's while that one is out of view.
        const auto owner = m_owners.emplace(device, instrument.id.ID()).first;
        // This check comes before the state check, so a tool out of view still keeps its name, and
        // a second tool is refused even while the first is unseen.
        if (owner->second != instrument.id.ID()) {
            warnOnce("two tools share the OpenIGTLink device name " + device + ": '" + whole +
                     "' is not sent; give the tools names that differ in their first " +
                     std::to_string(kDeviceNameBytes - std::strlen(kSuffix)) + " bytes");
            continue;
        }
        if (Velantor::instrumentState(instrument) != Velantor::InstrumentState::Ok) continue;
        // Replacing spaces keeps the length, so the name is shorter here only when it was cut.
        if (device.size() - std::strlen(kSuffix) < whole.size())
            warnOnce("'" + whole + "' is sent as " + device +
                     ": an OpenIGTLink device name holds 20 bytes");

        igtl::Matrix4x4 matrix;
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 4; ++col)
                matrix[row][col] = static_cast<float>(instrument.matrix(row, col));
        m.transform->SetDeviceName(device.c_str());
        m.transform->SetMatrix(matrix);
        // The tool's own stamp is preferred; the frame's stamp is used when the tool has none.
        setTime(*m.transform, m.time,
                instrument.timestamp != 0 ? instrument.timestamp : frame.timestamp);
        append(*m.transform, out);
        ++transforms;
    }
    if (m_strays) {
        // The points from the last frame are cleared; a POINT message is sent every frame, empty
        // when there are no strays.
        m.points->ClearPointElement();
        if (const auto* fiducials =
                frame.components().get<Velantor::TrackingInstrumentFiducialsData>()) {
            // Markers on tools are keyed by their tool; strays by the empty id.
            const std::uint64_t stray = std::hash<std::string>{}(std::string());
            const std::size_t n = std::min(fiducials->positions.size(), fiducials->keys.size());
            for (std::size_t k = 0; k < n; ++k) {
                if (fiducials->keys[k] != stray) continue;
                const auto& p = fiducials->positions[k];
                igtl::PointElement::Pointer point = igtl::PointElement::New();
                point->SetGroupName("Stray");
                point->SetPosition(static_cast<float>(p.x()), static_cast<float>(p.y()),
                                   static_cast<float>(p.z()));
                m.points->AddPointElement(point);
            }
        }
        setTime(*m.points, m.time, frameTime);
        append(*m.points, out);
    }
    return transforms;
}

void IgtlFrameEncoder::encodeStatus(IgtlStatusCode code, const std::string& text,
                                    std::uint64_t timestampMs, std::string& out)
{
    Messages& m = *m_messages;
    m.status->SetCode(static_cast<int>(code));
    m.status->SetSubCode(0);
    m.status->SetErrorName(code == IgtlStatusCode::Ok ? "" : "TrackerNotTracking");
    m.status->SetStatusString(text.c_str());
    setTime(*m.status, m.time, timestampMs);
    append(*m.status, out);
}

std::vector<std::string> IgtlFrameEncoder::takeWarnings()
{
    std::vector<std::string> out;
    // The swap leaves m_warnings empty, so each warning is returned only once.
    out.swap(m_warnings);
    return out;
}

}  // namespace ndi_track
