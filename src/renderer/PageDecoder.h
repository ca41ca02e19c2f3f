#pragma once

#include <cstddef>
#include <cstdint>

#include "renderer/PageImage.h"

namespace papyra::renderer {

// Decodes a single-page TIFF held in memory, reading the bytes in place, into
// a page image: 1-bit (1 = white), 8-bit grey or 24-bit RGB.
// Throws papyra::platform::Exception when the data is no such image.
PageImage decodeTiffPage(const std::uint8_t* data, std::size_t size);

} // namespace papyra::renderer
