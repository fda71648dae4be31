// The page-side scripts compiled into the program match host/scripts/ byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/embedded_scripts.hpp"

namespace {

std::string read_file(const std::filesystem::path& path) {
  // Binary mode stops Windows from turning CR LF into LF, which would spoil a byte-for-byte
  // comparison.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedScripts, EveryScriptFileIsEmbeddedUnchanged) {
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(VELMORA_PAGE_SCRIPTS_DIR)) {
    if (entry.path().extension() != ".js") continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const std::string expected = read_file(entry.path());
    // embedded_script() gives an empty text for names it does not know, so an empty file would
    // seem to match a script that was never embedded.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(velmora::embedded_script(name), expected);
    ++seen;
  }
  // The loop passes when the directory holds no scripts, so the count is checked too.
  EXPECT_GE(seen, 2);  // at least the bridge's two start-up scripts
}

TEST(EmbeddedScripts, UnknownNamesGiveNothing) {
  // Lookup takes the exact file name, without folding case, adding an extension or stripping a
  // directory.
  for (const char* name : {"", "missing.js", "bridge", "BRIDGE.JS", "scripts/bridge.js"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(velmora::embedded_script(name).empty());
  }
}

}  // namespace
