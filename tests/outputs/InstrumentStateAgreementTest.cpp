// Every output of ndi-track and the workbench tells the same state of each
// instrument of a frame: the printed table, csv and jsonl, the OpenIGTLink
// TRANSFORMs, the recording and the live view's table. Each once decided
// for itself, and a pose that was no pose (NaN, an infinity, quality 0 away
// from the identity) went out as tracked on some and as missing on others.
#include "FramePrinter.h"
#include "FrameToRecording.h"
#include "IgtlFrameEncoder.h"
#include "InstrumentModel.h"

#include <GuiTestApp.h>
#include <IgtlTestClient.h>
#include <ndirecording/Recording.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Velantor::TrackingInstrument;
using Velantor::TrackingStreamData;

constexpr std::uint64_t kStampMs = 1796774400123;

// What an output said about one instrument.
struct Shown {
    std::string state;
    bool pose = false;
};
using ShownById = std::map<std::string, Shown>;

Eigen::Matrix4d moved()
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    m.block<3, 1>(0, 3) = Eigen::Vector3d(12.5, -40, -250);
    return m;
}

Eigen::Matrix4d movedWith(int row, int column, double value)
{
    Eigen::Matrix4d m = moved();
    m(row, column) = value;
    return m;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> split(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, separator);) fields.push_back(field);
    if (!line.empty() && line.back() == separator) fields.emplace_back();
    return fields;
}

// A number printed from a NaN or an infinity is a pose that was none.
bool printsANonNumber(const std::string& text)
{
    return text.find("nan") != std::string::npos || text.find("inf") != std::string::npos;
}

ShownById csvOf(const ndi_track::Frame& frame)
{
    ShownById shown;
    for (const std::string& line :
         linesOf(ndi_track::FramePrinter(ndi_track::OutputFormat::Csv).lines(frame))) {
        EXPECT_FALSE(printsANonNumber(line)) << line;
        const auto f = split(line, ',');
        // frame,timestamp_ms,id,name,state,x,y,z,q0,qx,qy,qz,quality
        EXPECT_EQ(f.size(), 13u) << line;
        if (f.size() != 13) continue;
        bool all = true, none = true;
        for (std::size_t k = 5; k < 13; ++k) (f[k].empty() ? all : none) = false;
        EXPECT_TRUE(all || none) << "half a pose: " << line;
        EXPECT_TRUE(shown.emplace(f[2], Shown{f[4], all}).second) << "twice: " << line;
    }
    return shown;
}

ShownById jsonlOf(const ndi_track::Frame& frame)
{
    ShownById shown;
    for (const std::string& line :
         linesOf(ndi_track::FramePrinter(ndi_track::OutputFormat::Jsonl).lines(frame))) {
        EXPECT_FALSE(printsANonNumber(line)) << line;
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        const bool pose = o.contains(QStringLiteral("position"));
        EXPECT_EQ(o.contains(QStringLiteral("rotation")), pose) << line;
        EXPECT_EQ(o.contains(QStringLiteral("quality")), pose) << line;
        EXPECT_TRUE(
            shown
                .emplace(o.value(QStringLiteral("id")).toString().toStdString(),
                         Shown{o.value(QStringLiteral("state")).toString().toStdString(), pose})
                .second)
            << "twice: " << line;
    }
    return shown;
}

// The rows between the column names and the status line; the names in the
// fixture are the ids, without spaces and short enough to show whole.
ShownById tableOf(const ndi_track::Frame& frame)
{
    ShownById shown;
    const auto rows = ndi_track::FramePrinter(ndi_track::OutputFormat::Table)
                          .table(&frame, ndi_track::RunStatus{});
    EXPECT_EQ(rows.size(), frame.data->instruments.size() + 2);
    for (std::size_t r = 1; r + 1 < rows.size(); ++r) {
        EXPECT_FALSE(printsANonNumber(rows[r])) << rows[r];
        std::istringstream in(rows[r]);
        std::vector<std::string> cells;
        for (std::string cell; in >> cell;) cells.push_back(cell);
        // instrument, frame, x, y, z, quality, state
        EXPECT_EQ(cells.size(), 7u) << rows[r];
        if (cells.size() != 7) continue;
        EXPECT_TRUE(shown.emplace(cells[0], Shown{cells[6], cells[2] != "-"}).second)
            << "twice: " << rows[r];
    }
    return shown;
}

