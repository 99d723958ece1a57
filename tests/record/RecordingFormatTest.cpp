// The recording format on its own: a frame written and read back holds the
// very same bits, and a file that is not a sound recording is refused with
// the line and what is wrong with it, never half read.
#include <ndirecording/Recording.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace ndi_recording;

namespace {

// A well-formed aurora header with a single tool, ending in a newline so frame lines can be
// appended right after it; most refusal cases are built by editing it or adding frames behind it.
const std::string kHeader =
    R"({"format":"ndi-track-recording","version":1,"family":"aurora","device":"/dev/ttyUSB0",)"
    R"("start_utc":"2026-12-11T00:00:00.000000000Z","start_ns":"1796774400000000000",)"
    R"("tools":[{"id":"ndi-aurora-4-610065","name":"Probe","model":"610065","port":4}],)"
    R"("files":[]})"
    "\n";

// Builds one newline-terminated frame line for the header's tool. The seq and t_ns values are
// given by the caller, matrix is the text between the brackets (identity by default), and extra is
// spliced into the tool object just after the matrix, so a case can break exactly one field.
std::string frame(int seq, long long tNs,
                  const std::string& matrix = "1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1",
                  const std::string& extra = "")
{
    // The line opens with {"seq": so index 7 holds the first digit of a one-digit seq. The
    // "fractional seq" case depends on that offset, and "a key twice" inserts at index 1, just
    // inside the opening brace.
    return R"({"seq":)" + std::to_string(seq) + R"(,"t_ns":)" + std::to_string(tNs) +
           R"(,"stamp_ms":1796774400000,"main":"","tools":[{"id":"ndi-aurora-4-610065",)"
           R"("name":"Probe","model":"610065","state":"ok","active":true,"status":0,)"
           R"("quality":0.973,"stamp_ms":1796774400000,"matrix":[)" +
           matrix + "]" + extra + R"(}],"markers":[]})" + "\n";
}

// Bit for bit, but for the sign of a zero, which Qt's JSON reader drops and
// no pose or marker position depends on.
bool sameBits(double a, double b)
{
    // memcmp compares stored bytes, so 0.0 against -0.0 fails it and the second clause accepts any
    // two zeros. A NaN passes only when its bytes match, which is why the matrix check adds its
    // own isnan clause.
    return std::memcmp(&a, &b, sizeof a) == 0 || (a == 0 && b == 0);
}

}  // namespace

