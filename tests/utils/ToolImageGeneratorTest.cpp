// The tool-definition image generator's command line: the images it writes for
// a given part number and geometry, and the input it turns away without
// writing anything.
#include <ToolImageLayout.h>

#include "ToolImageBytes.h"
#include "qt_process.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Layout = ToolImageLayout;

namespace {

using testkit::Outcome;

// Runs the generator executable, whose path is compiled in as NDI_TOOL_IMAGE_GENERATOR, and
// returns its exit code and its standard output and error text as the tests below read them.
Outcome generate(const QStringList& arguments)
{
    return testkit::runProcess(QStringLiteral(NDI_TOOL_IMAGE_GENERATOR), arguments);
}

using toolimage::floatAt;
using toolimage::readAll;

using Marker = std::array<float, 3>;

// Every marker gets distinct values so that a dropped or swapped marker shows up at its own index
// and axis; for n = 3 this gives (0, 0, 0.5), (1, -2, 0.5) and (2, -4, 0.5).
std::vector<Marker> manyMarkers(int n)
{
    std::vector<Marker> markers;
    for (int i = 0; i < n; ++i) markers.push_back({float(i), float(-2 * i), 0.5f});
    return markers;
}

// One option per marker in the "--marker=X,Y,Z" form, so this also covers the equals spelling; the
// marker (1, -2, 0.5) becomes "--marker=1,-2,0.5".
QStringList markerOptions(const std::vector<Marker>& markers)
{
    QStringList options;
    for (const Marker& m : markers)
        options << QString("--marker=%1,%2,%3").arg(m[0]).arg(m[1]).arg(m[2]);
    return options;
}

}  // namespace

