# Writes a C++ source that holds the page-side scripts as string literals and
# defines velmora::embedded_script(file_name).
#   cmake -DOUTPUT=<file.cpp> -DINPUTS=<a.js|b.js|...> -P embed_scripts.cmake
# INPUTS is separated by "|" so that the list survives the command line.
if(NOT OUTPUT)
  message(FATAL_ERROR "embed_scripts: OUTPUT is required")
endif()
string(REPLACE "|" ";" inputs "${INPUTS}")

set(literals "")
set(entries "")
set(index 0)
foreach(input IN LISTS inputs)
  if(input STREQUAL "")
    continue()
  endif()
  get_filename_component(name "${input}" NAME)
  file(READ "${input}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # Every byte as a \xNN escape, 40 bytes to a line of adjacent literals.
  string(REPEAT "[0-9a-f][0-9a-f]" 40 line_of_bytes)
  string(REGEX REPLACE "(${line_of_bytes})" "\\1\n" lines "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${lines}")
  string(REPLACE "\n" "\"\n    \"" escaped "${escaped}")
  string(APPEND literals "constexpr char kScript${index}[] =\n    \"${escaped}\";\n")
  string(APPEND entries "    {\"${name}\", std::string_view(kScript${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(content "// Generated from host/scripts/*.js by host/tools/embed_scripts.cmake. Do not edit.
#include \"core/embedded_scripts.hpp\"

#include <array>
#include <utility>

namespace velmora {
namespace {

${literals}
constexpr std::array<std::pair<std::string_view, std::string_view>, ${index}> kScripts{{
${entries}}};

}  // namespace

std::string_view embedded_script(std::string_view file_name) {
  for (const auto& [name, text] : kScripts) {
    if (name == file_name) return text;
  }
  return {};
}

}  // namespace velmora
")

# Rewrite only on change, so an unchanged script set rebuilds nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
