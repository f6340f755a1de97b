// Conversion of any in-memory pixel type to packed 8-bit RGB.
#pragma once

#include "quillory/engine/types.hpp"

namespace quillory::engine {

// Grey is expanded to three equal samples, alpha dropped (not composited), 16-bit samples reduced
// to 8 bits with rounding. An image that is already 8-bit RGB is copied. Empty for an image whose
// channels or buffer do not match its size.
Bytes to_rgb8(const Image& image);
// As above, but an image that is already 8-bit RGB hands over its buffer instead.
Bytes to_rgb8(Image&& image);

}  // namespace quillory::engine
