// The plugin's algorithms, created by the host through the loaded library's
// factory, making their streams against simulated systems: Aurora and Vicra
// on pseudo-terminals, a Vega over loopback TCP.
#include "LoadedNdiPlugin.h"

#include "../hostgui/GuiTestApp.h"
#include "wait_until.h"

#include <ndisim/Simulator.h>

#include <Velantor/Algorithm.h>
#include <Velantor/AlgorithmControllerFactory.h>
#include <Velantor/AlgorithmFactory.h>
#include <Velantor/OpticalTrackingStreamController.h>
#include <Velantor/Plugin.h>
#include <Velantor/Properties.h>
#include <Velantor/Stream.h>
#include <Velantor/StreamControllerBase.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using Velantor::Algorithm;
using Velantor::Properties;
using Velantor::Stream;
using Velantor::StreamAlgorithmBase;

namespace {

// Links an algorithm id to the simulated system it talks to. Serial families take a device path;
// the others take a TCP address and port.
struct Family {
    const char* algorithm;
    ndisim::Family simulated;
    bool serial;
};

// The tests index this array: 0 is Aurora, 1 is Vicra, 2 is Vega.
const Family kFamilies[] = {
    {"NDITracking.AuroraTrackingStream", ndisim::Family::Aurora, true},
    {"NDITracking.PolarisVicraTrackingStream", ndisim::Family::Polaris, true},
    {"NDITracking.PolarisVegaTrackingStream", ndisim::Family::Vega, false},
};

// Uses EXPECT rather than ASSERT, so a failure still returns the null pointer, and each caller
// asserts on it.
std::unique_ptr<Algorithm> createAlgorithm(const std::string& id)
{
    auto algorithm = loadedNdiPlugin().plugin()->algorithmFactory()->create(id);
    EXPECT_NE(algorithm, nullptr) << id;
    return algorithm;
}

// The reference dynamic_cast throws std::bad_cast for an algorithm that is not a stream algorithm.
// The returned pointer is null until a stream has been made.
Stream* streamOf(const Algorithm& algorithm)
{
    return dynamic_cast<const StreamAlgorithmBase&>(algorithm).stream();
}

std::unique_ptr<ndisim::Simulator> simulate(const Family& family)
{
    auto scenario = ndisim::defaultScenario(family.simulated);
    // The TCP simulator gets port 0, and the port it actually uses is read back later through
    // tcpPort().
    return family.serial ? ndisim::Simulator::serial(scenario)
                         : ndisim::Simulator::tcp(scenario, "127.0.0.1", 0);
}

// Where the stream finds the simulated system.
Properties deviceSettings(const Family& family, const ndisim::Simulator& sim)
{
    Properties p;
    if (family.serial) {
        p.setParam("hardwareDevice", sim.serialDevice());
    } else {
        p.setParam("hardwareDevice", sim.tcpAddress());
        p.setParam("hardwarePort", sim.tcpPort());
    }
    return p;
}

// A loopback port nobody listens on.
int closedPort()
{
    // Binding to port 0 on loopback lets the kernel pick a free port, which getsockname reads
    // back. Closing the socket then leaves that port with no listener, so a connection to it is
    // refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace

TEST(StreamAlgorithm, EachFamilyOpensAndStartsItsStreamOnTheSimulator)
{
    for (const Family& family : kFamilies) {
        SCOPED_TRACE(family.algorithm);
        auto sim = simulate(family);
        auto algorithm = createAlgorithm(family.algorithm);
        ASSERT_NE(algorithm, nullptr);
        Properties settings = deviceSettings(family, *sim);
        // Both keys are needed to reach Running: start without open has no effect, as the keys
        // test below shows.
        settings.setParam("open", true);
        settings.setParam("start", true);
        algorithm->configure(&settings);
        algorithm->compute();
        EXPECT_EQ(algorithm->status(), Algorithm::Success);
        Stream* stream = streamOf(*algorithm);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->currentState(), Stream::Running);
        EXPECT_TRUE(sim->stats().tracking);
        // The algorithm still owns the stream: it goes, closed, with it.
        algorithm.reset();
        EXPECT_FALSE(sim->stats().tracking);
        if (!family.serial) {
            // The simulator notices the closed socket on its own thread.
            EXPECT_TRUE(testkit::waitUntil([&] { return !sim->stats().connected; }));
        }
    }
}

TEST(StreamAlgorithm, ABadDeviceFailsWithNothingLeftBehind)
{
    for (const Family& family : kFamilies) {
        SCOPED_TRACE(family.algorithm);
        auto algorithm = createAlgorithm(family.algorithm);
        ASSERT_NE(algorithm, nullptr);
        Properties settings;
        if (family.serial) {
            // A path that does not exist, so opening the serial line fails.
            settings.setParam("hardwareDevice", "/dev/nonexistent-ndi-line");
        } else {
            settings.setParam("hardwareDevice", "127.0.0.1");
            settings.setParam("hardwarePort", closedPort());
        }
        settings.setParam("open", true);
        settings.setParam("start", true);
        algorithm->configure(&settings);
        algorithm->compute();
        EXPECT_EQ(algorithm->status(), Algorithm::Failure);
        // The stream stays for the host to show; the algorithm still owns it.
        ASSERT_NE(streamOf(*algorithm), nullptr);
        // A failed open leaves the stream made but Closed.
        EXPECT_EQ(streamOf(*algorithm)->currentState(), Stream::Closed);
    }
}

TEST(StreamAlgorithm, OpenAndStartFollowTheirKeysAndFallbacks)
{
    const Family& vega = kFamilies[2];
    // One simulator serves every case. Each case's algorithm is destroyed at the end of its
    // iteration, which releases the connection before the next case opens its own.
    auto sim = simulate(vega);
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, bool>> flags;
        Stream::State state;
    };
    // Precedence: an explicit "open" decides over "autoOpen", which decides over "connect";
    // "start" decides over "autoStart". A false value at a higher key overrides a true one below
    // it.
    const std::vector<Case> cases = {
        {"no keys: made and configured only", {}, Stream::Closed},
        {"start alone has no effect", {{"start", true}}, Stream::Closed},
        {"open", {{"open", true}}, Stream::Open},
        {"open and start", {{"open", true}, {"start", true}}, Stream::Running},
        {"autoOpen and autoStart", {{"autoOpen", true}, {"autoStart", true}}, Stream::Running},
        {"connect", {{"connect", true}}, Stream::Open},
        {"open wins over autoOpen", {{"open", false}, {"autoOpen", true}}, Stream::Closed},
        {"autoOpen wins over connect", {{"autoOpen", false}, {"connect", true}}, Stream::Closed},
        {"start wins over autoStart",
         {{"open", true}, {"start", false}, {"autoStart", true}},
         Stream::Open},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto algorithm = createAlgorithm(vega.algorithm);
        Properties settings = deviceSettings(vega, *sim);
        for (const auto& [key, value] : c.flags) settings.setParam(key, value);
        algorithm->configure(&settings);
        algorithm->compute();
        EXPECT_EQ(algorithm->status(), Algorithm::Success);
        ASSERT_NE(streamOf(*algorithm), nullptr);
        EXPECT_EQ(streamOf(*algorithm)->currentState(), c.state);
    }
}

