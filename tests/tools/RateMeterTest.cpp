// The rate the live table shows: over about the last second, so that it
// follows the system when its rate changes or frames stop.
#include "RateMeter.h"

#include <gtest/gtest.h>

#include <vector>

using ndi_track::RateMeter;

namespace {

using Clock = RateMeter::Clock;
using std::chrono::milliseconds;

struct Phase {
    int frames;     // frames per table refresh (every 100 ms)
    int refreshes;  // how many refreshes at that
};

// The meter fed as the table feeds it; the rate shown at the end.
double rateAfter(const std::vector<Phase>& phases)
{
    RateMeter meter;
    Clock::time_point now{};
    std::uint64_t count = 0;
    double rate = 0;
    for (const Phase& p : phases) {
        for (int i = 0; i < p.refreshes; ++i) {
            now += milliseconds(100);
            count += static_cast<std::uint64_t>(p.frames);
            rate = meter.update(now, count);
        }
    }
    return rate;
}

}  // namespace

TEST(RateMeter, ShowsTheRateOfAboutTheLastSecond)
{
    struct Case {
        const char* name;
        std::vector<Phase> phases;
        double rate;
    };
    const Case cases[] = {
        {"too early to say", {{10, 2}}, 0},
        {"steady", {{10, 30}}, 100},
        {"slower since two seconds", {{10, 30}, {2, 20}}, 20},
        {"faster since two seconds", {{2, 30}, {25, 20}}, 250},
        {"frames stopped half a second ago", {{10, 30}, {0, 5}}, 50},
        // A rate still shown long after the frames stopped hides a lost system.
        {"frames stopped a second ago", {{10, 30}, {0, 10}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(rateAfter(c.phases), c.rate, c.rate * 0.01 + 1e-9);
    }
}
