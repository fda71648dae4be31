// Content types of served files: a detector that recognizes a file from its
// first bytes, and the table from file-name extension to content type.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velmora {

// How many first bytes of a file the detector looks at (the WHATWG standard's
// resource header).
inline constexpr std::size_t kContentSniffLength = 1445;

// The type recognized from the first bytes of `data`, or nothing when no
// signature fits. The signatures are those of the WHATWG MIME Sniffing
// standard's rules for an unknown type: HTML and XML after leading white
// space, PDF, PostScript, images (WebP as any RIFF container of form WEBP),
// a few audio and video forms, fonts and archives. Text without a signature
// is not recognized, so the caller falls back to the file name.
std::optional<std::string_view> detect_content_type(std::span<const std::uint8_t> data);

// The content type for an extension, compared case-sensitively ("js", not
// ".js"); anything not in the table is "text/html".
std::string_view content_type_for_extension(std::string_view extension);

}  // namespace velmora