TEST(StreamAlgorithm, ASecondComputeClosesTheFirstStreamUnlessTheHostTookIt)
{
    const Family& vega = kFamilies[2];
    auto sim = simulate(vega);
    auto algorithm = createAlgorithm(vega.algorithm);
    Properties settings = deviceSettings(vega, *sim);
    settings.setParam("open", true);
    algorithm->configure(&settings);
    algorithm->compute();
    ASSERT_EQ(algorithm->status(), Algorithm::Success);
    // connections counts every connection the simulator has accepted, so it grows by one with each
    // open.
    EXPECT_EQ(sim->stats().connections, 1u);

    // The camera serves one client at a time: the second open succeeds only
    // because the first stream went.
    algorithm->compute();
    EXPECT_EQ(algorithm->status(), Algorithm::Success);
    EXPECT_EQ(sim->stats().connections, 2u);
    EXPECT_EQ(streamOf(*algorithm)->currentState(), Stream::Open);

    // A stream the host took is the host's: a new compute leaves it alone.
    auto& streams = dynamic_cast<StreamAlgorithmBase&>(*algorithm);
    // takeOutput hands ownership of the stream to the caller, so a second call finds nothing left.
    std::unique_ptr<Stream> taken = streams.takeOutput();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(streams.takeOutput(), nullptr);
    settings.setParam("open", false);
    algorithm->configure(&settings);
    algorithm->compute();
    // With the output taken, compute makes a fresh stream instead of replacing the host's.
    EXPECT_NE(streamOf(*algorithm), taken.get());
    EXPECT_EQ(taken->currentState(), Stream::Open);
    algorithm.reset();
    // Destroying the algorithm does not touch the taken stream, which keeps its connection.
    EXPECT_EQ(taken->currentState(), Stream::Open);
    EXPECT_TRUE(sim->stats().connected);
}