// Round-trips a header and one frame through headerLine, frameLine and parseRecording. The values
// sit at edges: escapes in a name, a space in a path, integers past 2^53, and doubles that are
// subnormal, infinite or NaN, or that need all 17 significant digits.
TEST(RecordingFormat, WhatIsWrittenReadsBackBitForBit)
{
    RecordingHeader header;
    header.family = "vega";
    header.device = "10.0.0.7:8765";
    header.startUtc = "2026-12-11T00:00:00.123456789Z";
    header.startNs = 1796774400123456789;  // beyond what a double holds exactly
    // The name holds a quote, a newline, a backslash, a control byte and two bytes above ASCII, so
    // each one must survive escaping and unescaping exactly.
    header.tools = {{"ndi-polaris-100000", "Left \"hand\"\n\\ tool\x01 \xc3\xa9", "", 0}};
    header.files = {{"marker", "Left", "/tmp/a b/left.rom", 0}};

    RecordedFrame f;
    f.seq = 1;
    f.offsetNs = 9007199254740991;  // 2^53 - 1
    f.stampMs = 1796774400123;
    f.mainId = "ndi-polaris-100000";
    RecordedInstrument i;
    i.id = header.tools[0].id;
    i.name = header.tools[0].name;
    i.state = ToolState::Ok;
    i.active = true;
    i.status = -3;
    i.quality = -0.25;
    i.stampMs = 1796774400122;
    // These values would come back wrong from a short or rounded decimal form, or have no plain
    // JSON number at all (NaN and both infinities). Only the sign of -0.0 may be lost, and
    // sameBits tolerates that.
    const double tricky[16] = {0.1,
                               1.0 / 3.0,
                               -0.0,
                               5e-324,
                               std::numeric_limits<double>::max(),
                               -std::numeric_limits<double>::min(),
                               std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               static_cast<double>(0.70710677f),
                               123456.789012345678,
                               1e22,
                               -1e-7,
                               18446744073709551616.0,
                               -1e19,
                               1.0};
    for (int k = 0; k < 16; ++k) i.matrix[static_cast<std::size_t>(k)] = tricky[k];
    f.instruments.push_back(i);
    // The first marker has no owner and the second belongs to the tool. 0.1f widens to a double
    // that is not 0.1, so a float-origin value must come back unchanged.
    f.markers = {{"", {-150.25, 0.1f, -1600.0}}, {"ndi-polaris-100000", {1e-300, 2, 3}}};

    // The header and frame lines are joined as they would sit one after another in a file and
    // parsed as a whole.
    const Recording r = parseRecording(headerLine(header) + frameLine(f));
    EXPECT_EQ(r.header.family, header.family);
    EXPECT_EQ(r.header.device, header.device);
    // Compared as an integer; kHeader shows start_ns written as a quoted string, so a reader that
    // passed it through a double would lose its last digits here.
    EXPECT_EQ(r.header.startNs, header.startNs);
    EXPECT_EQ(r.header.startUtc, header.startUtc);
    ASSERT_EQ(r.header.tools.size(), 1u);
    EXPECT_EQ(r.header.tools[0].name, header.tools[0].name);
    ASSERT_EQ(r.header.files.size(), 1u);
    EXPECT_EQ(r.header.files[0].path, "/tmp/a b/left.rom");
    ASSERT_EQ(r.frames.size(), 1u);
    const RecordedFrame& g = r.frames[0];
    EXPECT_EQ(g.offsetNs, f.offsetNs);
    EXPECT_EQ(g.stampMs, f.stampMs);
    EXPECT_EQ(g.mainId, f.mainId);
    ASSERT_EQ(g.instruments.size(), 1u);
    const RecordedInstrument& j = g.instruments[0];
    EXPECT_EQ(j.name, i.name);
    EXPECT_EQ(j.state, ToolState::Ok);
    EXPECT_EQ(j.status, -3);
    EXPECT_TRUE(sameBits(j.quality, i.quality));
    // Two NaNs are accepted whatever their payload bits.
    for (std::size_t k = 0; k < 16; ++k)
        EXPECT_TRUE(sameBits(j.matrix[k], i.matrix[k]) ||
                    (std::isnan(j.matrix[k]) && std::isnan(i.matrix[k])))
            << "matrix[" << k << "] " << i.matrix[k] << " came back as " << j.matrix[k];
    ASSERT_EQ(g.markers.size(), 2u);
    EXPECT_EQ(g.markers[0].owner, "");
    EXPECT_EQ(g.markers[1].owner, "ndi-polaris-100000");
    for (std::size_t m = 0; m < 2; ++m)
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_TRUE(sameBits(g.markers[m].position[k], f.markers[m].position[k]));
}

