// Writing a generated source for the build: the file is replaced whole, so an
// interrupted run never leaves a half-written source behind.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

namespace velmora::tools {

// Writes `text` to `path` through a temporary file; on failure prints why,
// prefixed with `tool`, and returns false.
inline bool write_generated(const std::string& path, const std::string& text, const char* tool) {
  const std::string tmp_path = path + ".tmp";
  {
    std::ofstream out(tmp_path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::fprintf(stderr, "%s: cannot write '%s'\n", tool, tmp_path.c_str());
      return false;
    }
  }
  if (std::rename(tmp_path.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "%s: cannot replace '%s'\n", tool, path.c_str());
    return false;
  }
  return true;
}

}  // namespace velmora::tools