TEST(StreamAlgorithm, ConfigurationComesFromTheStreamOrWhatWasStored)
{
    const Family& aurora = kFamilies[0];
    auto algorithm = createAlgorithm(aurora.algorithm);
    Properties untouched("target");
    untouched.setParam("keep", 1);
    Properties target = untouched;
    // Before any configure there is nothing to report, and the target is left exactly as it was.
    algorithm->configuration(&target);
    EXPECT_EQ(target, untouched);

    Properties settings;
    settings.setParam("hardwareDevice", "/dev/ttyUSB3");
    settings.setParam("open", true);
    algorithm->configure(&settings);
    // After configure but before compute, the configuration comes from the stored settings.
    algorithm->configuration(&target);
    EXPECT_EQ(target.subProperties().size(), 0u);
    std::string device;
    EXPECT_TRUE(target.param("hardwareDevice", device));
    EXPECT_EQ(device, "/dev/ttyUSB3");

    settings.setParam("open", false);
    algorithm->configure(&settings);
    // With "open" false, compute makes the stream without opening it; the configuration is now
    // read from that stream.
    algorithm->compute();
    Properties fromStream;
    algorithm->configuration(&fromStream);
    EXPECT_TRUE(fromStream.param("hardwareDevice", device));
    EXPECT_EQ(device, "/dev/ttyUSB3");
    // The flags are the algorithm's, not the stream's settings.
    EXPECT_FALSE(fromStream.hasParam("open"));
}

namespace {

// An Algorithm that is not one of the plugin's stream algorithms, so the controller factory must
// refuse it.
struct ForeignAlgorithm : Algorithm {
    void compute() override {}
};

}  // namespace

TEST(ControllerFactory, GivesEachFamilyItsPanel)
{
    // Set up before any controller is created, as in the panel module test.
    guiTestApp();
    const Velantor::AlgorithmControllerFactory* factory =
        loadedNdiPlugin().plugin()->controllerFactory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->create(nullptr), nullptr);
    ForeignAlgorithm foreign;
    EXPECT_EQ(factory->create(&foreign), nullptr);
    for (const Family& family : kFamilies) {
        SCOPED_TRACE(family.algorithm);
        auto algorithm = createAlgorithm(family.algorithm);
        auto controller = factory->create(algorithm.get());
        ASSERT_NE(controller, nullptr);
        EXPECT_EQ(controller->algorithm(), algorithm.get());
        const bool optical =
            dynamic_cast<Velantor::OpticalTrackingStreamController*>(controller.get()) != nullptr;
        // Only the TCP family, Vega, gets the optical tracking controller; the serial families do
        // not.
        EXPECT_EQ(optical, !family.serial);
        auto* panel = dynamic_cast<Velantor::StreamControllerBase*>(controller.get());
        ASSERT_NE(panel, nullptr);
        // The panel must initialise against the algorithm it was created for.
        panel->init();
    }
}
