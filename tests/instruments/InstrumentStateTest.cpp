// How old a frame may be before an instrument counts as stale: the one part
// of the state rule that needs a clock, and that no frame-by-frame output
// exercises. The age is an unsigned difference of stamps, where a frame
// stamped after now would wrap round into an ancient one.
#include <InstrumentState.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

using Velantor::InstrumentState;

TEST(InstrumentState, IsStaleOnlyWhenTheLastFrameIsOlderThanTheAgeAllowed)
{
    using std::chrono::milliseconds;
    const std::uint64_t nowMs = 1796774400000;
    const std::chrono::system_clock::time_point now{milliseconds(nowMs)};
    const milliseconds maxAge(500);

    Eigen::Matrix4d moved = Eigen::Matrix4d::Identity();
    moved.block<3, 1>(0, 3) = Eigen::Vector3d(12.5, -40, -250);
    const struct {
        const char* what;
        bool active;
        double quality;
        std::uint64_t stampMs;
        const char* state;  // with the clock
    } cases[] = {
        {"seen, exactly as old as allowed", true, 0.9, nowMs - 500, "ok"},
        {"seen, a millisecond older", true, 0.9, nowMs - 501, "stale"},
        {"unseen, too old", true, 0.0, nowMs - 501, "stale"},
        {"unseen, recent", true, 0.0, nowMs - 20, "missing"},
        {"never written", true, 0.0, 0, "stale"},
        {"disabled long ago", false, 0.9, nowMs - 60000, "disabled"},
        {"stamped after now: the clock was set back", true, 0.9, nowMs + 1000, "ok"},
        {"stamped at the end of time", true, 0.9, std::numeric_limits<std::uint64_t>::max(), "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Velantor::TrackingInstrument i(Velantor::TrackerID("tool"), c.active);
        i.quality = c.quality;
        i.matrix = moved;
        i.timestamp = c.stampMs;
        EXPECT_STREQ(Velantor::instrumentStateText(Velantor::instrumentState(i, now, maxAge)),
                     c.state);
        // Without a clock a frame is judged as it was delivered: never stale.
        EXPECT_NE(Velantor::instrumentState(i), InstrumentState::Stale);
    }
}

// The age allowed follows the device's rate: a slow device's frames come
// further apart, but a fast one's never count as stale within a refresh.
TEST(InstrumentState, TheAgeAllowedIsFiveFramePeriodsAndAtLeastAQuarterSecond)
{
    using std::chrono::milliseconds;
    const struct {
        double rateHz;
        milliseconds allowed;
    } cases[] = {{400, milliseconds(250)},
                 {20, milliseconds(250)},
                 {10, milliseconds(500)},
                 {2, milliseconds(2500)},
                 {0, milliseconds(250)},
                 {-5, milliseconds(250)},
                 {std::numeric_limits<double>::quiet_NaN(), milliseconds(250)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rateHz);
        EXPECT_EQ(Velantor::staleAfter(c.rateHz), c.allowed);
    }
}
