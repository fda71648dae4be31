/*
 * Decides whether a page may open a link. decide_open_link first looks up the grant for the
 * calling window and origin, then reads the arguments, and finally tests the URL and the named
 * program against the scope that came with the grant. scope_allows combines condition_applies with
 * glob_match for each entry, and glob_match compares whole characters through next_char and
 * match_class. Nothing is opened here: the outcome is a LinkOpen or an error.
 */
#include "core/link_scope.hpp"

#include <cstddef>

#include "core/command_args.hpp"
#include "core/dispatch.hpp"

namespace velmora {

namespace {

// Malformed UTF-8 bytes count as one character each, distinct from every
// code point.
constexpr char32_t kMalformed = 0x110000;

// Decodes the character at s[i] and moves i past it.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length; 0 marks a byte that cannot start a character. For
  // C3 A9 the length is 2, the mask 0x7F >> 2 keeps 3, and (3 << 6) | 0x29 gives 0xE9.
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 1) {
    ++i;
    return b0;
  }
  // A cut-off sequence consumes one byte only, so the bytes after it are decoded on their own and
  // i always moves forward.
  if (len == 0 || i + len > s.size()) {
    ++i;
    return kMalformed + b0;
  }
  char32_t cp = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kMalformed + b0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return cp;
}

struct ClassMatch {
  bool valid = false;     // a closing `]` was found
  bool matches = false;
  std::size_t end = 0;    // position after the closing `]`
};

// The bracket class starting at pattern[open] == '[', tested against c.
ClassMatch match_class(std::string_view pattern, std::size_t open, char32_t c) {
  std::size_t p = open + 1;
  bool negate = false;
  if (p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^')) {
    negate = true;
    ++p;
  }
  bool found = false;
  bool first = true;  // a `]` right after the opening is a member, not the end
  while (p < pattern.size()) {
    if (pattern[p] == ']' && !first) {
      // For "[!a]" tested against "b", found is false and negate is true, so the class matches.
      return {true, found != negate, p + 1};
    }
    first = false;
    const char32_t lo = next_char(pattern, p);
    char32_t hi = lo;
    // A "-" just before the closing bracket is an ordinary member: "[a-]" matches "a" or "-".
    if (p + 1 < pattern.size() && pattern[p] == '-' && pattern[p + 1] != ']') {
      ++p;
      hi = next_char(pattern, p);
    }
    // Scanning goes on after a hit, because the class is valid only if its closing bracket is
    // found.
    if (lo <= c && c <= hi) found = true;
  }
  return {};
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  constexpr std::size_t npos = std::string_view::npos;
  std::size_t p = 0, t = 0;
  // Where to resume after the last `*`: the pattern after it, and the text
  // position it has absorbed up to. Later stars supersede earlier ones, so
  // matching takes at most pattern × text steps.
  std::size_t star_p = npos, star_t = 0;

  while (t < text.size()) {
    if (p < pattern.size()) {
      if (pattern[p] == '*') {
        // The star starts by absorbing nothing. With "*b" and "aab", the "b" fails at positions 0
        // and 1, each failure lets the star take one more character, and the match succeeds at
        // position 2.
        star_p = ++p;
        star_t = t;
        continue;
      }
      std::size_t t_next = t;
      const char32_t c = next_char(text, t_next);
      bool advanced = false;
      if (pattern[p] == '?') {
        ++p;
        advanced = true;
      } else if (pattern[p] == '[') {
        const ClassMatch cls = match_class(pattern, p, c);
        if (cls.valid) {
          if (cls.matches) {
            p = cls.end;
            advanced = true;
          }
        } else if (c == U'[') {
          ++p;
          advanced = true;
        }
      } else {
        std::size_t p_next = p;
        if (next_char(pattern, p_next) == c) {
          p = p_next;
          advanced = true;
        }
      }
      if (advanced) {
        t = t_next;
        continue;
      }
    }
    if (star_p == npos) return false;
    // Moves by a whole character, so the retry never starts in the middle of a UTF-8 sequence.
    next_char(text, star_t);  // let the star absorb one more character
    t = star_t;
    p = star_p;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Leftover stars can match nothing; any other leftover pattern means the text was too short.
  return p == pattern.size();
}

bool condition_applies(const AppCondition& condition, const std::optional<std::string>& program) {
  if (std::holds_alternative<std::monostate>(condition)) return !program.has_value();
  if (const bool* always = std::get_if<bool>(&condition)) return *always;
  return program.has_value() && *program == std::get<std::string>(condition);
}

bool scope_allows(const GrantScope& scope, std::string_view url,
                  const std::optional<std::string>& program) {
  auto matches = [&](const ScopeEntry& entry) {
    return condition_applies(entry.app, program) && glob_match(entry.url_pattern, url);
  };
  // Denied entries are all tried before any allowed one, so a URL on both lists is refused.
  for (const ScopeEntry& entry : scope.deny) {
    if (matches(entry)) return false;
  }
  for (const ScopeEntry& entry : scope.allow) {
    if (matches(entry)) return true;
  }
  return false;
}

std::string refusal_text(std::string_view url, const std::optional<std::string>& program) {
  std::string text = "Not allowed to open url " + std::string(url);
  if (program) text += " with " + *program;
  return text;
}

Result<LinkOpen> decide_open_link(const Grants& grants, std::string_view page_origin,
                                  const CommandRequest& request) {
  // Checked before the arguments are read, so a window without the grant gets the refusal and not
  // an argument error.
  const std::optional<GrantScope> scope =
      query_grant(grants, kOpenLinkCommand, request.window, request.origin == page_origin);
  if (!scope) return not_allowed_by_acl(request.name);

  const std::string command(kOpenLinkCommand);
  auto url = read_string_arg(request, command, "url", ArgPresence::required);
  if (!url) return std::move(url).error();
  auto with = read_string_arg(request, command, "with", ArgPresence::optional);
  if (!with) return std::move(with).error();

  // A required argument that was read without error has text, so the double dereference holds.
  // Both values are moved out here; later steps must use open, not url or with.
  LinkOpen open{std::move(**url), std::move(*with)};
  if (!scope_allows(*scope, open.url, open.program)) {
    return Error{"NotAllowedError", refusal_text(open.url, open.program)};
  }
  // Comes after the scope check, which therefore sees the name as the page sent it.
  if (open.program == kInAppBrowser) open.program.reset();
  return open;
}

}  // namespace velmora
