// The packed store against the page files it was built from, and the
// window icon against the picture it was converted from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/serve.hpp"
#include "tools/ico_decode.hpp"
#include "tools/page_assets.hpp"
#include "tests/core/page_files.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

TEST(PageAssets, StoreHoldsEveryPageFileUnchanged) {
  const auto files = testing::page_files();

  const AssetStore& store = page_assets();
  EXPECT_EQ(store.count, files.size());
  for (const auto& [key, path] : files) {
    SCOPED_TRACE(key);
    const auto bytes = store.lookup(key);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, testing::read_file(path));
  }
  for (std::size_t i = 1; i < store.count; ++i)
    EXPECT_LT(store.entries[i - 1].key, store.entries[i].key) << "entries out of order";
}

// Builds an .ico holding one 32-bit image of `w` by `h` pixels, given top
// row first as BGRA, plus the AND mask rows (top first) as bit strings.
std::vector<std::uint8_t> make_ico(unsigned w, unsigned h, const std::vector<std::uint8_t>& bgra_top_down,
                                   const std::vector<std::string>& mask_top_down) {
  auto put16 = [](std::vector<std::uint8_t>& v, unsigned x) {
    v.push_back(x & 0xff);
    v.push_back((x >> 8) & 0xff);
  };
  auto put32 = [&](std::vector<std::uint8_t>& v, unsigned x) {
    put16(v, x & 0xffff);
    put16(v, x >> 16);
  };
  const unsigned and_row = ((w + 31) / 32) * 4;
  std::vector<std::uint8_t> dib;
  put32(dib, 40);
  put32(dib, w);
  put32(dib, h * 2);
  put16(dib, 1);
  put16(dib, 32);
  for (int i = 0; i < 6; ++i) put32(dib, 0);
  for (unsigned y = h; y-- > 0;)  // bottom row first
    dib.insert(dib.end(), bgra_top_down.begin() + y * w * 4, bgra_top_down.begin() + (y + 1) * w * 4);
  for (unsigned y = h; y-- > 0;) {
    std::vector<std::uint8_t> row(and_row, 0);
    for (unsigned x = 0; x < w; ++x)
      if (mask_top_down[y][x] == '1') row[x / 8] |= 0x80 >> (x % 8);
    dib.insert(dib.end(), row.begin(), row.end());
  }
  std::vector<std::uint8_t> ico;
  put16(ico, 0);
  put16(ico, 1);
  put16(ico, 1);
  ico.push_back(static_cast<std::uint8_t>(w));
  ico.push_back(static_cast<std::uint8_t>(h));
  ico.push_back(0);
  ico.push_back(0);
  put16(ico, 1);
  put16(ico, 32);
  put32(ico, dib.size());
  put32(ico, 22);
  ico.insert(ico.end(), dib.begin(), dib.end());
  return ico;
}

TEST(IcoDecode, GivesStraightRgbaTopRowFirst) {
  // red, green (half alpha) / blue, transparent; as BGRA
  const std::vector<std::uint8_t> bgra = {0, 0, 255, 255, 0, 255, 0, 128, 255, 0, 0, 255, 9, 9, 9, 0};
  const auto with_alpha = ico::decode(make_ico(2, 2, bgra, {"00", "01"}));
  ASSERT_EQ(with_alpha.error, "");
  EXPECT_EQ(with_alpha.image.width, 2u);
  EXPECT_EQ(with_alpha.image.height, 2u);
  EXPECT_EQ(with_alpha.image.rgba,
            (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 9, 9, 9, 0}));

  // No alpha anywhere: the AND mask says which pixels are transparent.
  std::vector<std::uint8_t> no_alpha = bgra;
  for (std::size_t i = 3; i < no_alpha.size(); i += 4) no_alpha[i] = 0;
  const auto masked = ico::decode(make_ico(2, 2, no_alpha, {"01", "10"}));
  ASSERT_EQ(masked.error, "");
  EXPECT_EQ(masked.image.rgba,
            (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 0, 9, 9, 9, 255}));
}

TEST(IcoDecode, RefusesWhatItCannotRead) {
  const std::vector<std::uint8_t> good = make_ico(2, 2, std::vector<std::uint8_t>(16, 1), {"00", "00"});
  auto two_images = good;
  two_images[4] = 2;
  auto bpp24 = good;
  bpp24[22 + 14] = 24;
  auto png = good;
  png[22] = 0x89;
  png[23] = 'P';
  auto cut = good;
  cut.resize(cut.size() - 1);
  auto far_offset = good;
  far_offset[18] = 0xff;
  far_offset[19] = 0xff;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
  };
  const Case cases[] = {{"empty", {}},          {"two images", two_images}, {"24 bits", bpp24},
                        {"PNG inside", png},    {"cut short", cut},         {"offset past the end", far_offset}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(ico::decode(c.file).error, "");
  }
  EXPECT_EQ(ico::decode(good).error, "");
}

TEST(DefaultIcon, IsTheDrawingTopRowFirst) {
  const Icon icon = default_window_icon();
  ASSERT_EQ(icon.size, 32u * 32u * 4u);
  auto pixel = [&](unsigned x, unsigned y) { return icon.rgba + (y * 32 + x) * 4; };
  EXPECT_EQ(pixel(0, 0)[3], 0) << "rounded corner is transparent";
  EXPECT_EQ(pixel(31, 31)[3], 0);
  // The receiver's light dot sits in the lower left of the drawing; mirrored
  // rows would put the dark background there instead.
  const std::uint8_t* dot = pixel(8, 24);
  EXPECT_EQ(dot[3], 255);
  EXPECT_GT(dot[0], 200);
  EXPECT_GT(dot[1], 200);
  EXPECT_GT(dot[2], 200);
  EXPECT_LT(pixel(8, 7)[0], 80);
}

}  // namespace
}  // namespace velmora
