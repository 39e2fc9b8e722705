/*
 * Decodes image bytes into a tightly packed RGBA buffer using a gdk-pixbuf loader. First, an ICO
 * container whose largest image is a PNG is narrowed to that PNG's bytes; any other input goes to
 * the loader unchanged. The loader gets all the bytes in one write and is then closed. Every
 * failure frees the error and the loader and returns a message starting "cannot decode the image:
 * ". On success the pixbuf gains an alpha channel, and its rows are copied without their row
 * padding.
 */
#include "shell/features/image_decode.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <optional>
#include <string>

namespace shell::features {
namespace {

constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Reads n bytes starting at `at` as a little-endian number, so the bytes 0x10 0x02 give 0x0210 =
// 528. The caller must already have checked that at + n lies within b.
std::uint32_t le(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= std::uint32_t{b[at + i]} << (8 * i);
  return v;
}

// gdk-pixbuf reads icons of bitmaps only; icons since Windows Vista hold their large images as PNG. The largest
// PNG image of such an icon, when its largest image is one.
std::optional<std::span<const std::uint8_t>> largest_png_in_icon(std::span<const std::uint8_t> bytes) {
  // An icon header is a zero reserved word, the type 1, then the image count; 16-byte directory
  // entries follow the 6-byte header.
  if (bytes.size() < 6 || le(bytes, 0, 2) != 0 || le(bytes, 2, 2) != 1) return std::nullopt;
  const std::size_t count = le(bytes, 4, 2);
  if (bytes.size() < 6 + count * 16) return std::nullopt;
  std::optional<std::span<const std::uint8_t>> best;
  std::uint32_t best_area = 0;
  bool best_is_png = false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + i * 16;
    // In an icon directory a width or height byte of 0 stands for 256.
    const std::uint32_t width = bytes[entry] == 0 ? 256 : bytes[entry];
    const std::uint32_t height = bytes[entry + 1] == 0 ? 256 : bytes[entry + 1];
    const std::size_t size = le(bytes, entry + 8, 4);
    const std::size_t offset = le(bytes, entry + 12, 4);
    // Written as size > bytes.size() - offset so the sum cannot overflow once offset is known to
    // fit. Only a strictly larger area replaces the best, so among equal sizes the first entry
    // wins.
    if (offset > bytes.size() || size > bytes.size() - offset || width * height <= best_area) continue;
    best_area = width * height;
    auto data = bytes.subspan(offset, size);
    // The PNG test covers only the entry that is currently largest, so a small PNG beside a larger
    // bitmap does not count.
    best_is_png =
        data.size() >= sizeof kPngSignature && std::memcmp(data.data(), kPngSignature, sizeof kPngSignature) == 0;
    best = data;
  }
  // With no PNG at the largest size, decode_image hands the whole icon to gdk-pixbuf.
  if (!best_is_png) return std::nullopt;
  return best;
}

}  // namespace

Result<Image> decode_image(std::span<const std::uint8_t> bytes) {
  if (auto png = largest_png_in_icon(bytes)) bytes = *png;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) != FALSE;
  // Close runs even after a failed write, to finish the loader. It gets the error slot only when
  // the write succeeded, so a write error is not overwritten.
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr) != FALSE;
  auto fail_with = [&](const char* fallback) {
    std::string text = error != nullptr ? error->message : fallback;
    if (error != nullptr) g_error_free(error);
    g_object_unref(loader);
    return fail("cannot decode the image: " + text);
  };
  if (!written || !closed) return fail_with("unknown format");
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf == nullptr) return fail_with("no image in the data");
  // This is a new pixbuf that is released on its own; the loader keeps ownership of `pixbuf`.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);  // a copy with 4 channels
  if (rgba == nullptr) return fail_with("out of memory");
  Image image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  image.rgba.resize(std::size_t{image.width} * image.height * 4);
  // Rows are copied one by one because the stride can exceed width * 4; a 3-pixel row holds 12
  // bytes, but its stride may be 16.
  for (std::uint32_t row = 0; row < image.height; ++row)
    std::memcpy(image.rgba.data() + std::size_t{row} * image.width * 4, pixels + std::size_t{row} * stride,
                std::size_t{image.width} * 4);
  g_object_unref(rgba);
  g_object_unref(loader);
  return image;
}

}  // namespace shell::features
