#pragma once
// Where the names of the plot's tools go: beside each tool's mark, on the
// first side where the name covers neither an earlier name nor any mark and
// stays inside the plot, so that tools close together stay readable.
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <vector>

namespace workbench {

// points: the marks' centres; sizes: each name's size; markRadius: the marks'
// radius. One rectangle per point, in the same order.
std::vector<QRectF> placeLabels(const std::vector<QPointF>& points,
                                const std::vector<QSizeF>& sizes, double markRadius,
                                const QRectF& bounds);

}  // namespace workbench
