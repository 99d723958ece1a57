/*
 * Builds a tool-definition image as a zero-filled byte string laid out by ToolImageLayout, with
 * the magic at both of its offsets, a marker count byte, three floats per marker and the part
 * number. writeToolImage writes that image to a file.
 */
#include "tool_image.h"

#include <ToolImageLayout.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace testkit {

namespace L = ToolImageLayout;

std::string toolImage(const std::string& partNumber, const std::vector<MarkerPosition>& markers,
                      std::size_t size)
{
    std::string image(std::max(size, L::kImageSize), '\0');
    std::memcpy(&image[L::kMagicOffset], L::kMagic, sizeof L::kMagic);
    const std::size_t count = std::min(markers.size(), L::kMaxMarkers);
    image[L::kMarkerCountOffset] = static_cast<char>(count);
    for (std::size_t m = 0; m < count; ++m)
        for (std::size_t k = 0; k < 3; ++k) {
            // Each coordinate is narrowed from double to float and copied in host byte order, four
            // bytes apart within the marker's stride.
            const float f = static_cast<float>(markers[m][k]);
            std::memcpy(&image[L::kMarkersOffset + m * L::kMarkerStride + 4 * k], &f, sizeof f);
        }
    std::memcpy(&image[L::kSecondMagicOffset], L::kMagic, sizeof L::kMagic);
    std::memcpy(&image[L::kPartNumberOffset], partNumber.data(),
                std::min(partNumber.size(), L::kPartNumberLength));
    return image;
}

bool writeToolImage(const std::string& path, const std::string& partNumber,
                    const std::vector<MarkerPosition>& markers)
{
    const std::string image = toolImage(partNumber, markers);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(image.data(), static_cast<std::streamsize>(image.size()));
    file.close();
    // close() flushes the stream, so checking fail() after it also catches a failed open or write.
    return !file.fail();
}

}  // namespace testkit
