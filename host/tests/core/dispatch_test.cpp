// Command dispatch: the origin and grant check, then routing to the owning
// component or the command table, and the two failure texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/dispatch.hpp"
#include "tests/support/failure.hpp"

namespace {

using velmora::CommandReply;
using velmora::CommandRequest;
using velmora::Component;
using velmora::Dispatcher;
using velmora::Json;
using velmora::harness::failure;

constexpr const char* kOrigin = "velmora://asset.localhost";

// The list is uneven on purpose for the rows below: window_title is granted but nothing handles
// it, while the link component also claims reveal, which has no grant.
velmora::Grants test_grants() {
  velmora::Grants grants;
  grants.list.push_back({"link", "open_link", {"main"}, true, {}});
  grants.list.push_back({"window", "window_title", {"main"}, true, {}});
  return grants;
}

// A dispatcher with two components and a command table, each noting its name in handled_by when it
// runs. grants must stay declared before dispatcher, which is given its address. The handlers
// capture this, so a Harness must not be copied or moved once built.
struct Harness {
  velmora::Grants grants = test_grants();
  Dispatcher dispatcher{kOrigin, &grants};
  std::vector<std::string> handled_by;

  Harness() {
    dispatcher.register_component(component("link", {"open_link", "reveal"}, true));
    // Without needs_grant the grant list is not consulted, yet the origin check still applies:
    // serial_open runs from the page and is refused from elsewhere.
    dispatcher.register_component(component("serial", {"serial_open"}, false));
    dispatcher.set_command_table([this](const CommandRequest& r) -> std::optional<CommandReply> {
      // An empty optional tells the dispatcher that the table does not know the command, which
      // then ends as NotFoundError.
      if (r.name != "greet") return std::nullopt;
      handled_by.push_back("table");
      return CommandReply::success("hello");
    });
  }

  Component component(std::string name, std::vector<std::string> commands, bool needs_grant) {
    Component c;
    c.name = name;
    c.commands = std::move(commands);
    c.needs_grant = needs_grant;
    // name is captured by value because the handler runs long after this function's parameter is
    // gone. That is also why c.name took a copy above rather than moving it.
    c.handle = [this, name](const CommandRequest&, velmora::Responder respond) {
      handled_by.push_back(name);
      respond(CommandReply::success(name));
    };
    return c;
  }

  // Collects replies in a vector so that a request answered twice, or not at all, is visible to
  // the caller. Only handlers that respond during dispatch() are covered, as the callback refers
  // to a local.
  std::vector<CommandReply> run(CommandRequest request) {
    std::vector<CommandReply> replies;
    dispatcher.dispatch(request, [&](CommandReply reply) { replies.push_back(std::move(reply)); });
    return replies;
  }
};

TEST(Dispatch, ChecksTheCallerThenRoutes) {
  struct Row {
    const char* what;
    const char* name;
    const char* origin;
    const char* window;
    bool ok;
    Json value;
    const char* handler;  // "" when no handler may run
  };
  // The expected failures fix the order of the checks. An unknown command from a foreign origin
  // gets NotAllowedError, not NotFoundError, so the origin is judged before the name is looked up.
  // From the page, "reveal" fails for want of a grant although a component claims it, and
  // window_title passes its grant but finds no handler. Origins compare whole, so a longer one
  // that begins with the page origin is refused.
  const Row rows[] = {
      {"own command from the page", "greet", kOrigin, "main", true, "hello", "table"},
      {"own command from another origin", "greet", "http://evil.localhost", "main", false,
       failure("NotAllowedError", "Command greet not allowed by ACL"), ""},
      {"names are case-sensitive", "Greet", kOrigin, "main", false,
       failure("NotFoundError", "Command Greet not found"), ""},
      {"unknown command from the page", "nope", kOrigin, "main", false,
       failure("NotFoundError", "Command nope not found"), ""},
      {"unknown command from another origin", "nope", "https://example.com", "main", false,
       failure("NotAllowedError", "Command nope not allowed by ACL"), ""},
      {"granted component command", "open_link", kOrigin, "main", true, "link", "link"},
      {"component command from another window", "open_link", kOrigin, "second", false,
       failure("NotAllowedError", "Command open_link not allowed by ACL"), ""},
      {"component command from another origin", "open_link", "http://evil.localhost", "main", false,
       failure("NotAllowedError", "Command open_link not allowed by ACL"), ""},
      {"origin that only starts like the page origin", "open_link",
       "velmora://asset.localhost.evil.com", "main", false,
       failure("NotAllowedError", "Command open_link not allowed by ACL"), ""},
      {"opaque origin", "greet", "null", "main", false,
       failure("NotAllowedError", "Command greet not allowed by ACL"), ""},
      {"component command without a grant", "reveal", kOrigin, "main", false,
       failure("NotAllowedError", "Command reveal not allowed by ACL"), ""},
      {"engine stand-in from the page", "serial_open", kOrigin, "main", true, "serial", "serial"},
      {"engine stand-in from another origin", "serial_open", "http://evil.localhost", "main", false,
       failure("NotAllowedError", "Command serial_open not allowed by ACL"), ""},
      {"granted name that nothing handles", "window_title", kOrigin, "main", false,
       failure("NotFoundError", "Command window_title not found"), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new harness for each row, so handled_by holds only what this request ran.
    Harness h;
    CommandRequest request{row.name, Json::object(), row.origin, row.window};
    auto replies = h.run(request);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].ok, row.ok);
    EXPECT_EQ(replies[0].value, row.value);
    // An empty string starts with its terminating zero, so this is true only for rows that name a
    // handler. The other branch proves that a refused request never reached one.
    if (*row.handler) {
      EXPECT_EQ(h.handled_by, std::vector<std::string>{row.handler});
    } else {
      EXPECT_TRUE(h.handled_by.empty());
    }
  }
}