TEST(ToolImageGenerator, WritesTheGivenPartNumberAndGeometry)
{
    // The geometry and the part number "999999999" that the generator writes when it is given no
    // marker and no --no-markers, as the "defaults" case expects.
    const std::vector<Marker> placeholder = {{0, 0, 0}, {0, 50, 0}, {25, 95, 0}, {-30, 130, 0}};
    struct Case {
        const char* what;
        QStringList options;
        std::string partNumber;
        std::vector<Marker> markers;
    };
    // Each case pairs options with the part number and markers the image must then hold, and
    // covers both option spellings, spaces around coordinates, the ±1000 limit itself, a
    // 19-character part number and kMaxMarkers markers.
    const std::vector<Case> cases = {
        {"defaults", {}, "999999999", placeholder},
        {"part number only keeps the placeholder's geometry",
         {"--part-number", "8700340"},
         "8700340",
         placeholder},
        {"separate values, negative and fractional coordinates",
         {"--part-number", "610062-3AAA", "--marker", "0,0,0", "--marker", "-44.32,28.59,41.02",
          "--marker", " 0 , 0 , 88 "},
         "610062-3AAA",
         {{0, 0, 0}, {-44.32f, 28.59f, 41.02f}, {0, 0, 88}}},
        {"coordinates at the limit", {"--marker=-1000,1000,0"}, "999999999", {{-1000, 1000, 0}}},
        {"no geometry", {"--no-markers", "--part-number=8700449"}, "8700449", {}},
        {"longest part number",
         {"--part-number", "ABCDEFGHIJ123456789"},
         "ABCDEFGHIJ123456789",
         placeholder},
        {"most markers", markerOptions(manyMarkers(int(Layout::kMaxMarkers))), "999999999",
         manyMarkers(int(Layout::kMaxMarkers))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString out = dir.filePath("tool.rom");
        const Outcome run = generate(QStringList(c.options) << out);
        ASSERT_EQ(run.code, 0) << run.err;
        const QByteArray image = readAll(out);
        // The size is fixed and does not depend on the marker count, so an image without markers
        // is as long as one with the most.
        ASSERT_EQ(std::size_t(image.size()), Layout::kImageSize);

        EXPECT_EQ(image.mid(int(Layout::kMagicOffset), 4), QByteArray(Layout::kMagic, 4));
        EXPECT_EQ(image.mid(int(Layout::kSecondMagicOffset), 4), QByteArray(Layout::kMagic, 4));
        const QByteArray field =
            image.mid(int(Layout::kPartNumberOffset), int(Layout::kPartNumberLength));
        // The text is followed by zero bytes up to the end of the field; "8700340" fills 7 bytes
        // and leaves kPartNumberLength - 7 zeros.
        EXPECT_EQ(field,
                  QByteArray::fromStdString(c.partNumber) +
                      QByteArray(int(Layout::kPartNumberLength - c.partNumber.size()), '\0'));
        // The count is a single byte, read as unsigned so that a high count cannot come out
        // negative.
        ASSERT_EQ(std::size_t(static_cast<unsigned char>(image[int(Layout::kMarkerCountOffset)])),
                  c.markers.size());
        // Each coordinate is a 4-byte float at kMarkersOffset + m * kMarkerStride + axis * 4, so
        // marker 1's Y lies at kMarkersOffset + kMarkerStride + 4. They are compared exactly
        // against float values.
        for (std::size_t m = 0; m < c.markers.size(); ++m)
            for (std::size_t axis = 0; axis < 3; ++axis)
                EXPECT_EQ(
                    floatAt(image, Layout::kMarkersOffset + m * Layout::kMarkerStride + axis * 4),
                    c.markers[m][axis])
                    << "marker " << m << " axis " << axis;

        // Nothing but the listed fields: no stale bytes from an earlier tool.
        const std::size_t markersEnd =
            Layout::kMarkersOffset + c.markers.size() * Layout::kMarkerStride;
        // markersEnd follows the case's own marker count, so unused marker slots must be zero too;
        // with --no-markers every byte of the marker area is checked.
        for (std::size_t i = 0; i < Layout::kImageSize; ++i) {
            const bool listed =
                i < 4 || i == Layout::kMarkerCountOffset ||
                (i >= Layout::kMarkersOffset && i < markersEnd) ||
                (i >= Layout::kSecondMagicOffset && i < Layout::kSecondMagicOffset + 4) ||
                (i >= Layout::kPartNumberOffset &&
                 i < Layout::kPartNumberOffset + Layout::kPartNumberLength);
            if (!listed) {
                EXPECT_EQ(image[int(i)], '\0') << "byte " << i;
            }
        }
    }
}

TEST(ToolImageGenerator, RejectsBadInputWithoutWritingAFile)
{
    struct Case {
        QStringList options;
        const char* message;  // part of what the generator says
    };
    // 1e39 lies beyond float's range, yet it must be reported as past 1000 mm and not as malformed
    // the way "inf" is; the 21-marker case is one more than kMaxMarkers.
    const std::vector<Case> cases = {
        {{"--part-number", ""}, "--part-number"},
        {{"--part-number", "ABCDEFGHIJ1234567890"}, "longer than 19"},
        {{"--part-number", "8700 340"}, "printable ASCII"},
        {{"--part-number", QString::fromUtf8("87003\xc3\xa4")}, "printable ASCII"},
        {{"--part-number", "1", "--part-number", "2"}, "more than once"},
        {{"--marker", "1,2"}, "X,Y,Z"},
        {{"--marker", "1,2,3,4"}, "X,Y,Z"},
        {{"--marker", "1,,3"}, "X,Y,Z"},
        {{"--marker", "a,b,c"}, "X,Y,Z"},
        {{"--marker", "nan,0,0"}, "X,Y,Z"},
        {{"--marker", "0,inf,0"}, "X,Y,Z"},
        {{"--marker", "0,0,1e39"}, "1000 mm"},
        {{"--marker", "1000.5,0,0"}, "1000 mm"},
        {{"--marker", "0,0,0", "--no-markers"}, "exclude each other"},
        {markerOptions(manyMarkers(int(Layout::kMaxMarkers) + 1)), "at most 20"},
        {{"--marker"}, "--marker"},
        {{"--geometry", "1,2,3"}, "geometry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString out = dir.filePath("tool.rom");
        // The output goes first: a missing option value must not swallow it.
        const Outcome run = generate(QStringList{out} << c.options);
        // Exit code 2 marks a usage error, in contrast to 1 for an output that cannot be written
        // (see the next test).
        EXPECT_EQ(run.code, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // The file must not exist, so every option is checked before anything is written.
        EXPECT_FALSE(QFile::exists(out));
    }
}

// A missing output or a second output is a usage error (2); an output in a directory that does not
// exist fails at run time (1).
TEST(ToolImageGenerator, NeedsExactlyOneWritableOutput)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        QStringList arguments;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {{}, 2},
        {{dir.filePath("a.rom"), dir.filePath("b.rom")}, 2},
        {{dir.filePath("missing/tool.rom")}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Outcome run = generate(c.arguments);
        EXPECT_EQ(run.code, c.exitCode);
        EXPECT_FALSE(run.err.empty());
    }
    // Nothing was created by any case: not a.rom, not b.rom, and not the missing directory.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST(ToolImageGenerator, HelpListsTheOptions)
{
    // Help goes to standard output with exit code 0, and "output" names the positional argument.
    const Outcome run = generate({"--help"});
    ASSERT_EQ(run.code, 0);
    for (const char* option : {"--part-number", "--marker", "--no-markers", "output"})
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
}
