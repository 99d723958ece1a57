/*
 * Keeps timestamped frame totals and gives the rate since the newest sample at least a second old,
 * or 0 below a fifth of a second.
 */
#include "RateMeter.h"

namespace ndi_track {

double RateMeter::update(Clock::time_point now, std::uint64_t count)
{
    m_samples.emplace_back(now, count);
    while (m_samples.size() > 2 && now - m_samples[1].first >= std::chrono::seconds(1))
        m_samples.pop_front();
    const auto& first = m_samples.front();
    const double seconds = std::chrono::duration<double>(now - first.first).count();
    return seconds > 0.2 ? static_cast<double>(count - first.second) / seconds : 0.0;
}

}  // namespace ndi_track
