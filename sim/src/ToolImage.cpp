/*
 * Reads a tool-definition image uploaded by a host, which counts as an image only when the magic
 * bytes at their offset match. The part number runs up to its first zero byte, with non-printable
 * bytes shown as '?'. Marker positions are read as little-endian floats. A marker count above the
 * layout's maximum, or any coordinate that is not finite or exceeds 1000 in magnitude, leaves the
 * image with no markers instead of rejecting it.
 */
#include <ndisim/ToolImage.h>

#include <ToolImageLayout.h>

#include <cmath>
#include <cstring>

namespace ndisim {

namespace L = ToolImageLayout;

static_assert(L::kUploadSize == std::tuple_size<ImageBytes>::value,
              "an upload fills the image buffer");

namespace {

// The bits are assembled byte by byte so the result does not depend on the host's byte order;
// memcpy then reinterprets them as a float without breaking aliasing rules.
float littleEndianFloat(const std::uint8_t* p)
{
    const std::uint32_t bits =
        static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace

std::optional<ToolImage> parseToolImage(const ImageBytes& bytes)
{
    if (std::memcmp(bytes.data() + L::kMagicOffset, L::kMagic, sizeof L::kMagic) != 0) {
        return std::nullopt;
    }
    ToolImage image;
    for (std::size_t i = 0; i < L::kPartNumberLength; ++i) {
        const std::uint8_t c = bytes[L::kPartNumberOffset + i];
        if (c == 0) break;
        image.partNumber.push_back(c >= 32 && c <= 126 ? static_cast<char>(c) : '?');
    }
    const std::size_t count = bytes[L::kMarkerCountOffset];
    if (count <= L::kMaxMarkers) {
        for (std::size_t m = 0; m < count; ++m) {
            Vec3 v{};
            bool ok = true;
            for (std::size_t k = 0; k < 3; ++k) {
                const float f = littleEndianFloat(bytes.data() + L::kMarkersOffset +
                                                  m * L::kMarkerStride + 4 * k);
                ok = ok && std::isfinite(f) && std::fabs(f) <= 1000.0f;
                v[k] = f;
            }
            // One bad coordinate also discards the markers already read, so a partial marker list
            // never comes out.
            if (!ok) {
                image.markers.clear();
                break;
            }
            image.markers.push_back(v);
        }
    }
    return image;
}

}  // namespace ndisim