TEST(Dispatch, ComponentsMayReplyLater) {
  velmora::Grants grants = test_grants();
  Dispatcher dispatcher(kOrigin, &grants);
  velmora::Responder kept;
  Component link;
  link.commands = {"open_link"};
  // The responder is moved out of the handler and called later, so it must stay valid after
  // dispatch() has returned. Its callback refers to replies, which therefore has to be alive at
  // that later call.
  link.handle = [&](const CommandRequest&, velmora::Responder respond) { kept = std::move(respond); };
  dispatcher.register_component(std::move(link));

  std::vector<CommandReply> replies;
  dispatcher.dispatch({"open_link", Json::object(), kOrigin, "main"},
                      [&](CommandReply reply) { replies.push_back(std::move(reply)); });
  // Nothing may be answered on the component's behalf while it still holds the responder.
  EXPECT_TRUE(replies.empty());
  ASSERT_TRUE(kept);
  kept(CommandReply::success(nullptr));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].ok);
  // A null value is a proper success and arrives as a reply, not as silence.
  EXPECT_TRUE(replies[0].value.is_null());
}

TEST(Dispatch, NoTableOrNoGrantsRefusesSafely) {
  // A null grants pointer acts like an empty list: commands that need a grant are refused. No
  // command table is set either, so greet must end as not found instead of calling an empty
  // function.
  Dispatcher bare(kOrigin, nullptr);
  Component link;
  // needs_grant keeps its default here, and the refusal expected below shows that a component
  // needs grants unless it says otherwise.
  link.commands = {"open_link"};
  link.handle = [](const CommandRequest&, velmora::Responder respond) {
    respond(CommandReply::success("ran"));
  };
  bare.register_component(std::move(link));
  struct Row { const char* name; Json expected; };
  for (const Row& row : {Row{"greet", failure("NotFoundError", "Command greet not found")},
                         Row{"open_link",
                             failure("NotAllowedError", "Command open_link not allowed by ACL")}}) {
    SCOPED_TRACE(row.name);
    std::vector<CommandReply> replies;
    bare.dispatch({row.name, Json::object(), kOrigin, "main"},
                  [&](CommandReply reply) { replies.push_back(std::move(reply)); });
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_FALSE(replies[0].ok);
    EXPECT_EQ(replies[0].value, row.expected);
  }
}

}  // namespace
