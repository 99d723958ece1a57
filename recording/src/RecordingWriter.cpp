/*
 * Serialises a recording as JSON lines: headerLine builds one object for the recording's header
 * (format, version, device, start time, tools, files) and frameLine one object per frame (each
 * instrument's state, quality and matrix, plus the markers), each ending in a newline. Both
 * assemble the text by hand through the helpers above, so no JSON library is involved.
 * auroraPortOfId separately reads a port number out of a tool id.
 */
#include <ndirecording/Recording.h>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace ndi_recording {

namespace {

// Shortest text that reads back as the same double (0, 1, -180, 0.973),
// independent of the locale (Qt sets the process locale, and some write a
// decimal comma). Qt's reader takes a whole number as an integer when it
// fits 64 bits, which gives the same double, and as a double when not; -0
// comes back as 0.
// JSON has no NaN or infinity: they go as strings, which the reader takes.
void appendNumber(std::string& out, double value)
{
    if (std::isnan(value)) {
        out += "\"nan\"";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "\"inf\"" : "\"-inf\"";
        return;
    }
    char buffer[40];
    // Without a format argument, to_chars writes the shortest text that reads back exactly, which
    // takes at most 24 characters, so 40 bytes always hold it and result.ptr marks its end.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

template <typename Integer>
void appendInteger(std::string& out, Integer value)
{
    // 24 bytes hold any 64-bit integer: at most 20 digits and a sign.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendText(std::string& out, const std::string& text)
{
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Only the quote and the backslash need a backslash; every byte from 0x20 up, including
        // each byte of a UTF-8 sequence, is copied unchanged.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

// Writes the separating comma and the quoted name with its colon; callers pass first = true for
// the opening key of each object, so no comma follows the brace.
void key(std::string& out, const char* name, bool first = false)
{
    if (!first) out += ',';
    out += '"';
    out += name;
    out += "\":";
}

}  // namespace

const char* stateName(ToolState state)
{
    switch (state) {
    case ToolState::Ok: return "ok";
    case ToolState::Missing: return "missing";
    case ToolState::Disabled: return "disabled";
    }
    // A value outside the three enumerators skips every case and is written as missing.
    return "missing";
}

std::string headerLine(const RecordingHeader& h)
{
    std::string out = "{";
    key(out, "format", true);
    appendText(out, kFormatName);
    key(out, "version");
    appendInteger(out, kFormatVersion);
    key(out, "family");
    appendText(out, h.family);
    key(out, "device");
    appendText(out, h.device);
    key(out, "start_utc");
    appendText(out, h.startUtc);
    // 64 bits do not fit a double: many JSON readers would round it.
    key(out, "start_ns");
    appendText(out, std::to_string(h.startNs));
    key(out, "tools");
    out += '[';
    for (std::size_t i = 0; i < h.tools.size(); ++i) {
        const RecordedTool& t = h.tools[i];
        // A comma goes before every element but the first, so an empty list gives [].
        if (i) out += ',';
        out += '{';
        key(out, "id", true);
        appendText(out, t.id);
        key(out, "name");
        appendText(out, t.name);
        key(out, "model");
        appendText(out, t.model);
        key(out, "port");
        appendInteger(out, t.port);
        out += '}';
    }
    out += ']';
    key(out, "files");
    out += '[';
    for (std::size_t i = 0; i < h.files.size(); ++i) {
        const ToolFile& f = h.files[i];
        if (i) out += ',';
        out += '{';
        key(out, "kind", true);
        appendText(out, f.kind);
        key(out, "name");
        appendText(out, f.name);
        key(out, "path");
        appendText(out, f.path);
        key(out, "port");
        appendInteger(out, f.port);
        out += '}';
    }
    out += "]}\n";
    return out;
}

std::string frameLine(const RecordedFrame& f)
{
    std::string out = "{";
    key(out, "seq", true);
    appendInteger(out, f.seq);
    key(out, "t_ns");
    appendInteger(out, f.offsetNs);
    key(out, "stamp_ms");
    appendInteger(out, f.stampMs);
    key(out, "main");
    appendText(out, f.mainId);
    key(out, "tools");
    out += '[';
    for (std::size_t i = 0; i < f.instruments.size(); ++i) {
        const RecordedInstrument& t = f.instruments[i];
        if (i) out += ',';
        out += '{';
        key(out, "id", true);
        appendText(out, t.id);
        key(out, "name");
        appendText(out, t.name);
        key(out, "model");
        appendText(out, t.model);
        key(out, "state");
        appendText(out, stateName(t.state));
        key(out, "active");
        out += t.active ? "true" : "false";
        key(out, "status");
        appendInteger(out, t.status);
        key(out, "quality");
        appendNumber(out, t.quality);
        key(out, "stamp_ms");
        appendInteger(out, t.stampMs);
        key(out, "matrix");
        out += '[';
        // The matrix is written with as many numbers as the vector holds, which is 0 numbers when
        // it is empty.
        for (std::size_t k = 0; k < t.matrix.size(); ++k) {
            if (k) out += ',';
            appendNumber(out, t.matrix[k]);
        }
        out += "]}";
    }
    out += ']';
    key(out, "markers");
    out += '[';
    for (std::size_t i = 0; i < f.markers.size(); ++i) {
        const RecordedMarker& m = f.markers[i];
        if (i) out += ',';
        out += '{';
        key(out, "owner", true);
        appendText(out, m.owner);
        key(out, "p");
        out += '[';
        // Exactly three coordinates are read from each marker's position.
        for (std::size_t k = 0; k < 3; ++k) {
            if (k) out += ',';
            appendNumber(out, m.position[k]);
        }
        out += "]}";
    }
    out += "]}\n";
    return out;
}

// Returns 1 to 99 only for ids of the form "ndi-aurora-<digits>-…". For example, "ndi-aurora-12-a"
// gives 12, while "ndi-aurora-0-a", "ndi-aurora-123-a" and "ndi-aurora-7" give 0.
int auroraPortOfId(const std::string& id)
{
    const std::string prefix = "ndi-aurora-";
    if (id.compare(0, prefix.size(), prefix) != 0) return 0;
    int port = 0;
    std::size_t i = prefix.size();
    // The port < 100 bound stops reading after the third digit. This keeps port from overflowing
    // on a long run of digits, and the '-' check below then fails for such ids.
    for (; i < id.size() && id[i] >= '0' && id[i] <= '9' && port < 100; ++i)
        port = port * 10 + (id[i] - '0');
    return i < id.size() && id[i] == '-' && port >= 1 && port <= 99 ? port : 0;
}

}  // namespace ndi_recording
