/*
 * Finds a content type in two independent ways: from a file's leading bytes, or from its
 * extension. detect_content_type tries HTML tags, then the XML declaration, then the binary
 * signatures, and last the Embedded OpenType marker, and may come back with nothing.
 * content_type_for_extension always gives an answer. Both work on constant tables and return views
 * of string literals, so results stay valid for the whole run and no state is shared between
 * calls.
 */
#include "core/content_type.hpp"

#include <algorithm>
#include <array>

namespace velmora {

namespace {

constexpr std::size_t kHeaderLimit = kContentSniffLength;

bool is_whitespace(std::uint8_t b) {
  return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}

// Only the data is folded, so the tags it is compared with must be written in upper case.
std::uint8_t ascii_upper(std::uint8_t b) { return (b >= 'a' && b <= 'z') ? b - 0x20 : b; }

// A byte pattern; '?' in `mask` means any byte at that place.
struct Signature {
  std::string_view pattern;
  // When present, it must be as long as the pattern, because both are read with the same index.
  std::string_view mask;  // empty: every byte must match
  std::string_view type;
};

bool matches(std::span<const std::uint8_t> data, const Signature& sig) {
  if (data.size() < sig.pattern.size()) return false;
  for (std::size_t i = 0; i < sig.pattern.size(); ++i) {
    // The dots in a pattern such as "RIFF....WEBP" only hold places. Bytes 4 to 7 carry the
    // container's size, which differs from file to file.
    if (!sig.mask.empty() && sig.mask[i] == '?') continue;
    // Without the cast, a pattern byte such as 0x89 would be negative where char is signed and
    // would never equal the unsigned data byte.
    if (data[i] != static_cast<std::uint8_t>(sig.pattern[i])) return false;
  }
  return true;
}

using namespace std::string_view_literals;

// Matched after leading white space, without regard to case, and followed by
// a tag-terminating byte (space or ">").
constexpr std::array kHtmlTags = {
    "<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv,  "<SCRIPT"sv, "<IFRAME"sv, "<H1"sv,
    "<DIV"sv,           "<FONT"sv, "<TABLE"sv, "<A"sv,      "<STYLE"sv,  "<TITLE"sv,
    "<B"sv,             "<BODY"sv, "<BR"sv,    "<P"sv,      "<!--"sv,
};

// The sv suffix keeps the zero bytes inside the patterns. Built from a plain C string, the icon
// pattern would end at its first zero, become empty and match every file. No two entries fit the
// same data, so their order does not matter; a new pattern that is a prefix of another would have
// to come after it.
constexpr std::array kSignatures = {
    Signature{"%PDF-"sv, {}, "application/pdf"sv},
    Signature{"%!PS-Adobe-"sv, {}, "application/postscript"sv},
    // images
    Signature{"\x00\x00\x01\x00"sv, {}, "image/x-icon"sv},
    Signature{"\x00\x00\x02\x00"sv, {}, "image/x-icon"sv},
    Signature{"BM"sv, {}, "image/bmp"sv},
    Signature{"GIF87a"sv, {}, "image/gif"sv},
    Signature{"GIF89a"sv, {}, "image/gif"sv},
    Signature{"RIFF....WEBP"sv, "xxxx????xxxx"sv, "image/webp"sv},
    Signature{"\x89PNG\r\n\x1A\n"sv, {}, "image/png"sv},
    Signature{"\xFF\xD8\xFF"sv, {}, "image/jpeg"sv},
    // audio and video
    Signature{"FORM....AIFF"sv, "xxxx????xxxx"sv, "audio/aiff"sv},
    Signature{"ID3"sv, {}, "audio/mpeg"sv},
    Signature{"OggS\x00"sv, {}, "application/ogg"sv},
    Signature{"MThd\x00\x00\x00\x06"sv, {}, "audio/midi"sv},
    Signature{"RIFF....AVI "sv, "xxxx????xxxx"sv, "video/avi"sv},
    Signature{"RIFF....WAVE"sv, "xxxx????xxxx"sv, "audio/wave"sv},
    // fonts
    Signature{"\x00\x01\x00\x00"sv, {}, "font/ttf"sv},
    Signature{"OTTO"sv, {}, "font/otf"sv},
    Signature{"ttcf"sv, {}, "font/collection"sv},
    Signature{"wOFF"sv, {}, "font/woff"sv},
    Signature{"wOF2"sv, {}, "font/woff2"sv},
    // archives
    Signature{"\x1F\x8B\x08"sv, {}, "application/x-gzip"sv},
    Signature{"PK\x03\x04"sv, {}, "application/zip"sv},
    Signature{"Rar \x1A\x07\x00"sv, {}, "application/x-rar-compressed"sv},
};

bool starts_with_tag(std::span<const std::uint8_t> data, std::string_view tag, bool terminated) {
  // Asks for one byte more when a terminator is needed, which keeps the read of data[tag.size()]
  // below in range.
  if (data.size() < tag.size() + (terminated ? 1 : 0)) return false;
  for (std::size_t i = 0; i < tag.size(); ++i)
    if (ascii_upper(data[i]) != static_cast<std::uint8_t>(tag[i])) return false;
  if (!terminated) return true;
  // The terminator keeps short tags from claiming longer ones: "<body>" does not match "<B",
  // because the byte after the tag is "o".
  const std::uint8_t end = data[tag.size()];
  return end == ' ' || end == '>';
}

}  // namespace

std::optional<std::string_view> detect_content_type(std::span<const std::uint8_t> data) {
  // Everything below sees only this prefix, so a tag pushed past the limit by leading white space
  // is not found.
  data = data.first(std::min(data.size(), kHeaderLimit));

  std::size_t start = 0;
  while (start < data.size() && is_whitespace(data[start])) ++start;
  // Only the markup checks skip white space. The binary signatures are compared from byte 0 of
  // data, as their formats fix the position.
  const auto text = data.subspan(start);
  for (std::string_view tag : kHtmlTags)
    if (starts_with_tag(text, tag, true)) return "text/html"sv;
  // Needs no terminator: "<?xml" is enough, whatever follows it.
  if (starts_with_tag(text, "<?XML"sv, false)) return "text/xml"sv;

  for (const Signature& sig : kSignatures)
    if (matches(data, sig)) return sig.type;

  // Embedded OpenType: "LP" at offset 34.
  if (data.size() >= 36 && data[34] == 'L' && data[35] == 'P') return "application/vnd.ms-fontobject"sv;
  return std::nullopt;
}

std::string_view content_type_for_extension(std::string_view extension) {
  struct Row {
    std::string_view extension, type;
  };
  static constexpr std::array kTable = {
      Row{"bin"sv, "application/octet-stream"sv},
      Row{"css"sv, "text/css"sv},
      Row{"less"sv, "text/css"sv},
      Row{"sass"sv, "text/css"sv},
      Row{"styl"sv, "text/css"sv},
      Row{"csv"sv, "text/csv"sv},
      Row{"html"sv, "text/html"sv},
      Row{"ico"sv, "image/vnd.microsoft.icon"sv},
      Row{"js"sv, "text/javascript"sv},
      Row{"mjs"sv, "text/javascript"sv},
      Row{"json"sv, "application/json"sv},
      Row{"jsonld"sv, "application/ld+json"sv},
      Row{"mp4"sv, "video/mp4"sv},
      Row{"rtf"sv, "application/rtf"sv},
      Row{"svg"sv, "image/svg+xml"sv},
      Row{"txt"sv, "text/plain"sv},
  };
  for (const Row& row : kTable)
    if (row.extension == extension) return row.type;
  // Also reached by extensions of binary formats the table leaves out, such as "png"; their proper
  // type comes from detect_content_type.
  return "text/html"sv;
}

}  // namespace velmora
