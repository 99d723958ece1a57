/*
 * Works out which device frame a delivered tracking frame shows by comparing where its moving
 * tools are with where the scenario's trajectories put them at each candidate frame. toolOf ties
 * an instrument to a scenario tool, first by a part number ending its ID, then by name. identify
 * gathers the Ok, known, moving tools and scans a window of frames ending at deviceFrame for the
 * least worst-axis error, keeping the answer only within kMatchMm.
 */
#include "FrameIdentifier.h"

#include <InstrumentState.h>

#include <cmath>
#include <limits>
#include <utility>

namespace soak {

namespace {

// A still tool sits at the same place in every frame and cannot tell frames apart, so an axis
// counts only with both a positive period and a nonzero amplitude.
bool moves(const ndisim::Trajectory& t)
{
    for (std::size_t i = 0; i < 3; ++i)
        if (t.periodS[i] > 0 && t.amplitude[i] != 0) return true;
    return false;
}

// Binary replies carry floats; a neighbouring frame at 400 Hz is a tenth of a
// millimetre away.
constexpr double kMatchMm = 0.03;

}  // namespace

FrameIdentifier::FrameIdentifier(ndisim::Scenario scenario) : m_scenario(std::move(scenario)) {}

int FrameIdentifier::toolOf(const Velantor::TrackingInstrument& instrument) const
{
    const std::string& id = instrument.id.ID();
    for (std::size_t k = 0; k < m_scenario.tools.size(); ++k) {
        const std::string& part = m_scenario.tools[k].partNumber;
        const auto at = id.find("-" + part);
        // The match must end the ID: for ID "ab-123" and part "123", at is 2 and 2 + 1 + 3 equals
        // the ID's length 6.
        if (at != std::string::npos && at + 1 + part.size() == id.size())
            return static_cast<int>(k);
    }
    for (std::size_t k = 0; k < m_scenario.tools.size(); ++k)
        if (m_scenario.tools[k].name == instrument.id.name()) return static_cast<int>(k);
    // Neither part number nor name matched; identify skips such instruments.
    return -1;
}

std::optional<std::uint32_t> FrameIdentifier::identify(const Velantor::TrackingStreamData& frame,
                                                       std::uint32_t deviceFrame,
                                                       std::uint32_t window) const
{
    std::vector<std::pair<const ndisim::ToolDescription*, Eigen::Vector3d>> seen;
    for (const Velantor::TrackingInstrument& i : frame.instruments) {
        const int tool = toolOf(i);
        if (Velantor::instrumentState(i) != Velantor::InstrumentState::Ok || tool < 0) continue;
        const auto& description = m_scenario.tools[static_cast<std::size_t>(tool)];
        if (moves(description.trajectory))
            seen.emplace_back(&description, i.matrix.block<3, 1>(0, 3));
    }
    if (seen.empty()) return std::nullopt;

    std::optional<std::uint32_t> best;
    double bestDistance = std::numeric_limits<double>::max();
    // Clamped so the unsigned subtraction cannot wrap: deviceFrame 5 with window 10 starts at 0.
    // The loop includes deviceFrame, so up to window + 1 frames are tried.
    const std::uint32_t first = deviceFrame > window ? deviceFrame - window : 0;
    for (std::uint32_t f = first; f <= deviceFrame; ++f) {
        // The largest absolute per-axis gap over all seen tools, so one badly placed tool rules a
        // frame out.
        double worst = 0;
        for (const auto& [tool, position] : seen) {
            const ndisim::ToolFrame expected = ndisim::toolFrameAt(*tool, f, m_scenario.frameRate);
            for (int axis = 0; axis < 3; ++axis)
                worst = std::max(worst, std::fabs(position[axis] -
                                                  expected.pose.t[static_cast<std::size_t>(axis)]));
            // This frame already cannot beat the best, so the remaining tools need not be checked.
            if (worst >= bestDistance) break;
        }
        // Strictly less, so on a tie the earliest frame in the window stays.
        if (worst < bestDistance) {
            bestDistance = worst;
            best = f;
        }
    }
    if (bestDistance > kMatchMm) return std::nullopt;
    return best;
}

}  // namespace soak
