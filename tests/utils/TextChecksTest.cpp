// The two text checks the streams apply to configuration and reply fields.
#include <NDIUtils.h>

#include <ndi/protocol.h>

#include <gtest/gtest.h>

#include <array>
#include <string>

using Velantor::NDIUtils;

TEST(TextChecks, IsValidIpAndIsNumber)
{
    struct Row {
        std::string text;
        bool ip;
        bool number;
    };
    const Row rows[] = {
        {"", false, false},
        {"auto", false, false},
        {"192.168.0.1", true, false},
        {"10.0.0.7", true, false},
        {"1.2.3", false, false},
        {"0123456789", false, true},
        {"999999999", false, true},
        {"7", false, true},
        {"+12", false, false},
        {"-1", false, false},
        {" 12", false, false},
        {"12 ", false, false},
        {"1.5", false, false},
        {std::string("12\0"
                     "3",
                     4),
         false, false},              // an embedded NUL is not a digit
        {"\xd9\xa3", false, false},  // nor is a non-ASCII digit
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("text: \"" + row.text + "\"");
        EXPECT_EQ(NDIUtils::isValidIp(row.text), row.ip);
        EXPECT_EQ(NDIUtils::isNumber(row.text), row.number);
    }
}

// An address is four decimal numbers from 0 to 255 without leading zeros and
// nothing else: every other form a resolver takes names another host than it
// seems to ("010.0.0.020" is 8.0.0.16), so the streams refuse it, and the
// library gives the four numbers the connection goes to.
TEST(TextChecks, AnAddressIsFourPlainDecimalNumbers)
{
    struct Row {
        std::string text;
        std::array<int, 4> parsed;  // {-1, ...}: refused
    };
    const std::array<int, 4> no = {-1, -1, -1, -1};
    const Row rows[] = {
        {"10.0.0.7", {10, 0, 0, 7}},
        {"0.0.0.0", {0, 0, 0, 0}},
        {"255.255.255.255", {255, 255, 255, 255}},
        {"127.0.0.1", {127, 0, 0, 1}},
        {"010.0.0.020", no},  // leading zeros: octal to a resolver
        {"127.0.0.01", no},
        {"127.000.0.1", no},
        {"00.0.0.0", no},
        {"0x7f.0.0.1", no},  // hexadecimal
        {"127.0.0.0x1", no},
        {"127.1", no},  // short forms
        {"10.1.2", no},
        {"2130706433", no},
        {"256.0.0.1", no},  // out of range
        {"300.1.1.1", no},
        {"1.2.3.1000", no},
        {"1234.5.6.7", no},
        {" 10.0.0.7", no},  // spaces
        {"10.0.0.7 ", no},
        {"10. 0.0.7", no},
        {"10.0.0.7.", no},  // trailing dot, empty groups, more groups
        {".10.0.0.7", no},
        {"10..0.7", no},
        {"10.0.0.7.5", no},
        {"camera at 10.0.0.7:8765", no},
        {"10.0.0.7:8765", no},
        {"+1.2.3.4", no},
        {"", no},
        {std::string("10.0.0.7\0junk", 13), no},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("text: \"" + row.text + "\"");
        const bool valid = row.parsed[0] >= 0;
        EXPECT_EQ(NDIUtils::isValidIp(row.text), valid);
        unsigned char bytes[4] = {1, 2, 3, 4};
        if (row.text.find('\0') == std::string::npos) {
            EXPECT_EQ(ndiParseIPv4Address(row.text.c_str(), bytes), valid ? 1 : 0);
            const std::array<int, 4> got = {bytes[0], bytes[1], bytes[2], bytes[3]};
            const std::array<int, 4> untouched = {1, 2, 3, 4};
            EXPECT_EQ(got, valid ? row.parsed : untouched)
                << "a refused text leaves the address alone";
        }
    }
    EXPECT_EQ(ndiParseIPv4Address(nullptr, nullptr), 0);
    EXPECT_EQ(ndiParseIPv4Address("10.0.0.7", nullptr), 1);
}