// By device name: a TRANSFORM is the pose; no TRANSFORM, no pose. OpenIGTLink
// has no word for a state.
std::map<std::string, int> transformsOf(ndi_track::IgtlFrameEncoder& encoder,
                                        const TrackingStreamData& frame)
{
    std::string bytes;
    const int count = encoder.encodeFrame(frame, bytes);
    std::map<std::string, int> transforms;
    const auto messages = igtltest::decodeAll(bytes);
    EXPECT_EQ(messages.size(), static_cast<std::size_t>(count));
    for (const auto& m : messages) {
        EXPECT_EQ(m.type, "TRANSFORM");
        for (const auto& row : m.matrix)
            for (float element : row) EXPECT_TRUE(std::isfinite(element)) << m.device;
        ++transforms[m.device];
    }
    return transforms;
}

// Written and read back as a replay reads it; the recording keeps the pose
// of every tool as delivered, and its state says whether it is one.
ShownById recordingOf(const std::vector<const TrackingStreamData*>& frames)
{
    ndi_recording::RecordingHeader header;
    header.family = "aurora";
    header.device = "/dev/ttyUSB0";
    header.startUtc = "2026-12-11T00:00:00.000000000Z";
    header.startNs = 1796774400000000000;
    std::string text = ndi_recording::headerLine(header);
    std::uint64_t seq = 0;
    for (const TrackingStreamData* frame : frames) {
        ++seq;
        text += ndi_recording::frameLine(
            ndi_track::toRecordedFrame(*frame, seq, static_cast<std::int64_t>(seq) * 1000000));
    }
    const ndi_recording::Recording recording = ndi_recording::parseRecording(text);
    ShownById shown;
    for (const auto& i : recording.frames.back().instruments) {
        const std::string state = ndi_recording::stateName(i.state);
        EXPECT_TRUE(shown.emplace(i.id, Shown{state, state == "ok"}).second) << "twice: " << i.id;
    }
    return shown;
}

ShownById workbenchOf(const workbench::InstrumentModel& model)
{
    ShownById shown;
    const auto cell = [&](int row, int column) {
        return model.data(model.index(row, column)).toString().toStdString();
    };
    for (int r = 0; r < model.rowCount(); ++r) {
        const bool pose = !cell(r, workbench::InstrumentModel::X).empty();
        for (int c = workbench::InstrumentModel::Quality;
             c < workbench::InstrumentModel::ColumnCount; ++c) {
            EXPECT_EQ(cell(r, c).empty(), !pose) << "row " << r << ", column " << c;
            EXPECT_FALSE(printsANonNumber(cell(r, c)));
        }
        EXPECT_TRUE(shown
                        .emplace(cell(r, workbench::InstrumentModel::Id),
                                 Shown{cell(r, workbench::InstrumentModel::State), pose})
                        .second)
            << "twice in row " << r;
    }
    return shown;
}

}  // namespace