TEST(RecordingFormat, RefusesWhatIsNoSoundRecordingWithTheLineAndTheFault)
{
    ReadLimits small;
    small.maxLineBytes = 600;
    small.maxFrames = 2;
    const struct {
        const char* what;
        std::string text;
        std::string message;
        ReadLimits limits;
    } cases[] = {
        {"empty file", "", "the recording is empty", {}},
        {"no header", frame(1, 0), "line 1: not a recording", {}},
        {"newer version",
         R"({"format":"ndi-track-recording","version":2})"
         "\n",
         "line 1: recording format version 2 is not known here",
         {}},
        {"unknown family",
         std::string(kHeader).replace(kHeader.find("aurora"), 6, "optotrak"),
         "line 1: unknown family \"optotrak\"",
         {}},
        {"not JSON", kHeader + "{\"seq\":1,\n", "line 2: not JSON", {}},
        {"cut off", kHeader + frame(1, 0).substr(0, 40), "line 2: cut off", {}},
        {"empty line", kHeader + "\n", "line 2: empty line", {}},
        {"frame lost", kHeader + frame(1, 0) + frame(3, 10), "line 3: frame 3 follows frame 1", {}},
        {"first frames lost",
         kHeader + frame(6, 0) + frame(7, 10),
         "line 2: frame 6 comes first: the frames before it are missing",
         {}},
        {"time goes back",
         kHeader + frame(1, 50) + frame(2, 10),
         "line 3: \"t_ns\" goes back in time",
         {}},
        {"short matrix",
         kHeader + frame(1, 0, "1,0,0,0,0,1,0,0,0,0,1,0,0,0,0"),
         "line 2: tools[0]: \"matrix\" must hold 16 numbers",
         {}},
        {"text in matrix",
         kHeader + frame(1, 0, "1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,\"one\""),
         "line 2: tools[0]: matrix[15] must be a number",
         {}},
        {"overflowing number",
         kHeader + frame(1, 0, "1,0,0,1e999,0,1,0,0,0,0,1,0,0,0,0,1"),
         "line 2: not JSON",
         {}},
        {"misspelt key",
         kHeader + frame(1, 0, "1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1", ",\"colour\":1"),
         "line 2: tools[0]: unknown key \"colour\"",
         {}},
        {"a key twice",
         kHeader + frame(1, 0).replace(1, 0, "\"markers\":[{}],"),
         "line 2: key \"markers\" twice in one object",
         {}},
        {"fractional seq",
         kHeader + frame(1, 0).replace(7, 1, "1.5"),
         "line 2: \"seq\" must be a whole number",
         {}},
        {"unknown state",
         kHeader + frame(1, 0).replace(frame(1, 0).find("\"ok\""), 4, "\"lost\""),
         "line 2: tools[0]: \"state\" must be ok, missing or disabled",
         {}},
        {"line too long",
         kHeader + frame(1, 0, std::string(700, ' ') + "1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1"),
         "line 2: longer than 600 bytes", small},
        {"too many frames", kHeader + frame(1, 0) + frame(2, 1) + frame(3, 2),
         "line 4: more than 2 frames", small},
    };
    // Text that parses without throwing counts as a failure. An exception of any other type
    // escapes the catch and fails the test as well.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            parseRecording(c.text, c.limits);
            ADD_FAILURE() << "accepted";
        } catch (const RecordingError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// Numbers are written in their shortest form, and the reader takes that form
// and the exponent form that earlier writers used alike.
TEST(RecordingFormat, NumbersAreWrittenShortAndReadInEitherForm)
{
    // Each case pairs three marker coordinates with the exact text expected after "p": in the
    // written line. Together they cover integers with no decimal point, short decimals, exponents
    // with a sign and at least two digits, and whichever form is shorter for large values: -1e19
    // as -1e+19, but 2^64 spelled out in its 20 digits.
    const struct {
        std::array<double, 3> values;
        const char* written;
    } cases[] = {
        {{0, 1, -180}, "[0,1,-180]"},
        {{-150.25, 0.973, 90.25}, "[-150.25,0.973,90.25]"},
        {{1e22, 5e-324, -1e-7}, "[1e+22,5e-324,-1e-07]"},
        {{123456789012345680.0, 18446744073709551616.0, -1e19},
         "[123456789012345680,18446744073709551616,-1e+19]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        RecordedFrame f;
        f.seq = 1;
        f.markers = {{"", c.values}};
        const std::string line = frameLine(f);
        // Marker coordinates are written under the key "p", so this search finds the array exactly
        // as serialised.
        EXPECT_NE(line.find(std::string("\"p\":") + c.written), std::string::npos) << line;
        const Recording r = parseRecording(kHeader + line);
        ASSERT_EQ(r.frames.size(), 1u);
        ASSERT_EQ(r.frames[0].markers.size(), 1u);
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_TRUE(sameBits(r.frames[0].markers[0].position[k], c.values[k]));
    }
    // The older form writes every number in exponent notation, -0e+00 included. The reader must
    // give the same doubles as for the short form, with -0 matched by the zero rule of sameBits.
    const Recording older =
        parseRecording(kHeader + frame(1, 0,
                                       "1e+00,0e+00,-0e+00,2.05e+01,0e+00,1e+00,0e+00,9.025e+01,"
                                       "0e+00,0e+00,1e+00,-1.8e+02,0e+00,0e+00,0e+00,1e+00"));
    ASSERT_EQ(older.frames.size(), 1u);
    // The translation entries 20.5, 90.25 and -180 sit at indices 3, 7 and 11, the last column of
    // the row-major 4x4 matrix.
    const std::array<double, 16> expected{1, 0, 0, 20.5, 0, 1, 0, 90.25, 0, 0, 1, -180, 0, 0, 0, 1};
    for (std::size_t k = 0; k < 16; ++k)
        EXPECT_TRUE(sameBits(older.frames[0].instruments[0].matrix[k], expected[k])) << k;
}
