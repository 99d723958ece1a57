#include "FramePrinter.h"

#include "JsonText.h"

#include <InstrumentState.h>

#include <Velantor/TrackingInstrumentFiducialsData.h>

#include <Eigen/Geometry>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <iterator>

namespace ndi_track {

namespace {

Eigen::Quaterniond rotationOf(const Velantor::TrackingInstrument& i)
{
    Eigen::Quaterniond q(Eigen::Matrix3d(i.matrix.block<3, 3>(0, 0)));
    q.normalize();
    if (q.w() < 0)
        q.coeffs() = -q.coeffs();  // the one of the pair with q0 >= 0, as the systems report
    return q;
}

std::string csvField(const std::string& text)
{
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Whatever the user's locale: Qt takes it from the environment at start,
// and printf's decimal comma would split a csv field in two.
std::string fixed(double value, int decimals)
{
    char buffer[400];  // room for any double in fixed notation
    const auto end = std::to_chars(std::begin(buffer), std::end(buffer), value,
                                   std::chars_format::fixed, decimals)
                         .ptr;
    return std::string(buffer, end);
}

void appendArray(std::string& out, std::initializer_list<double> values)
{
    char separator = '[';
    for (double v : values) {
        out += separator;
        json::appendNumber(out, v);
        separator = ',';
    }
    out += ']';
}

std::size_t markerCount(const Velantor::TrackingStreamData& data)
{
    const auto* fiducials = data.components().get<Velantor::TrackingInstrumentFiducialsData>();
    return fiducials ? fiducials->positions.size() : 0;
}

// " 1.4 s": how long ago the frame that last wrote the instrument came.
std::string ageText(const Velantor::TrackingInstrument& i,
                    std::chrono::system_clock::time_point now)
{
    const auto age = Velantor::ageOf(i.timestamp, now);
    return " " + fixed(static_cast<double>(age.count()) / 1000.0, 1) + " s";
}

}  // namespace

std::string FramePrinter::header() const
{
    if (m_format != OutputFormat::Csv) return {};
    return "frame,timestamp_ms,id,name,state,x,y,z,q0,qx,qy,qz,quality\n";
}

std::string FramePrinter::lines(const Frame& frame) const
{
    std::string out;
    if (!frame.data) return out;
    for (const auto& i : frame.data->instruments) {
        // Frames are printed as they come: a tool is never stale here.
        const Velantor::InstrumentState state = Velantor::instrumentState(i);
        const bool pose = state == Velantor::InstrumentState::Ok;
        const char* stateText = Velantor::instrumentStateText(state);
        if (m_format == OutputFormat::Csv) {
            out += std::to_string(frame.number) + "," + std::to_string(i.timestamp) + "," +
                   csvField(i.id.ID()) + "," + csvField(i.id.name()) + "," + stateText;
            if (pose) {
                const Eigen::Quaterniond q = rotationOf(i);
                out += "," + fixed(i.matrix(0, 3), 3) + "," + fixed(i.matrix(1, 3), 3) + "," +
                       fixed(i.matrix(2, 3), 3) + "," + fixed(q.w(), 5) + "," + fixed(q.x(), 5) +
                       "," + fixed(q.y(), 5) + "," + fixed(q.z(), 5) + "," + fixed(i.quality, 4);
            } else {
                out += ",,,,,,,,";
            }
            out += "\n";
        } else if (m_format == OutputFormat::Jsonl) {
            // The keys in the order jsonl lines always had them (sorted).
            out += "{\"frame\":";
            json::appendNumber(out, static_cast<double>(frame.number));
            out += ",\"id\":";
            json::appendString(out, i.id.ID());
            out += ",\"name\":";
            json::appendString(out, i.id.name());
            if (pose) {
                const Eigen::Quaterniond q = rotationOf(i);
                out += ",\"position\":";
                appendArray(out, {i.matrix(0, 3), i.matrix(1, 3), i.matrix(2, 3)});
                out += ",\"quality\":";
                json::appendNumber(out, i.quality);
                out += ",\"rotation\":";
                appendArray(out, {q.w(), q.x(), q.y(), q.z()});
            }
            out += ",\"state\":";
            json::appendString(out, stateText);
            out += ",\"timestamp_ms\":";
            json::appendNumber(out, static_cast<double>(i.timestamp));
            out += "}\n";
        }
    }
    return out;
}

// csv: a row of the frame lines' shape, so that every reader still parses the
// file; its state names the change and it has no instrument, which filters
// on id or state leave out. A comment line would break readers without
// comment support.
std::string FramePrinter::event(const LinkEvent& event) const
{
    const char* name = event.reconnecting ? "reconnecting" : "reconnected";
    if (m_format == OutputFormat::Csv)
        return std::to_string(event.afterFrame) + "," + std::to_string(event.timestampMs) + ",,," +
               name + ",,,,,,,,\n";
    if (m_format != OutputFormat::Jsonl) return {};
    std::string out = "{\"event\":";
    json::appendString(out, name);
    out += ",\"frame\":";
    json::appendNumber(out, static_cast<double>(event.afterFrame));
    if (!event.reconnecting) {
        out += ",\"gap_s\":";
        json::appendNumber(out, std::round(event.gapSeconds * 10) / 10);
    }
    out += ",\"timestamp_ms\":";
    json::appendNumber(out, static_cast<double>(event.timestampMs));
    return out + "}\n";
}

std::vector<std::string> FramePrinter::table(const Frame* frame, const RunStatus& status) const
{
    std::vector<std::string> rows;
    char line[256];
    // Fits 80 columns; the ids are in the csv and jsonl output.
    std::snprintf(line, sizeof line, "%-20s %7s %9s %9s %9s %7s  %s", "instrument", "frame", "x mm",
                  "y mm", "z mm", "quality", "state");
    rows.emplace_back(line);
    std::size_t markers = 0;
    if (frame && frame->data) {
        markers = markerCount(*frame->data);
        for (const auto& i : frame->data->instruments) {
            // The main instrument (--select) is marked.
            const std::string name = (i.id.ID() == frame->data->mainInstrumentId ? "*" : "") +
                                     (i.id.name().empty() ? i.id.ID() : i.id.name());
            // The table outlives its frame: during a gap (or a device that
            // stalls) the last pose is no longer where the tool is.
            Velantor::InstrumentState state =
                Velantor::instrumentState(i, status.now, Velantor::staleAfter(status.rateHz));
            // While the system is being reconnected no pose is current, however
            // young its frame: the rate that sets the age limit is falling too.
            if (status.reconnecting && state != Velantor::InstrumentState::Disabled)
                state = Velantor::InstrumentState::Stale;
            std::string stateText = Velantor::instrumentStateText(state);
            if (state == Velantor::InstrumentState::Stale) stateText += ageText(i, status.now);
            if (state == Velantor::InstrumentState::Ok) {
                std::snprintf(line, sizeof line, "%-20.20s %7llu %9.2f %9.2f %9.2f %7.3f  %s",
                              name.c_str(), static_cast<unsigned long long>(frame->number),
                              i.matrix(0, 3), i.matrix(1, 3), i.matrix(2, 3), i.quality,
                              stateText.c_str());
            } else {
                std::snprintf(line, sizeof line, "%-20.20s %7llu %9s %9s %9s %7s  %s", name.c_str(),
                              static_cast<unsigned long long>(frame->number), "-", "-", "-", "-",
                              stateText.c_str());
            }
            rows.emplace_back(line);
        }
        if (frame->data->instruments.empty())
            rows.emplace_back("(no instruments: stray markers only)");
    } else {
        rows.emplace_back("(waiting for the first frame)");
    }
    std::snprintf(line, sizeof line, "rate %.1f Hz   frames %llu   markers %zu   errors %llu",
                  status.rateHz, static_cast<unsigned long long>(status.frames), markers,
                  static_cast<unsigned long long>(status.errors));
    std::string statusLine = line;
    if (status.reconnecting) {
        std::snprintf(line, sizeof line, "   reconnecting\u2026 %.1f s",
                      status.reconnectingSeconds);
        statusLine += line;
    }
    if (status.gaps > 0) statusLine += "   gaps " + std::to_string(status.gaps);
    if (!status.lastError.empty()) statusLine += "   last error: " + status.lastError;
    rows.push_back(statusLine);
    for (const std::string& tool : status.untracked) rows.push_back("not tracked: " + tool);
    return rows;
}

}  // namespace ndi_track
