// The live view's table: what it shows for an instrument in each state, and
// how it words a rotation. A position shown for an instrument that was not
// tracked would send a surgeon to the wrong place.
#include "InstrumentModel.h"
#include "LabelPlacement.h"
#include "PoseText.h"

#include <GuiTestApp.h>

#include <Eigen/Geometry>

#include <QBrush>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

using workbench::InstrumentModel;

namespace {

// Builds a homogeneous transform: the rotation by degrees about the normalised axis fills the
// top-left 3×3, t fills the last column, and the bottom row stays 0 0 0 1.
Eigen::Matrix4d pose(double degrees, const Eigen::Vector3d& axis, const Eigen::Vector3d& t)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.topLeftCorner<3, 3>() =
        Eigen::AngleAxisd(degrees * M_PI / 180.0, axis.normalized()).toRotationMatrix();
    m.block<3, 1>(0, 3) = t;
    return m;
}

// The id serves both as the first TrackerID argument and, with "-name" appended, as the third; its
// ID() is what the Id column must show. The timestamp is left at its default.
Velantor::TrackingInstrument instrument(const std::string& id, bool active, double quality,
                                        const Eigen::Matrix4d& matrix)
{
    Velantor::TrackingInstrument i(Velantor::TrackerID(id, "", id + "-name"), active);
    i.quality = quality;
    i.matrix = matrix;
    return i;
}

// Reads the display-role text, which is empty when the model gives no value for that cell.
QString cell(const InstrumentModel& model, int row, int column)
{
    return model.data(model.index(row, column)).toString();
}

}  // namespace

TEST(LiveView, ShowsAPoseOnlyForATrackedInstrument)
{
    guiTestApp();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A valid rotation with NaN in the Y translation only: a single bad number must hide the whole
    // pose.
    Eigen::Matrix4d broken = pose(10, {0, 0, 1}, {1, 2, 3});
    broken(1, 3) = nan;
    struct Case {
        Velantor::TrackingInstrument instrument;
        const char* state;
        const char* x;  // "" when no position may be shown
        const char* rotation;
    };
    // Quality 0.0 counts as missing even with an identity pose, and an inactive instrument is
    // "disabled" whatever its pose. 12.345 is shown to two decimals as "12.35".
    const Case cases[] = {
        {instrument("tracked", true, 0.98, pose(90, {0, 0, 1}, {12.345, -6, 250})), "ok", "12.35",
         "90.0\u00b0 about (0.00, 0.00, 1.00)"},
        {instrument("unseen", true, 0.0, Eigen::Matrix4d::Identity()), "missing", "", ""},
        {instrument("not-a-number", true, 0.9, broken), "missing", "", ""},
        {instrument("disabled", false, 0.9, pose(0, {1, 0, 0}, {5, 5, 5})), "disabled", "", ""},
    };
    Velantor::TrackingStreamData frame;
    for (const Case& c : cases) frame.instruments.push_back(c.instrument);
    InstrumentModel model;
    model.setFrame(frame);
    // One row per instrument, in frame order, so row r matches cases[r].
    ASSERT_EQ(model.rowCount(), static_cast<int>(std::size(cases)));
    for (int r = 0; r < model.rowCount(); ++r) {
        const Case& c = cases[r];
        SCOPED_TRACE(c.instrument.id.ID());
        EXPECT_EQ(cell(model, r, InstrumentModel::Id).toStdString(), c.instrument.id.ID());
        EXPECT_EQ(cell(model, r, InstrumentModel::State), QString::fromUtf8(c.state));
        EXPECT_EQ(cell(model, r, InstrumentModel::X), QString::fromUtf8(c.x));
        EXPECT_EQ(cell(model, r, InstrumentModel::Rotation), QString::fromUtf8(c.rotation));
        // When no position is shown, Y, Z and Quality are empty as well, not only X.
        if (*c.x == '\0') {
            EXPECT_EQ(cell(model, r, InstrumentModel::Y), QString());
            EXPECT_EQ(cell(model, r, InstrumentModel::Z), QString());
            EXPECT_EQ(cell(model, r, InstrumentModel::Quality), QString());
        }
    }
    // Also two decimals, padded where needed: -6 shows as "-6.00" and 250 as "250.00".
    EXPECT_EQ(cell(model, 0, InstrumentModel::Y), QStringLiteral("-6.00"));
    EXPECT_EQ(cell(model, 0, InstrumentModel::Z), QStringLiteral("250.00"));

    // The next frame with the same instruments updates the rows in place.
    frame.instruments[1] = instrument("unseen", true, 0.5, pose(0, {1, 0, 0}, {-1, -2, -3}));
    model.setFrame(frame);
    // Row 1 keeps its index, and a quality of 0.5 is enough for "ok".
    EXPECT_EQ(cell(model, 1, InstrumentModel::State), QStringLiteral("ok"));
    EXPECT_EQ(cell(model, 1, InstrumentModel::X), QStringLiteral("-1.00"));
}

