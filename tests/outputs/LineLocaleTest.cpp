// ndi-track's lines under the user's locale: Qt takes it from the
// environment at start, and a decimal comma from printf would split every
// csv number into two fields. The lines must be the same bytes as under "C".
#include "FramePrinter.h"

#include <QTemporaryDir>

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Builds a frame with one tool at the identity rotation, translated by (12.5, -40.125, -250.75),
// with a fractional quality, so every number printed from it has a decimal separator that a comma
// locale would change.
ndi_track::Frame oneTool()
{
    auto data = std::make_shared<Velantor::TrackingStreamData>();
    data->timestamp = 1796774400123;
    Velantor::TrackingInstrument i(Velantor::TrackerID("Stylus", "610065", "Stylus"), true);
    i.matrix = Eigen::Matrix4d::Identity();
    i.matrix.block<3, 1>(0, 3) = Eigen::Vector3d(12.5, -40.125, -250.75);
    i.quality = 0.0731;
    i.timestamp = data->timestamp;
    data->instruments.push_back(i);
    return {7, data};
}

TEST(LineLocale, LinesReadTheSameUnderADecimalCommaLocale)
{
    const char* source = "/usr/share/i18n/locales/de_DE";
    // localedef needs the de_DE source; when it is absent the test is skipped, not failed.
    if (std::FILE* f = std::fopen(source, "r")) {
        std::fclose(f);
    } else {
        GTEST_SKIP() << source << " is missing (Debian package locales)";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.path().toStdString();
    // Compiles the locale into the temporary directory, so no installed de_DE locale is needed;
    // LOCPATH below points the C library at it.
    const std::string make = "localedef -i de_DE -f UTF-8 '" + path + "/de_DE.UTF-8' 2>/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;

    const ndi_track::Frame frame = oneTool();
    // Reference lines, printed while the process is still in the "C" locale.
    const std::string csv = ndi_track::FramePrinter(ndi_track::OutputFormat::Csv).lines(frame);
    const std::string jsonl = ndi_track::FramePrinter(ndi_track::OutputFormat::Jsonl).lines(frame);

    ::setenv("LOCPATH", path.c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char comma[16];
    // Probe for the switch: under de_DE, "%.1f" of 1.5 prints "1,5".
    std::snprintf(comma, sizeof comma, "%.1f", 1.5);
    const std::string csvThere = ndi_track::FramePrinter(ndi_track::OutputFormat::Csv).lines(frame);
    const std::string jsonlThere =
        ndi_track::FramePrinter(ndi_track::OutputFormat::Jsonl).lines(frame);
    // The locale is restored before any assertion, because a failing ASSERT returns at once and
    // would leave later tests in the comma locale.
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");

    ASSERT_STREQ(comma, "1,5") << "the locale did not take";
    EXPECT_EQ(csvThere, csv);
    EXPECT_EQ(jsonlThere, jsonl);
    // Printed to three decimals, 12.5 becomes "12.500", and the comma only separates fields.
    EXPECT_NE(csv.find(",12.500,-40.125,-250.750,"), std::string::npos) << csv;
}

}  // namespace
