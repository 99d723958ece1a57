#pragma once
// JSON numbers and strings written straight into a line, byte for byte as
// Qt's compact JSON writes them: jsonl lines written before stay what their
// readers have seen, while a frame no longer costs a document of its own.
#include <string>
#include <string_view>

namespace ndi_track::json {

// Shortest text that reads back as the same double; "null" when not finite.
void appendNumber(std::string& out, double value);
// The text quoted and escaped.
void appendString(std::string& out, std::string_view text);

}  // namespace ndi_track::json
