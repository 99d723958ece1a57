/*
 * Draws a top-down plot of one frame. setFrame keeps the instruments delivered with a pose and the
 * frame's marker positions, and widens a stored extent in plot millimetres. setCondition, which
 * setFrame also calls, marks each tool and the markers as current or not, then asks for a repaint.
 * paintEvent maps the extent onto the widget with one scale for both axes and draws the grid,
 * markers, tools, placed names and legend. setPlane clears the extent, since the other projection
 * spans different values.
 */
#include "PositionPlot.h"

#include "LabelPlacement.h"

#include <InstrumentState.h>

#include <Velantor/TrackingInstrumentFiducialsData.h>

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <functional>

namespace workbench {

namespace {

// Tools keep their colour from frame to frame: it follows their place in the list.
const QColor kToolColours[] = {QColor(0x1f, 0x77, 0xb4), QColor(0x2c, 0xa0, 0x2c),
                               QColor(0x94, 0x67, 0xbd), QColor(0xff, 0x7f, 0x0e),
                               QColor(0x8c, 0x56, 0x4b), QColor(0x17, 0xbe, 0xcf)};

// The smallest square seen when only one point was: a tool alone at the
// origin still shows with some room around it.
constexpr double kMinimumSpanMm = 100.0;

// Picks the smallest step in the list that gives at most ten cells across span. For a span of 340
// mm this is 50 (6.8 cells), since 20 would give 17. Spans above 10 000 mm get 2000.
double gridStep(double span)
{
    for (double step : {1.0, 2.0, 5.0, 10.0, 20.0, 50.0, 100.0, 200.0, 500.0, 1000.0})
        if (span / step <= 10.0) return step;
    return 2000.0;
}

}  // namespace

PositionPlot::PositionPlot(QWidget* parent) : QWidget(parent) { setAutoFillBackground(false); }

void PositionPlot::setFrame(const Velantor::TrackingStreamData& frame)
{
    // Each frame replaces the previous tools and markers, but the extent stays; grow only ever
    // widens it.
    m_tools.clear();
    m_toolMarkers.clear();
    m_strays.clear();
    for (const auto& i : frame.instruments) {
        // An instrument without a pose from this frame has no place to show.
        if (Velantor::instrumentState(i) != Velantor::InstrumentState::Ok) continue;
        const std::string& name = i.id.name().empty() ? i.id.ID() : i.id.name();
        // The position is the translation column of the 4x4 pose. The instrument is stored by
        // value so setCondition can judge it again on later refreshes.
        m_tools.push_back({QString::fromStdString(name), i.matrix.block<3, 1>(0, 3), i, true});
        grow(project(m_tools.back().position));
    }
    m_frameTimestamp = frame.timestamp;
    if (const auto* f = frame.components().get<Velantor::TrackingInstrumentFiducialsData>()) {
        const std::uint64_t strayKey = std::hash<std::string>{}(std::string());
        // Only as many entries as both lists hold are read, so a shorter list is never indexed
        // past its end.
        const std::size_t n = std::min(f->positions.size(), f->keys.size());
        for (std::size_t k = 0; k < n; ++k) {
            // A non-finite position is neither drawn nor allowed to grow the extent.
            if (!f->positions[k].allFinite()) continue;
            (f->keys[k] == strayKey ? m_strays : m_toolMarkers).push_back(f->positions[k]);
            grow(project(f->positions[k]));
        }
    }
    // Reapplies the last condition so the new tools get their current flag, which otherwise stays
    // at its default of true.
    setCondition(m_condition);
}

void PositionPlot::setCondition(const LiveCondition& condition)
{
    m_condition = condition;
    // A tool is current exactly when rowState would mark its table row current.
    for (Tool& t : m_tools) t.current = rowState(t.instrument, condition).current;
    m_marksCurrent = marksCurrent(m_frameTimestamp, condition);
    update();
}

void PositionPlot::setPlane(Plane plane)
{
    if (plane == m_plane) return;
    m_plane = plane;
    // Null until the next frame's points rebuild it; until then paintEvent shows "no positions
    // yet".
    m_extent = QRectF();
    update();
}

QPointF PositionPlot::project(const Eigen::Vector3d& p) const
{
    return {p.x(), m_plane == Plane::XY ? p.y() : p.z()};
}

void PositionPlot::grow(const QPointF& p)
{
    // Each point adds a kMinimumSpanMm square centred on it; a lone tool at the origin gives the
    // square from -50 to 50 mm.
    const QRectF point(p.x() - kMinimumSpanMm / 2, p.y() - kMinimumSpanMm / 2, kMinimumSpanMm,
                       kMinimumSpanMm);
    m_extent = m_extent.isNull() ? point : m_extent.united(point);
}

void PositionPlot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(0xfb, 0xfb, 0xfb));
    const QString vertical = m_plane == Plane::XY ? QStringLiteral("y") : QStringLiteral("z");
    // The legend has a row of its own above the grid: no line crosses it.
    const QRectF legend(44 + 4, 4, std::max(0, width() - 44 - 12 - 8), 16);
    // The margins leave room for the y numbers on the left, the legend above, and the x numbers
    // and caption below.
    const QRectF area = QRectF(rect()).adjusted(44, 24, -12, -30);
    if (area.width() < 20 || area.height() < 20) return;

    painter.setPen(QColor(0x60, 0x60, 0x60));
    if (m_extent.isNull()) {
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("no positions yet"));
        return;
    }
    // Equal scales on both axes: a top-down view must not distort distances.
    const double span = std::max(m_extent.width(), m_extent.height()) * 1.1;
    // With 10% headroom, an extent of 200 by 100 mm gives a span of 220. In a 400 by 300 pixel
    // area the scale is then 300/220, about 1.36 pixels per mm.
    const double scale = std::min(area.width(), area.height()) / span;
    const QPointF centre = m_extent.center();
    const auto toScreen = [&](const QPointF& p) {
        // Screen y grows downwards, so plot y is subtracted to put +y up.
        return QPointF(area.center().x() + (p.x() - centre.x()) * scale,
                       area.center().y() - (p.y() - centre.y()) * scale);
    };
    const auto toPlot = [&](double sx, double sy) {
        return QPointF(centre.x() + (sx - area.center().x()) / scale,
                       centre.y() - (sy - area.center().y()) / scale);
    };

    // Grid and axis numbers.
    const QPointF low = toPlot(area.left(), area.bottom());
    const QPointF high = toPlot(area.right(), area.top());
    // One step is taken from the wider visible range, so both axes share the same grid spacing.
    const double step = gridStep(std::max(high.x() - low.x(), high.y() - low.y()));
    QFont small = font();
    small.setPointSizeF(std::max(6.0, small.pointSizeF() * 0.8));
    painter.setFont(small);
    // The first line falls on the smallest multiple of step not left of the edge: with low.x at
    // -137 and a step of 50 it starts at -100.
    for (double x = std::ceil(low.x() / step) * step; x <= high.x(); x += step) {
        const double sx = toScreen({x, 0}).x();
        painter.setPen(x == 0 ? QColor(0xa0, 0xa0, 0xa0) : QColor(0xe4, 0xe4, 0xe4));
        painter.drawLine(QPointF(sx, area.top()), QPointF(sx, area.bottom()));
        painter.setPen(QColor(0x60, 0x60, 0x60));
        painter.drawText(QRectF(sx - 30, area.bottom() + 2, 60, 14), Qt::AlignHCenter,
                         QString::number(x, 'f', 0));
    }
    for (double y = std::ceil(low.y() / step) * step; y <= high.y(); y += step) {
        const double sy = toScreen({0, y}).y();
        painter.setPen(y == 0 ? QColor(0xa0, 0xa0, 0xa0) : QColor(0xe4, 0xe4, 0xe4));
        painter.drawLine(QPointF(area.left(), sy), QPointF(area.right(), sy));
        painter.setPen(QColor(0x60, 0x60, 0x60));
        painter.drawText(QRectF(0, sy - 7, area.left() - 4, 14), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(y, 'f', 0));
    }
    painter.drawText(QRectF(area.left(), area.bottom() + 14, area.width(), 14), Qt::AlignRight,
                     QStringLiteral("x (mm) \u2192   %1 (mm) \u2191").arg(vertical));
    // Marks at the edge may overhang the area by up to 6 pixels, the radius of a tool disc, before
    // they are cut off.
    painter.setClipRect(area.adjusted(-6, -6, 6, 6));

    const QColor gone(0xb8, 0xb8, 0xb8);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_marksCurrent ? QColor(0x50, 0x50, 0x50) : gone);
    for (const auto& m : m_toolMarkers) painter.drawEllipse(toScreen(project(m)), 2.0, 2.0);

    painter.setPen(QPen(m_marksCurrent ? QColor(0xd6, 0x27, 0x28) : gone, 1.6));
    for (const auto& m : m_strays) {
        const QPointF s = toScreen(project(m));
        painter.drawLine(s + QPointF(-4, -4), s + QPointF(4, 4));
        painter.drawLine(s + QPointF(-4, 4), s + QPointF(4, -4));
    }

    painter.setFont(font());
    constexpr double kMarkRadius = 6.0;
    std::vector<QPointF> marks;
    std::vector<QSizeF> names;
    for (const Tool& tool : m_tools) {
        marks.push_back(toScreen(project(tool.position)));
        // A name's box is its text width plus 2 pixels, by the line height. placeLabels returns
        // one rectangle per mark in the same order, so index k pairs tool, mark and label.
        names.emplace_back(painter.fontMetrics().horizontalAdvance(tool.name) + 2,
                           painter.fontMetrics().height());
    }
    const std::vector<QRectF> labels = placeLabels(marks, names, kMarkRadius, area);
    for (std::size_t k = 0; k < m_tools.size(); ++k) {
        const Tool& tool = m_tools[k];
        // Colours wrap after the six in the table, so a seventh tool shares the first tool's
        // colour.
        const QColor colour = kToolColours[k % std::size(kToolColours)];
        // Where the tool was, not where it is: a grey ring.
        painter.setPen(QPen(tool.current ? colour.darker(140) : gone, 1.2));
        // A current tool is a disc filled with its colour; one that is not current is hollow.
        painter.setBrush(tool.current ? QBrush(colour) : QBrush(Qt::NoBrush));
        painter.drawEllipse(marks[k], kMarkRadius, kMarkRadius);
        painter.setPen(tool.current ? colour.darker(160) : gone.darker(130));
        painter.drawText(labels[k], Qt::AlignLeft | Qt::AlignVCenter, tool.name);
    }

    painter.setClipping(false);
    painter.setPen(QColor(0x60, 0x60, 0x60));
    // The note is added when any tool is not current, or when markers exist and are not current.
    bool stale = !m_marksCurrent && !(m_toolMarkers.empty() && m_strays.empty());
    for (const Tool& t : m_tools) stale = stale || !t.current;
    painter.drawText(
        legend, Qt::AlignLeft,
        QStringLiteral("\u25cf tools   \u00b7 tool markers   \u00d7 stray markers (%1)%2")
            .arg(m_strays.size())
            .arg(stale ? QStringLiteral("   grey: not current") : QString()));
}

}  // namespace workbench
