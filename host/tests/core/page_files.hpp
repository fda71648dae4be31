// The page files the asset store is packed from: those of src/ and the ones
// made at build time, each keyed by its path under its folder, and gpsvm.js.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace velmora::testing {

inline std::vector<std::pair<std::string, std::filesystem::path>> page_files() {
  namespace fs = std::filesystem;
  std::vector<std::pair<std::string, fs::path>> files;
  for (const fs::path folder : {fs::path(VELMORA_TEST_PAGE_DIR), fs::path(VELMORA_TEST_GENERATED_PAGE_DIR)})
    if (!folder.empty() && fs::exists(folder))
      for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file())
          files.emplace_back("/" + e.path().lexically_relative(folder).generic_string(), e.path());
  if (std::string(VELMORA_TEST_GPSVM_JS).size() > 0) files.emplace_back("/gpsvm.js", VELMORA_TEST_GPSVM_JS);
  return files;
}

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace velmora::testing