// A row is current only while its frame is young and the stream tracks: an
// old frame, a stop, a close or a gap grey its last pose and say which.
TEST(LiveView, ShowsAPoseAsCurrentOnlyWhileItIs)
{
    guiTestApp();
    using Link = workbench::LiveCondition::Link;
    using std::chrono::milliseconds;
    // A fixed clock makes the ages exact: "fresh" and "unseen" are 100 ms old and "old" is 1400 ms
    // old, which is past maxAge of 250 ms and so reads "stale 1.4 s".
    const std::uint64_t nowMs = 1796774400000;
    workbench::LiveCondition condition;
    // The model measures ages against condition.now, not against the real clock.
    condition.now = std::chrono::system_clock::time_point(milliseconds(nowMs));
    condition.maxAge = milliseconds(250);
    // Shown to one decimal, so 3.04 reads "3.0 s".
    condition.reconnectingSeconds = 3.04;

    Velantor::TrackingStreamData frame;
    frame.instruments = {instrument("fresh", true, 0.9, pose(0, {0, 0, 1}, {1, 2, 3})),
                         instrument("old", true, 0.9, pose(0, {0, 0, 1}, {4, 5, 6})),
                         instrument("unseen", true, 0.0, Eigen::Matrix4d::Identity())};
    frame.instruments[0].timestamp = nowMs - 100;
    frame.instruments[1].timestamp = nowMs - 1400;
    frame.instruments[2].timestamp = nowMs - 100;
    InstrumentModel model;
    model.setFrame(frame);

    // Only while the link is tracking does each row get its own state; any other link gives every
    // row the same text, even the unseen one.
    const struct {
        Link link;
        const char* states[3];  // fresh, old, unseen
    } cases[] = {
        {Link::Tracking, {"ok", "stale 1.4 s", "missing"}},
        {Link::Reconnecting,
         {"reconnecting\u2026 3.0 s", "reconnecting\u2026 3.0 s", "reconnecting\u2026 3.0 s"}},
        {Link::NotTracking, {"not tracking", "not tracking", "not tracking"}},
        {Link::Closed, {"closed", "closed", "closed"}},
    };
    for (const auto& c : cases) {
        condition.link = c.link;
        model.setCondition(condition);
        for (int r = 0; r < 3; ++r) {
            SCOPED_TRACE(c.states[r]);
            EXPECT_EQ(cell(model, r, InstrumentModel::State), QString::fromUtf8(c.states[r]));
            // The last pose stays, greyed unless it is current.
            EXPECT_EQ(cell(model, r, InstrumentModel::X).isEmpty(), r == 2);
            // The unseen row counts as current here although its X cell is empty, so it must not
            // be grey either.
            const bool current = c.link == Link::Tracking && r != 1;
            const QVariant colour =
                model.data(model.index(r, InstrumentModel::X), Qt::ForegroundRole);
            // Greying is a gray ForegroundRole brush; a current cell gives no brush or a brush of
            // another colour.
            EXPECT_EQ(colour.isValid() && colour.value<QBrush>().color() == Qt::gray, !current);
        }
    }
}

TEST(LiveView, WordsARotationAsOneAngleAboutOneAxis)
{
    struct Case {
        double degrees;
        Eigen::Vector3d axis;
        const char* text;
    };
    // A zero angle shows no axis. The angle shown is never negative: -45° about y reads as 45°
    // about -y, and the axis (1, 1, 1) normalises to about 0.577 per component, shown as "0.58".
    const Case cases[] = {
        {0, {0, 0, 1}, "0.0\u00b0"},
        {90, {0, 0, 1}, "90.0\u00b0 about (0.00, 0.00, 1.00)"},
        {180, {1, 0, 0}, "180.0\u00b0 about (1.00, 0.00, 0.00)"},
        // A turn the other way round is the same turn about the opposite axis.
        {-45, {0, 1, 0}, "45.0\u00b0 about (0.00, -1.00, 0.00)"},
        {120, {1, 1, 1}, "120.0\u00b0 about (0.58, 0.58, 0.58)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The translation is zero, so the text depends on the rotation alone.
        EXPECT_EQ(workbench::rotationText(pose(c.degrees, c.axis, {0, 0, 0})),
                  QString::fromUtf8(c.text));
    }
}

// Tools a few pixels apart on the plot (a reference and a stylus touching
// it): every name stays clear of the other names and of every mark.
TEST(LiveView, NamesOfNearbyToolsDoNotOverlap)
{
    // Each mark is the 12×12 square around its point, the 6-unit radius on each side.
    const QRectF bounds(0, 0, 400, 300);
    const double radius = 6;
    struct Case {
        const char* name;
        std::vector<QPointF> points;
    };
    // The points lie closer than a label is tall (16), or coincide, or sit by the top-right
    // corner, where a label must still fit within the 400×300 bounds.
    const Case cases[] = {
        {"side by side", {{200, 150}, {212, 150}, {224, 150}}},
        {"stacked", {{200, 150}, {200, 160}, {201, 170}, {199, 180}}},
        {"in one place", {{100, 100}, {100, 100}}},
        {"at the edge", {{395, 5}, {390, 12}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<QSizeF> sizes(c.points.size(), QSizeF(70, 16));
        const std::vector<QRectF> labels = workbench::placeLabels(c.points, sizes, radius, bounds);
        // One label per point, in point order.
        ASSERT_EQ(labels.size(), c.points.size());
        for (std::size_t i = 0; i < labels.size(); ++i) {
            EXPECT_TRUE(bounds.contains(labels[i])) << i;
            for (std::size_t j = 0; j < labels.size(); ++j) {
                if (j != i) {
                    EXPECT_FALSE(labels[i].intersects(labels[j])) << i << " and " << j;
                }
                // For j == i this checks a label against its own mark too; the point (200, 150)
                // gives the mark from (194, 144) to (206, 156).
                const QRectF mark(c.points[j] - QPointF(radius, radius),
                                  QSizeF(2 * radius, 2 * radius));
                EXPECT_FALSE(labels[i].intersects(mark)) << "name " << i << ", mark " << j;
            }
        }
    }
}
