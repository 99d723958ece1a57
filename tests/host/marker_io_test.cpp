// Tool-definition images of markers: the simulator reads the bytes at fixed
// offsets, so the layout is checked byte by byte; hostile images are refused.
#include <Velantor/Log.h>
#include <Velantor/OpticalTrackingInterface.h>
#include <Velantor/OpticalTrackingMarkerIO.h>
#include <ToolImageLayout.h>

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

using namespace Velantor;
namespace L = ToolImageLayout;

namespace {

// Rebuilds a 32-bit pattern from four bytes, least significant first, then copies it into a float
// to reinterpret it. For example, bytes 00 00 c0 3f give 0x3fc00000, which is 1.5f. The caller
// must keep at + 3 inside b.
float floatAt(const std::vector<std::uint8_t>& b, std::size_t at)
{
    const std::uint32_t bits = std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 |
                               std::uint32_t(b[at + 2]) << 16 | std::uint32_t(b[at + 3]) << 24;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(OpticalTrackingMarkerIO, WritesTheDocumentedLayoutAndReadsItBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.path().toStdString() + "/marker_100000.rom";
    // Two spheres, one at (1.5, -2, 3) and one at (-40, 0.25, 1000). The id 100000 becomes the
    // part number checked below.
    OpticalTrackingMarker m("pointer", 100000u, {{1.5f, -2, 3}, {-40, 0.25, 1000}});
    ASSERT_TRUE(OpticalTrackingMarkerIO::saveToFile(m, path));

    // A scratch image is the same image, replaces what was there and leaves
    // nothing else beside it.
    const std::string scratch = dir.path().toStdString() + "/scratch.rom";
    // Gives the target old, different content. The byte comparison below then shows the scratch
    // save replaced it.
    std::ofstream(scratch) << "an older file";
    ASSERT_TRUE(
        OpticalTrackingMarkerIO::saveToFile(m, scratch, OpticalTrackingMarkerIO::Keeping::Scratch));
    EXPECT_EQ(readFile(scratch), readFile(path));
    // Only the two images are in the directory, so the scratch save left no temporary or side file
    // behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);

    const auto bytes = readFile(path);
    ASSERT_EQ(bytes.size(), L::kImageSize);
    // Comparing 4 bytes covers the three letters and the terminating NUL of the literal.
    EXPECT_EQ(std::memcmp(bytes.data(), "NDI", 4), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + L::kSecondMagicOffset, "NDI", 4), 0);
    EXPECT_EQ(bytes[L::kMarkerCountOffset], 2);
    // Sphere coordinates start at offset 12, with 12 bytes per sphere and 4 per axis. Sphere 0 is
    // at 12, 16 and 20; sphere 1 is at 24, 28 and 32.
    EXPECT_EQ(floatAt(bytes, 12), 1.5f);
    EXPECT_EQ(floatAt(bytes, 16), -2.f);
    EXPECT_EQ(floatAt(bytes, 20), 3.f);
    EXPECT_EQ(floatAt(bytes, 24), -40.f);
    EXPECT_EQ(floatAt(bytes, 32), 1000.f);
    // Read as a NUL-terminated string starting at the field's offset.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + L::kPartNumberOffset)),
              "100000")
        << "without a part number the marker id stands in";
    // From offset 36, the end of the second sphere, up to the second magic, every byte is zero, so
    // unused sphere slots are padded with zeros.
    for (std::size_t i = 12 + 2 * 12; i < L::kSecondMagicOffset; ++i)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;

    auto back = OpticalTrackingMarkerIO::loadFromFile(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->geometry(), m.geometry());
    EXPECT_EQ(back->partNumber(), "100000");

    // Twenty characters is the longest part number accepted; 21 is refused in the next test.
    m.setPartNumber("12345678901234567890");  // exactly fills the field
    ASSERT_TRUE(OpticalTrackingMarkerIO::saveToFile(m, path));
    EXPECT_EQ(OpticalTrackingMarkerIO::loadFromFile(path)->partNumber(), "12345678901234567890");
}

