// `open_link` as the bridge hands it over: the checks read the request where
// it lies; a refusal is answered without starting anything.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/config.hpp"
#include "linux/link_launcher.hpp"
#include "tests/support/deep_json.hpp"
#include "tests/support/failure.hpp"

namespace velmora::links {
namespace {

// Each row puts the value from deep_json(200000) into the arguments of a request that must be
// refused: once next to an ftp url, once as the url itself. The refusal has to come out with that
// value still in the request, where a recursive copy could use up the stack.
TEST(LinkLauncher, DeepArgumentsAreReadNotCopied) {
  static const AssetStore no_files;
  const std::optional<AppContext> ctx = assemble_context(no_files, Icon{});
  ASSERT_TRUE(ctx);
  const Component launcher = make_link_launcher(*ctx);
  struct Row { const char* what; const char* key; const char* url; Json reply; };
  const Row rows[] = {
      {"beside the url", "extra", "ftp://example.invalid/",
       harness::failure("NotAllowedError", "Not allowed to open url ftp://example.invalid/")},
      {"in place of the url", "url", nullptr,
       harness::failure("TypeError",
                        "invalid args `url` for command `open_link`: invalid type: sequence, expected a string")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Json args = Json::object();
    // The second row has a null url, so the deep value is the only thing stored under "url" there.
    if (row.url) args["url"] = row.url;
    args[row.key] = harness::deep_json(200000);
    const CommandRequest request{"open_link", std::move(args), std::string(kPageOrigin), "main"};
    std::optional<CommandReply> reply;
    // The callback fills a local by reference, and no event loop runs before the check, so the
    // answer has to arrive inside handle.
    launcher.handle(request, [&reply](CommandReply r) { reply = std::move(r); });
    ASSERT_TRUE(reply) << "a refusal is answered at once";
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->value, row.reply);
  }
}

}  // namespace
}  // namespace velmora::links
