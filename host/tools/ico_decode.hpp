// Reads the one image of an .ico file (a BMP/DIB with 32 bits per pixel) into
// straight-alpha RGBA, rows from top to bottom. Used by the build-time icon
// converter; header-only so the unit tests can feed it small files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::ico {

struct Image {
  unsigned width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4
};

struct Result {
  Image image;
  std::string error;  // empty on success
};

namespace detail {
inline std::uint32_t u16(const std::vector<std::uint8_t>& d, std::size_t at) {
  return d[at] | (d[at + 1] << 8);
}
inline std::uint32_t u32(const std::vector<std::uint8_t>& d, std::size_t at) {
  return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<std::uint32_t>(d[at + 3]) << 24);
}
inline std::int32_t s32(const std::vector<std::uint8_t>& d, std::size_t at) {
  return static_cast<std::int32_t>(u32(d, at));
}
}  // namespace detail

// The file must hold exactly one image, stored as a 32-bit BI_RGB DIB (the
// XOR bitmap followed by the 1-bit AND mask). When every alpha byte is zero
// the icon predates alpha channels and the AND mask gives transparency.
inline Result decode(const std::vector<std::uint8_t>& file) {
  using detail::s32;
  using detail::u16;
  using detail::u32;
  Result r;
  auto fail = [&r](std::string why) {
    r.error = std::move(why);
    return r;
  };
  if (file.size() < 6 || u16(file, 0) != 0 || u16(file, 2) != 1) return fail("not an icon file");
  if (u16(file, 4) != 1) return fail("the icon must hold exactly one image");
  if (file.size() < 6 + 16) return fail("icon directory cut short");
  const std::uint32_t dib_size = u32(file, 6 + 8), dib_at = u32(file, 6 + 12);
  if (dib_at > file.size() || dib_size > file.size() - dib_at) return fail("image lies outside the file");
  if (dib_size >= 8 && file[dib_at] == 0x89 && file[dib_at + 1] == 'P')
    return fail("PNG images inside the icon are not supported; store a BMP image");
  if (dib_size < 40 || u32(file, dib_at) < 40) return fail("image header too short");

  const std::int32_t width = s32(file, dib_at + 4), dib_height = s32(file, dib_at + 8);
  const std::uint32_t header = u32(file, dib_at);
  const unsigned bpp = u16(file, dib_at + 14), compression = u32(file, dib_at + 16);
  if (bpp != 32 || compression != 0) return fail("the image must be 32 bits per pixel, uncompressed");
  if (width <= 0 || width > 1024 || dib_height <= 0 || dib_height % 2 != 0 || dib_height / 2 > 1024)
    return fail("unexpected image size");
  const unsigned w = static_cast<unsigned>(width), h = static_cast<unsigned>(dib_height / 2);

  const std::size_t xor_row = std::size_t{w} * 4, and_row = ((w + 31) / 32) * 4;
  const std::size_t pixels_at = dib_at + header;
  const std::size_t needed = header + xor_row * h + and_row * h;
  if (needed > dib_size) return fail("image data cut short");

  r.image.width = w;
  r.image.height = h;
  r.image.rgba.resize(xor_row * h);
  bool any_alpha = false;
  for (unsigned y = 0; y < h; ++y) {
    const std::size_t src = pixels_at + std::size_t{h - 1 - y} * xor_row;  // bottom-up rows
    for (unsigned x = 0; x < w; ++x) {
      const std::uint8_t* p = &file[src + x * 4];
      std::uint8_t* q = &r.image.rgba[(std::size_t{y} * w + x) * 4];
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
      q[3] = p[3];
      any_alpha = any_alpha || p[3] != 0;
    }
  }
  if (!any_alpha) {
    const std::size_t mask_at = pixels_at + xor_row * h;
    for (unsigned y = 0; y < h; ++y) {
      const std::size_t src = mask_at + std::size_t{h - 1 - y} * and_row;
      for (unsigned x = 0; x < w; ++x) {
        const bool transparent = (file[src + x / 8] >> (7 - x % 8)) & 1;
        r.image.rgba[(std::size_t{y} * w + x) * 4 + 3] = transparent ? 0 : 255;
      }
    }
  }
  return r;
}

}  // namespace velmora::ico
