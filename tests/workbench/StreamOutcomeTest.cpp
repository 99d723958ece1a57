// The status line's news: the latest open or start that ended, whoever asked
// for it. A failure must not outlive a later success (the user fixed the
// port in the panel and opened again), and the session's own failure keeps
// its reason.
#include "AlgorithmHost.h"
#include "StreamSession.h"
#include "wait_until.h"

#include <ndisim/Simulator.h>

#include <Velantor/Properties.h>

#include <gtest/gtest.h>

#include <chrono>

using workbench::StreamSession;

namespace {

bool settles(const Velantor::Stream::AsyncResult& result)
{
    return result.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

}  // namespace

TEST(StreamOutcome, TheLatestOpenOrStartThatEndedIsTheNews)
{
    workbench::AlgorithmHost host;
    std::string error;
    ASSERT_TRUE(host.loadPlugins({NDI_PLUGIN}, &error)) << error;
    auto algorithm = host.create("AuroraTrackingStream", &error);
    ASSERT_TRUE(algorithm) << error;
    Velantor::Properties device;
    device.setParam("hardwareDevice", std::string("/dev/no-such-tracker"));
    auto session = StreamSession::make(std::move(algorithm), Velantor::Properties(), device, true,
                                       false, &error);
    ASSERT_TRUE(session) << error;

    testkit::waitUntil([&] { return session->openResult() != StreamSession::Request::Pending; });
    ASSERT_EQ(session->openResult(), StreamSession::Request::Failed);
    // The history may hear of the end a moment after the request's result.
    testkit::waitUntil([&] { return !session->latestFailure().empty(); });
    EXPECT_EQ(session->latestFailure().rfind("open failed: ", 0), 0u) << session->latestFailure();

    // The panel's way: the device set on the stream, opened on the stream.
    auto sim = ndisim::Simulator::serial(ndisim::defaultScenario(ndisim::Family::Aurora));
    Velantor::Properties fixed;
    fixed.setParam("hardwareDevice", sim->serialDevice());
    session->stream().configure(&fixed);
    ASSERT_TRUE(settles(session->stream().openAsync()));
    EXPECT_EQ(session->latestFailure(), "");

    session->requestClose();
    EXPECT_TRUE(session->closedBy(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
}
