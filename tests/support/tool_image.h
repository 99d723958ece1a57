#pragma once
// Tool-definition images as the tests, benchmarks and fuzz targets need them:
// the part number the simulator knows a tool by and, optionally, the marker
// geometry it places the tool's markers from.
#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace testkit {

using MarkerPosition = std::array<double, 3>;  // tool coordinates, mm

// An image of `size` bytes (at least the layout's image size): both magics,
// the markers and the part number. A part number longer than its field is
// cut to the field, and markers beyond the layout's maximum are left out, so
// that no caller writes past a field into the next one.
std::string toolImage(const std::string& partNumber,
                      const std::vector<MarkerPosition>& markers = {}, std::size_t size = 0);

// The image written to `path`; false when the file cannot be written.
bool writeToolImage(const std::string& path, const std::string& partNumber,
                    const std::vector<MarkerPosition>& markers = {});

}  // namespace testkit
