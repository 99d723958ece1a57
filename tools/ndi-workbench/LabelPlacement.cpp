/*
 * Places a text label beside each plotted point, greedily in point order. Each label tries a fixed
 * list of candidate rectangles and keeps the first one with no cost, or else the cheapest. Cost is
 * the area a candidate overlaps labels already placed and any point's mark, plus its area outside
 * bounds, so earlier points get the better places.
 */
#include "LabelPlacement.h"

#include <limits>

namespace workbench {

namespace {

double overlap(const QRectF& a, const QRectF& b)
{
    const QRectF both = a.intersected(b);
    // Rectangles that do not meet give an invalid intersection and cost nothing.
    return both.isValid() ? both.width() * both.height() : 0.0;
}

// Beside the mark first (right, then left, above and below it), then further
// up and down the right and left sides for a crowd.
std::vector<QRectF> candidates(const QPointF& p, const QSizeF& s, double gap)
{
    std::vector<QRectF> out;
    // The +2 and -2 let a label's bottom or top edge reach 2 units past the point; 6 near places
    // and 16 further ones make 22 candidates.
    const double right = p.x() + gap, left = p.x() - gap - s.width();
    const double centre = p.x() - s.width() / 2;
    out.emplace_back(QPointF(right, p.y() - s.height() + 2), s);
    out.emplace_back(QPointF(right, p.y() - 2), s);
    out.emplace_back(QPointF(left, p.y() - s.height() + 2), s);
    out.emplace_back(QPointF(left, p.y() - 2), s);
    out.emplace_back(QPointF(centre, p.y() - gap - s.height()), s);
    out.emplace_back(QPointF(centre, p.y() + gap), s);
    for (int step = 1; step <= 4; ++step) {
        const double dy = step * s.height();
        for (double x : {right, left}) {
            out.emplace_back(QPointF(x, p.y() - s.height() + 2 - dy), s);
            out.emplace_back(QPointF(x, p.y() - 2 + dy), s);
        }
    }
    return out;
}

}  // namespace

std::vector<QRectF> placeLabels(const std::vector<QPointF>& points,
                                const std::vector<QSizeF>& sizes, double markRadius,
                                const QRectF& bounds)
{
    std::vector<QRectF> marks;
    for (const QPointF& p : points)
        marks.emplace_back(p - QPointF(markRadius, markRadius),
                           QSizeF(2 * markRadius, 2 * markRadius));
    std::vector<QRectF> placed;
    // Points without a size, or sizes without a point, get no label.
    for (std::size_t i = 0; i < points.size() && i < sizes.size(); ++i) {
        QRectF best;
        double bestCost = std::numeric_limits<double>::infinity();
        // The gap keeps a label 3 units clear of its mark's edge, so markRadius 4 puts a
        // right-side label 7 units from the point.
        for (const QRectF& c : candidates(points[i], sizes[i], markRadius + 3)) {
            double cost = 0;
            for (const QRectF& other : placed) cost += overlap(c, other);
            for (const QRectF& m : marks) cost += overlap(c, m);
            // Outside the plot costs as much as covering another name.
            cost += c.width() * c.height() - overlap(c, bounds);
            if (cost < bestCost) {
                bestCost = cost;
                best = c;
            }
            // Candidates of equal cost keep the earlier one, because only a strictly lower cost
            // replaces best.
            if (cost == 0) break;
        }
        placed.push_back(best);
    }
    return placed;
}

}  // namespace workbench
