/*
 * Turns POSIX-style locale names into hyphenated language tags: "sr_RS.UTF-8@latin" becomes
 * "sr-Latn-RS". locale_name converts one name or rejects it, and preferred_locale_name returns the
 * first name in the list that converts, skipping the rejected ones.
 */
#include "core/locale.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace velmora {
namespace {

bool all_of(std::string_view text, bool (*pred)(char)) {
  return std::all_of(text.begin(), text.end(), pred);
}
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Locale modifiers that name a script; other modifiers ("euro") are dropped.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kScriptModifiers{{
    {"latin", "Latn"}, {"cyrillic", "Cyrl"}, {"devanagari", "Deva"}}};

}  // namespace

std::optional<std::string> locale_name(std::string_view name) {
  std::string_view modifier;
  // The modifier is cut off before the encoding because it comes last; cutting at the dot first
  // would lose it.
  if (auto at = name.find('@'); at != std::string_view::npos) {
    modifier = name.substr(at + 1);
    name = name.substr(0, at);
  }
  if (auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);

  std::string_view language = name, territory;
  if (auto sep = name.find('_'); sep != std::string_view::npos) {
    language = name.substr(0, sep);
    territory = name.substr(sep + 1);
  }
  // Rejects "C" and "POSIX" by length, so they never become a language.
  if (language.size() < 2 || language.size() > 3 || !all_of(language, is_alpha)) return std::nullopt;
  // Two letters as in "DE", or three digits as in "419". An empty territory is accepted and leaves
  // the language alone.
  const bool territory_ok = territory.empty() ||
                            (territory.size() == 2 && all_of(territory, is_alpha)) ||
                            (territory.size() == 3 && all_of(territory, is_digit));
  if (!territory_ok) return std::nullopt;

  std::string result;
  for (char c : language) result += lower(c);
  // The script goes between language and territory, so this must run before the territory is
  // added. An unlisted modifier adds nothing: "de_DE@euro" gives "de-DE".
  for (const auto& [word, script] : kScriptModifiers) {
    if (modifier == word) {
      result += '-';
      result += script;
    }
  }
  if (!territory.empty()) {
    result += '-';
    for (char c : territory) result += upper(c);
  }
  return result;
}

std::optional<std::string> preferred_locale_name(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (auto converted = locale_name(name)) return converted;
  }
  return std::nullopt;
}

}  // namespace velmora