TEST(InstrumentStateAgreement, EveryOutputTellsTheSameStateOfEachInstrument)
{
    guiTestApp();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct Case {
        const char* id;  // the name too
        bool inFrame;    // false: in the frame before only
        bool active;
        double quality;
        Eigen::Matrix4d matrix;
        const char* state;  // nullptr: nothing at all
    } cases[] = {
        {"a-seen", true, true, 0.9, moved(), "ok"},
        {"b-seen-at-origin", true, true, 0.5, Eigen::Matrix4d::Identity(), "ok"},
        {"c-broken-position", true, true, 0.9, movedWith(1, 3, nan), "missing"},
        {"d-broken-rotation", true, true, 0.9, movedWith(0, 1, inf), "missing"},
        {"e-unseen", true, true, 0.0, Eigen::Matrix4d::Identity(), "missing"},
        {"f-unseen-moved", true, true, 0.0, moved(), "missing"},
        {"g-poor-fit", true, true, -0.25, moved(), "missing"},  // RMS error 12.5 mm
        {"h-disabled", true, false, 0.9, moved(), "disabled"},
        {"i-gone", false, true, 0.9, moved(), nullptr},
    };

    // The frame before holds every tool, seen: an output that kept anything
    // of it would show the tool that left.
    auto before = std::make_shared<TrackingStreamData>();
    auto frame = std::make_shared<TrackingStreamData>();
    before->timestamp = kStampMs - 5;
    frame->timestamp = kStampMs;
    std::map<std::string, TrackingInstrument> byId;
    for (const Case& c : cases) {
        TrackingInstrument i(Velantor::TrackerID(c.id, "610065", c.id), true);
        i.quality = 0.8;
        i.matrix = moved();
        i.timestamp = before->timestamp;
        before->instruments.push_back(i);
        i.active = c.active;
        i.quality = c.quality;
        i.matrix = c.matrix;
        i.timestamp = frame->timestamp;
        byId.emplace(c.id, i);
        if (c.inFrame) frame->instruments.push_back(i);
    }

    ndi_track::IgtlFrameEncoder encoder(false);
    transformsOf(encoder, *before);
    workbench::InstrumentModel model;
    model.setFrame(*before);
    model.setFrame(*frame);

    const ndi_track::Frame printed{2, frame};
    std::map<std::string, ShownById> outputs;
    outputs["csv"] = csvOf(printed);
    outputs["jsonl"] = jsonlOf(printed);
    outputs["table"] = tableOf(printed);
    outputs["recording"] = recordingOf({before.get(), frame.get()});
    outputs["workbench"] = workbenchOf(model);
    const std::map<std::string, int> transforms = transformsOf(encoder, *frame);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        for (const auto& [output, shown] : outputs) {
            SCOPED_TRACE(output);
            const auto it = shown.find(c.id);
            if (!c.state) {
                EXPECT_EQ(it, shown.end()) << "shows a tool that is not in the frame";
                continue;
            }
            if (it == shown.end()) {
                ADD_FAILURE() << "leaves the tool out";
                continue;
            }
            EXPECT_EQ(it->second.state, c.state);
            EXPECT_EQ(it->second.pose, std::string(c.state) == "ok");
        }
        const auto sent = transforms.find(ndi_track::igtlDeviceName(byId.at(c.id)));
        const int expected = c.state && std::string(c.state) == "ok" ? 1 : 0;
        EXPECT_EQ(sent == transforms.end() ? 0 : sent->second, expected)
            << "OpenIGTLink TRANSFORMs";
    }
}

// The table outlives its frame: while the system is being reconnected a row
// reads stale even when its frame is younger than the age limit, which the
// falling rate stretches.
TEST(InstrumentStateAgreement, NoTableRowReadsOkWhileReconnecting)
{
    auto data = std::make_shared<TrackingStreamData>();
    data->timestamp = kStampMs;
    TrackingInstrument seen(Velantor::TrackerID("seen", "610065", "seen"), true);
    seen.quality = 0.8;
    seen.matrix = moved();
    seen.timestamp = kStampMs;
    data->instruments.push_back(seen);
    TrackingInstrument off = seen;
    off.id = Velantor::TrackerID("off", "610065", "off");
    off.active = false;
    data->instruments.push_back(off);
    const ndi_track::Frame frame{9, data};

    ndi_track::RunStatus status;
    status.rateHz = 1.0;  // one frame in the last second: an age limit of 5 s
    status.now = std::chrono::system_clock::time_point(std::chrono::milliseconds(kStampMs + 900));
    for (const bool reconnecting : {false, true}) {
        SCOPED_TRACE(reconnecting ? "reconnecting" : "connected");
        status.reconnecting = reconnecting;
        const auto rows =
            ndi_track::FramePrinter(ndi_track::OutputFormat::Table).table(&frame, status);
        ASSERT_GE(rows.size(), 3u);
        EXPECT_NE(rows[1].find(reconnecting ? "stale 0.9 s" : "  ok"), std::string::npos)
            << rows[1];
        EXPECT_NE(rows[2].find("disabled"), std::string::npos) << rows[2];
    }
}
