#include "core/serve.hpp"

#include <optional>
#include <string>

#include "core/content_type.hpp"

namespace velmora {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" and two hexadecimal digits become that byte; any other "%" stays.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Drive ("C:") and share ("//", "\\", "/\", "\/") prefixes name places outside
// the page folder; their keys match no entry.
bool has_drive_or_share_prefix(std::string_view path) {
  auto is_sep = [](char c) { return c == '/' || c == '\\'; };
  if (path.size() >= 2 && is_sep(path[0]) && is_sep(path[1])) return true;
  if (path.size() >= 2 && path[1] == ':') {
    const char d = path[0];
    if ((d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z')) return true;
  }
  return false;
}

// The Asset key of a path, or nothing for a key that matches no entry.
std::optional<std::string> asset_key(std::string_view path) {
  if (has_drive_or_share_prefix(path)) return std::nullopt;
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      key += '/';
      key += segment;
    }
    start = end + 1;
  }
  if (key.empty()) key = "/";
  return key;
}

// Bytes read as UTF-8: each maximal invalid subpart becomes one U+FFFD, as
// the WHATWG UTF-8 decoder does.
std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      out += static_cast<char>(b0);
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t len = 1;
    bool ok = true;
    for (std::size_t k = 0; k < need; ++k) {
      if (i + len >= n) {
        ok = false;
        break;
      }
      const auto b = static_cast<unsigned char>(bytes[i + len]);
      const unsigned char l = (k == 0) ? lo : 0x80, h = (k == 0) ? hi : 0xBF;
      if (b < l || b > h) {
        ok = false;
        break;
      }
      ++len;
    }
    if (ok) {
      out.append(bytes.substr(i, len));
    } else {
      out += kReplacement;
    }
    i += len;
  }
  return out;
}

// A short text answer: the refused path, or nothing to serve.
Response text_response(int status, std::string_view page_origin, const std::string& message) {
  Response response;
  response.status = status;
  response.headers = {{"Access-Control-Allow-Origin", std::string(page_origin)},
                      {"Content-Type", "text/plain"}};
  response.body.assign(message.begin(), message.end());
  return response;
}

}  // namespace

std::string Response::content_type() const {
  for (const auto& [name, value] : headers)
    if (name == "Content-Type") return value;
  return {};
}

namespace {

// The answer to a GET of `url`, with the files as `fetch` reads them.
Response serve_get(const AssetStore& store, std::string_view page_origin, std::string_view url,
                   AssetFetch fetch) {
  // 1. Query and fragment are never used.
  url = url.substr(0, url.find_first_of("?#"));

  // 2. The path follows the page origin; anything else leaves it empty.
  std::string_view raw_path;
  if (url.starts_with(page_origin)) raw_path = url.substr(page_origin.size());

  // No page file has a path anywhere near this long: refused before the path
  // is decoded, and without a copy of it.
  if (raw_path.size() > kMaxPathLength) {
    return text_response(414, page_origin,
                         "path too long: " + std::to_string(raw_path.size()) + " bytes, at most " +
                             std::to_string(kMaxPathLength) + " are read");
  }

  // 3. One trailing "/" goes.
  if (raw_path.ends_with('/')) raw_path.remove_suffix(1);

  // 4. Percent-decoding, then the bytes read as UTF-8.
  std::string path = utf8_lossy(percent_decode(raw_path));

  // 5. The requested path.
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // 7. The fallback chain: the path, then with ".html", then "/index.html",
  // then the start page.
  const std::optional<std::string> keys[] = {
      asset_key(path),
      asset_key(path + ".html"),
      asset_key(path + "/index.html"),
      asset_key("index.html"),
  };
  std::optional<FetchedAsset> bytes;
  std::string_view served_key;
  for (const auto& key : keys) {
    if (!key) continue;
    bytes = fetch(store, *key);
    if (bytes) {
      served_key = *key;
      break;
    }
  }

  if (!bytes) return text_response(500, page_origin, "asset not found: " + path);
  Response response;

  // 8. HTML is passed on as text: invalid UTF-8 becomes U+FFFD. A stream
  // goes as it is; the web view reads what it decodes as UTF-8 itself.
  const bool decoded = bytes->encoding == BodyEncoding::identity;
  if (served_key.ends_with(".html") && decoded) {
    const std::string text =
        utf8_lossy({reinterpret_cast<const char*>(bytes->bytes.data()), bytes->bytes.size()});
    response.body.assign(text.begin(), text.end());
  } else {
    response.body = std::move(bytes->bytes);
  }
  response.encoding = bytes->encoding;

  // 9. The content type, from the body and the requested path.
  std::string_view type;
  if (!path.ends_with(".svg")) {
    const std::span<const std::uint8_t> first = decoded ? response.body : bytes->head;
    if (auto detected = detect_content_type(first); detected && *detected != "text/plain")
      type = *detected;
  }
  if (type.empty()) {
    const std::size_t dot = path.rfind('.');
    type = content_type_for_extension(dot == std::string::npos ? std::string_view(path)
                                                               : std::string_view(path).substr(dot + 1));
  }

  // 10.
  response.status = 200;
  response.headers = {{"Access-Control-Allow-Origin", std::string(page_origin)},
                      {"Content-Type", std::string(type)}};
  return response;
}

}  // namespace

Response serve_from(const AssetStore& store, std::string_view page_origin, std::string_view url,
                    AssetFetch fetch, std::string_view method) {
  Response response = serve_get(store, page_origin, url, fetch);
  if (method == "HEAD") response.body = {};
  return response;
}

}  // namespace velmora
