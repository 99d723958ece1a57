// jsonl lines are written by hand, frame by frame, and must stay the bytes
// Qt's JSON writer gave them: readers of earlier files, and scripts that
// compare lines, see no change. Qt is the oracle here.
#include "FramePrinter.h"
#include "JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Qt writes only arrays or objects as a document, so the value goes into a one-element array and
// the first and last bytes, the brackets, are cut off: 0.5 is written as [0.5] and gives 0.5.
std::string qtNumber(double value)
{
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return std::string(text.constData() + 1, static_cast<std::size_t>(text.size() - 2));
}

// Same array trick for a string; what remains between the brackets is the string with its quotes
// and escapes, as Qt writes it.
std::string qtString(const std::string& value)
{
    const QByteArray text =
        QJsonDocument(QJsonArray{QString::fromStdString(value)}).toJson(QJsonDocument::Compact);
    return std::string(text.constData() + 1, static_cast<std::size_t>(text.size() - 2));
}

// Appending to an empty string leaves just the one token, so it can be compared byte for byte with
// Qt's.
std::string number(double value)
{
    std::string out;
    ndi_track::json::appendNumber(out, value);
    return out;
}

std::string quoted(const std::string& value)
{
    std::string out;
    ndi_track::json::appendString(out, value);
    return out;
}

TEST(JsonText, NumbersAreWrittenAsQtWritesThem)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Fixed edge cases first: signed zero, the switch to exponent form, the smallest subnormal,
    // the largest double, the infinities and NaN. Whatever Qt writes for each, ours must write the
    // same.
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1,
                                  -1,
                                  0.5,
                                  1e-4,
                                  1.2e-5,
                                  0.00012345,
                                  123456789012,
                                  1e15,
                                  1.2345e19,
                                  1.9e19,  // above 2^64: no longer written out in full
                                  1e20,
                                  1.7454413299999998e20,
                                  -1.7081608600000001e21,
                                  5e-324,
                                  std::numeric_limits<double>::max(),
                                  1796774400123.0,  // a time stamp in ms
                                  -250.00000000000003,
                                  0.70710678118654757,
                                  inf,
                                  -inf,
                                  std::numeric_limits<double>::quiet_NaN()};
    // A fixed seed gives the same 300000 random values on every run (three per pass), so a failure
    // can be repeated.
    std::mt19937_64 random(20261212);
    for (int k = 0; k < 100000; ++k) {
        // poses, time stamps and qualities: decimals of every size...
        const double decimal =
            static_cast<double>(static_cast<std::int64_t>(random() % 2000000001) - 1000000000) /
            1e6 * std::pow(10.0, static_cast<int>(random() % 50) - 25);
        values.push_back(decimal);
        values.push_back(std::round(decimal));
        // ...and any double at all
        const std::uint64_t bits = random();
        double any;
        std::memcpy(&any, &bits, sizeof any);
        values.push_back(any);
    }
    int mismatches = 0;
    for (double v : values) {
        // Only the first ten mismatches are reported, so a broken writer does not flood the log.
        // The count keeps going and the final check fails on any mismatch.
        if (number(v) != qtNumber(v) && ++mismatches <= 10)
            ADD_FAILURE() << "ours " << number(v) << ", Qt " << qtNumber(v);
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(JsonText, StringsAreEscapedAsQtEscapesThem)
{
    std::vector<std::string> values = {"",
                                       "Stylus",
                                       "8700339",
                                       "a \"b\" c\\d",
                                       "\xC3\xA9tiquette",
                                       "\xE2\x82\xAC 3",
                                       "cut \xC3",
                                       "\xFF\xFE",
                                       "tab\there",
                                       std::string("nul\0byte", 8)};
    // Every byte value followed by x: this covers control characters, the quote, the backslash,
    // NUL and lone bytes of 0x80 and above, which are not valid UTF-8 alone. Qt's handling of each
    // of them is the reference.
    for (int c = 0; c < 256; ++c) values.push_back(std::string(1, static_cast<char>(c)) + "x");
    for (const std::string& v : values) EXPECT_EQ(quoted(v), qtString(v)) << v;
}

// Key order and shape: the printer's line read by Qt and written again is
// the same line.
TEST(JsonText, APrintedLineIsTheDocumentQtWouldWrite)
{
    auto data = std::make_shared<Velantor::TrackingStreamData>();
    data->timestamp = 1796774400123;
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.topLeftCorner<3, 3>() =
        Eigen::AngleAxisd(0.5, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    pose.block<3, 1>(0, 3) = Eigen::Vector3d(12.5, -40.125, -250.0000001);
    // The second id holds quotes, so the printed line needs escaping inside the id and name.
    for (const char* id : {"Stylus", "Ref \"A\""}) {
        Velantor::TrackingInstrument i(Velantor::TrackerID(id, "610065", id), true);
        i.quality = 0.0731;
        i.matrix = pose;
        i.timestamp = data->timestamp;
        data->instruments.push_back(i);
    }
    data->instruments.back().quality = 0;  // not seen: no pose
    const ndi_track::FramePrinter printer(ndi_track::OutputFormat::Jsonl);
    std::string text = printer.lines({123456, data});
    // Two link events are appended, so the round trip checks event lines as well as instrument
    // lines.
    ndi_track::LinkEvent lost{true, 123456, 1796774400456, 0};
    ndi_track::LinkEvent back{false, 123456, 1796774402456, 2.04};
    text += printer.event(lost) + printer.event(back);

    int lines = 0;
    // Qt parses each line and writes it again in compact form. Equality means the key order,
    // spacing and number text are exactly what Qt would produce.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1, ++lines) {
        const std::string line = text.substr(start, end - start);
        const QByteArray again =
            QJsonDocument::fromJson(QByteArray::fromStdString(line)).toJson(QJsonDocument::Compact);
        EXPECT_EQ(line, again.toStdString());
    }
    // Two instrument lines plus two events: only lines ending in a newline are counted, so each
    // output must end its lines with one.
    EXPECT_EQ(lines, 4);
    // The translation column of the pose comes out as position, x first, with 12.5 and -40.125
    // written in their short form.
    EXPECT_NE(text.find("\"position\":[12.5,-40.125,"), std::string::npos) << text;
}

}  // namespace