TEST(OpticalTrackingMarkerIO, RefusesMarkersTheImageCannotHold)
{
    // Captures log messages so the refusals can be counted at the end.
    LogCapture log(true);
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/m.rom";
    // Twenty-one spheres, one more than the image accepts; the hostile-image test below refuses a
    // count of 21 as well.
    OpticalTrackingMarker::Geometry many(21, Eigen::Vector3d(1, 2, 3));
    const OpticalTrackingMarker bad[] = {
        OpticalTrackingMarker("many", 1u, many),
        OpticalTrackingMarker("nan", 1u, {{0, std::nan(""), 0}}),
        OpticalTrackingMarker("huge", 1u, {{1e300, 0, 0}}),
    };
    for (const auto& m : bad) {
        SCOPED_TRACE(m.name());
        EXPECT_FALSE(OpticalTrackingMarkerIO::saveToFile(m, path));
        // A refused save must not leave even a partial file at the path.
        EXPECT_FALSE(Filesystem::Path(path).exists()) << "nothing half-written is left";
    }
    OpticalTrackingMarker longPart("p", 1u);
    longPart.setPartNumber(std::string(21, '9'));
    EXPECT_FALSE(OpticalTrackingMarkerIO::saveToFile(longPart, path));
    // The parent directory does not exist, so the write itself fails.
    EXPECT_FALSE(OpticalTrackingMarkerIO::saveToFile(OpticalTrackingMarker("ok"),
                                                     dir.path().toStdString() + "/no/dir.rom"));
    // Five refusals, each logged once: three bad markers, the long part number and the missing
    // directory.
    EXPECT_EQ(log.messages("OpticalTrackingMarkerIO").size(), 5u);
}

TEST(OpticalTrackingMarkerIO, RefusesHostileImages)
{
    const auto good =
        *OpticalTrackingMarkerIO::toImage(OpticalTrackingMarker("m", 5u, {{1, 2, 3}}));
    struct Case {
        const char* what;
        std::size_t size;
        std::vector<std::pair<std::size_t, std::uint8_t>> edits;
    };
    const Case cases[] = {
        {"short", L::kImageSize - 1, {}},
        {"bad first magic", L::kImageSize, {{1, 'X'}}},
        {"bad second magic", L::kImageSize, {{L::kSecondMagicOffset, 0}}},
        {"too many spheres", L::kImageSize, {{L::kMarkerCountOffset, 21}}},
        {"NaN coordinate", L::kImageSize, {{12 + 2, 0xc0}, {12 + 3, 0x7f}}},  // x = 0x7fc00000
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so edits from earlier cases do not pile up.
        auto image = good;
        for (const auto& [at, value] : c.edits) image[at] = value;
        std::string why;
        EXPECT_FALSE(OpticalTrackingMarkerIO::fromImage(image.data(), c.size, &why));
        // Each refusal must also fill in a reason.
        EXPECT_FALSE(why.empty());
    }
    // A null pointer is refused even when a non-zero size is given.
    EXPECT_FALSE(OpticalTrackingMarkerIO::fromImage(nullptr, 752));
    // The unedited image is accepted, so each case above fails only because of its own edit.
    EXPECT_TRUE(OpticalTrackingMarkerIO::fromImage(good.data(), good.size()));
}

TEST(OpticalTrackingInterface, AddsAMarkerFromAToolDefinitionFile)
{
    // The host's own path-based registration reads the image back and hands
    // the marker to the stream's implementation.
    struct Collector : OpticalTrackingInterface {
        using OpticalTrackingInterface::addTrackingMarker;
        int capabilities() const override { return MarkerTracking; }
        // Copies the marker and answers with "id-" plus its name, so the test can see which name
        // reached the implementation.
        std::string addTrackingMarker(std::unique_ptr<OpticalTrackingMarker> m) override
        {
            markers.push_back(*m);
            return "id-" + m->name();
        }
        std::unique_ptr<OpticalTrackingMarker> trackingMarker(const std::string&) const override
        {
            return nullptr;
        }
        bool removeTrackingMarker(const std::string&) override { return false; }
        std::vector<OpticalTrackingMarker> markers;
    } c;
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/probe.rom";
    // The name given to addTrackingMarker is used, not this one. The id 9 is saved but, as checked
    // below, is not handed on.
    const OpticalTrackingMarker m("ignored", 9u, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    ASSERT_TRUE(OpticalTrackingMarkerIO::saveToFile(m, path));

    EXPECT_EQ(c.addTrackingMarker(path, "pointer"), "id-pointer");
    // With an empty name, "probe" is taken from probe.rom.
    EXPECT_EQ(c.addTrackingMarker(path, ""), "id-probe")
        << "an empty name falls back to the file's base name";
    ASSERT_EQ(c.markers.size(), 2u);
    EXPECT_EQ(c.markers[0].geometry(), m.geometry());
    // The marker rebuilt from the file carries no marker id, even though the saved one had 9.
    EXPECT_FALSE(c.markers[0].markerId());

    LogCapture log(true);
    std::ofstream(dir.path().toStdString() + "/junk.rom") << "not a tool definition";
    // A file that is not a valid image and a file that does not exist both yield an empty id.
    // Neither reaches the collector, and each is logged once.
    EXPECT_EQ(c.addTrackingMarker(dir.path().toStdString() + "/junk.rom", "junk"), "");
    EXPECT_EQ(c.addTrackingMarker(dir.path().toStdString() + "/missing.rom", "gone"), "");
    EXPECT_EQ(c.markers.size(), 2u);
    EXPECT_EQ(log.messages("OpticalTrackingInterface").size(), 2u);
}
