#pragma once
// PNG, ICO and the other formats gdk-pixbuf reads, decoded to RGBA.
#include <cstdint>
#include <span>

#include "shell/core/backend.hpp"

namespace shell::features {

Result<Image> decode_image(std::span<const std::uint8_t> bytes);

}  // namespace shell::features
