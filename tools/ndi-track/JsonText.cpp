#include "JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace ndi_track::json {

void appendNumber(std::string& out, double value)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (value == 0) {
        out += '0';  // negative zero too
        return;
    }
    // The shortest digits that read back as the value, and where the decimal
    // point goes (decimalPoint digits before it).
    char scientific[32];
    const auto written = std::to_chars(std::begin(scientific), std::end(scientific), value,
                                       std::chars_format::scientific);
    const std::string_view text(scientific, static_cast<std::size_t>(written.ptr - scientific));
    const bool negative = text.front() == '-';
    const std::size_t e = text.find('e');
    // The exponent's sign is explicit ("e+05", "e-07"); the text ends at its
    // last digit, with no terminating zero.
    int exponent = 0;
    std::from_chars(text.data() + e + 2, text.data() + text.size(), exponent);
    if (text[e + 1] == '-') exponent = -exponent;
    char digits[24];
    int count = 0;
    for (std::size_t k = negative ? 1 : 0; k < e; ++k)
        if (text[k] != '.') digits[count++] = text[k];
    const int decimalPoint = exponent + 1;

    // Integers below 2^64 are written out in full; other numbers in the
    // shorter of the decimal and the exponent form, with the ties and the
    // extra room for long numbers that Qt gives the decimal form.
    const double magnitude = std::fabs(value);
    const bool integer = magnitude < 18446744073709551616.0 && std::trunc(magnitude) == magnitude;
    const int room = 4 + (decimalPoint > 10 ? 1 : 0);
    const bool decimal =
        integer || (decimalPoint <= 0 ? 1 - decimalPoint <= 4 : decimalPoint <= count + room);
    if (negative) out += '-';
    if (!decimal) {
        out += digits[0];
        if (count > 1) {
            out += '.';
            out.append(digits + 1, static_cast<std::size_t>(count - 1));
        }
        char tail[8];
        const auto end = std::to_chars(tail, tail + sizeof tail, std::abs(exponent)).ptr;
        out += exponent < 0 ? "e-" : "e+";
        if (end - tail < 2) out += '0';
        out.append(tail, end);
    } else if (decimalPoint >= count) {
        out.append(digits, static_cast<std::size_t>(count));
        out.append(static_cast<std::size_t>(decimalPoint - count), '0');
    } else if (decimalPoint > 0) {
        out.append(digits, static_cast<std::size_t>(decimalPoint));
        out += '.';
        out.append(digits + decimalPoint, static_cast<std::size_t>(count - decimalPoint));
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-decimalPoint), '0');
        out.append(digits, static_cast<std::size_t>(count));
    }
}

void appendString(std::string& out, std::string_view text)
{
    for (unsigned char c : text) {
        if (c >= 0x80) {
            // Names beyond ASCII are rare: Qt decides how bytes that are not
            // UTF-8 are replaced, as it always did.
            const QByteArray quoted =
                QJsonDocument(
                    QJsonArray{QString::fromUtf8(text.data(), static_cast<int>(text.size()))})
                    .toJson(QJsonDocument::Compact);
            out.append(quoted.constData() + 1, static_cast<std::size_t>(quoted.size() - 2));
            return;
        }
    }
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

}  // namespace ndi_track::json
