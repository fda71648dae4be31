// The window's documents come from the page origin only.
#include <gtest/gtest.h>

#include <string>

#include "core/config.hpp"
#include "core/navigation.hpp"

namespace velmora {
namespace {

// Passes URLs to within_page_origin and checks which ones count as belonging to the page origin:
// the origin itself, alone or followed by a path, query or fragment, and nothing else in the
// table.
TEST(Navigation, OnlyThePageOriginMayFillTheWindow) {
  const std::string origin(kPageOrigin);
  struct Row { const char* what; std::string url; bool allowed; };
  // The longer host name and the other port both begin with the full origin text, so a plain
  // prefix comparison would let them in. The accepted rows have the end of the URL, a slash, a
  // question mark or a hash sign right after the origin.
  const Row rows[] = {
      {"the start page", origin + "/", true},
      {"the origin alone", origin, true},
      {"a page file with query and fragment", origin + "/index.html?x=1#top", true},
      {"query right after the origin", origin + "?x", true},
      {"fragment right after the origin", origin + "#top", true},
      {"a remote page", "https://example.com/", false},
      {"the page origin's host under another scheme", "https://asset.localhost/", false},
      {"a longer host name", origin + ".example.com/", false},
      {"another port", origin + ":8080/", false},
      {"user information before the host", "velmora://evil@asset.localhost/", false},
      {"a blank document", "about:blank", false},
      {"a data document", "data:text/html,<p>x</p>", false},
      {"script", "javascript:alert(1)", false},
      {"a local file", "file:///etc/passwd", false},
      {"nothing", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(within_page_origin(row.url, origin), row.allowed) << row.url;
  }
}

}  // namespace
}  // namespace velmora
