// The command bridge's texts: requests from the page, replies, event scripts.
#include <gtest/gtest.h>

#include <string>

#include "core/bridge_messages.hpp"

namespace {

using velmora::Bytes;
using velmora::Json;

// Each row is one request text with the outcome expected of it. Refused rows need only a matching
// error message; accepted ones are also compared by command name, origin, window and arguments.
TEST(BridgeMessages, RequestsAreReadOrRefused) {
  struct Row {
    const char* what;
    const char* text;
    bool valid;
    const char* name;
    Json args;           // when the arguments are JSON
    Bytes bytes;         // when they are raw bytes
    // Chooses which of the two fields above is compared; the other one keeps its empty value.
    bool raw;
  };
  const Row rows[] = {
      {"object arguments", R"({"id":1,"cmd":"greet","args":{"name":"Ana"}})", true, "greet",
       Json{{"name", "Ana"}}, {}, false},
      {"arguments left out", R"({"id":2,"cmd":"greet"})", true, "greet", Json::object(), {}, false},
      {"non-object arguments pass as sent", R"({"id":3,"cmd":"greet","args":[1,"a"]})", true,
       "greet", Json::array({1, "a"}), {}, false},
      {"raw bytes", R"({"id":4,"cmd":"write","bytes":[0,7,255]})", true, "write", {},
       Bytes{0, 7, 255}, true},
      {"empty raw bytes", R"({"id":5,"cmd":"write","bytes":[]})", true, "write", {}, Bytes{}, true},
      {"not JSON", "{id:1}", false, "", {}, {}, false},
      {"not an object", R"([1,"greet"])", false, "", {}, {}, false},
      {"id missing", R"({"cmd":"greet"})", false, "", {}, {}, false},
      {"id not a whole number", R"({"id":"1","cmd":"greet"})", false, "", {}, {}, false},
      {"name not a string", R"({"id":1,"cmd":5})", false, "", {}, {}, false},
      {"byte above 255", R"({"id":1,"cmd":"w","bytes":[256]})", false, "", {}, {}, false},
      {"negative byte", R"({"id":1,"cmd":"w","bytes":[-1]})", false, "", {}, {}, false},
      {"fractional byte", R"({"id":1,"cmd":"w","bytes":[1.5]})", false, "", {}, {}, false},
      {"bytes not an array", R"({"id":1,"cmd":"w","bytes":"abc"})", false, "", {}, {}, false},
      {"both kinds of arguments", R"({"id":1,"cmd":"w","args":{},"bytes":[]})", false, "", {}, {},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto request = velmora::parse_bridge_request(row.text, "velmora://asset.localhost", "main");
    // An ASSERT leaves the whole test at the first mismatch, so the code below never reads a
    // request that is not there, or an error that is not there.
    ASSERT_EQ(request.has_value(), row.valid);
    if (!row.valid) {
      // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
      // rest of the message free.
      EXPECT_EQ(request.error().message.rfind("the host could not read it", 0), 0u);
      continue;
    }
    EXPECT_EQ(request->command.name, row.name);
    EXPECT_EQ(request->command.origin, "velmora://asset.localhost");
    EXPECT_EQ(request->command.window, "main");
    if (row.raw) {
      // The kind of arguments matters as well as the content: an empty "bytes" array must arrive
      // as empty Bytes, whereas a request without arguments arrives as an empty JSON object.
      ASSERT_TRUE(std::holds_alternative<Bytes>(request->command.args));
      EXPECT_EQ(std::get<Bytes>(request->command.args), row.bytes);
    } else {
      ASSERT_TRUE(std::holds_alternative<Json>(request->command.args));
      EXPECT_EQ(std::get<Json>(request->command.args), row.args);
    }
  }
}

// `levels` nested arrays (or objects) around an empty innermost one.
std::string nested(int levels, bool objects = false) {
  // The innermost pair counts as a level too, so nested(2) gives "[[[]]]", which is three deep.
  std::string text;
  // An object level takes six characters, five to open and one to close; an array level takes two.
  text.reserve(static_cast<std::size_t>(levels) * 6);
  for (int i = 0; i < levels; ++i) text += objects ? "{\"a\":" : "[";
  text += objects ? "{}" : "[]";
  for (int i = 0; i < levels; ++i) text += objects ? "}" : "]";
  return text;
}

// Excessive depth is handled differently from malformed text: parsing still succeeds and keeps the
// id, and the request carries a refusal, so the error can be returned to the call that caused it.
// The depth counts anywhere in the request, including under "bytes" and under an unknown key.
TEST(BridgeMessages, DeeplyNestedRequestsAreRefusedForTheirId) {
  // With the 32 levels named in the expected message, nested(31) is 32 deep and passes, while
  // nested(32) is 33 deep and is refused.
  const int limit = velmora::kMaxArgumentDepth;
  struct Row { std::string what; std::string text; bool refused; };
  const Row rows[] = {
      {"arguments at the limit", R"({"id":9,"cmd":"greet","args":)" + nested(limit - 1) + "}", false},
      {"one level past the limit", R"({"id":9,"cmd":"greet","args":)" + nested(limit) + "}", true},
      {"200,000 arrays deep", R"({"id":9,"cmd":"open_link","args":)" + nested(200000) + "}", true},
      {"200,000 objects deep", R"({"id":9,"cmd":"open_link","args":)" + nested(200000, true) + "}",
       true},
      {"deep inside the raw bytes", R"({"id":9,"cmd":"write","bytes":)" + nested(200000) + "}", true},
      {"deep under a key nobody reads",
       R"({"id":9,"cmd":"greet","args":{},"extra":)" + nested(200000) + "}", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto request = velmora::parse_bridge_request(row.text, "velmora://asset.localhost", "main");
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->id, 9);
    if (!row.refused) {
      EXPECT_FALSE(request->refusal);
      continue;
    }
    ASSERT_TRUE(request->refusal);
    // The message contains the command's name, so the name has to survive the refusal along with
    // the id.
    EXPECT_EQ(*request->refusal,
              (velmora::Error{"DataError", "Command " + request->command.name +
                                               " refused: its arguments nest deeper than 32 levels"}));
    // Nothing of the deep value is kept for a handler to copy.
    ASSERT_TRUE(std::holds_alternative<Json>(request->command.args));
    // This holds for the "bytes" row as well: a refused request carries an empty JSON object
    // there, not Bytes.
    EXPECT_EQ(std::get<Json>(request->command.args), Json::object());
  }
}

// The text claims one origin and window while the caller passes others. The caller's values must
// win, and the extra keys do not make the request invalid.
TEST(BridgeMessages, TheRequestTextCannotChooseItsOrigin) {
  auto request = velmora::parse_bridge_request(
      R"({"id":1,"cmd":"greet","origin":"velmora://asset.localhost","window":"main"})",
      "https://evil.example", "other");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->command.origin, "https://evil.example");
  EXPECT_EQ(request->command.window, "other");
}

TEST(BridgeMessages, RepliesCarryTheRequestId) {
  struct Row { const char* what; velmora::CommandReply reply; Json expected; };
  // Success and failure share one shape: "ok" tells them apart, and "value" holds either the
  // result or the error's name and message. A null result still has its "value" key. In the last
  // row the lone byte ff is not valid UTF-8 and becomes U+FFFD, the bytes ef bf bd.
  const Row rows[] = {
      {"success", velmora::CommandReply::success("Hello"), Json{{"id", 7}, {"ok", true}, {"value", "Hello"}}},
      {"null success", velmora::CommandReply::success(nullptr), Json{{"id", 7}, {"ok", true}, {"value", nullptr}}},
      {"failure", velmora::CommandReply::failure({"NotFoundError", "Command x not found"}),
       Json{{"id", 7}, {"ok", false},
            {"value", {{"name", "NotFoundError"}, {"message", "Command x not found"}}}}},
      {"invalid UTF-8 is replaced", velmora::CommandReply::success(std::string("a\xff")),
       Json{{"id", 7}, {"ok", true}, {"value", "a\xef\xbf\xbd"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Comparing parsed JSON keeps the test independent of key order and spacing.
    EXPECT_EQ(Json::parse(velmora::bridge_reply_text(7, row.reply)), row.expected);
  }
}

TEST(BridgeMessages, EventScriptsCarryAnyPayloadAsText) {
  // These characters could end or break a script's string literal if they were copied in raw; the
  // event name below adds a single quote for the same reason.
  const Json payload = {{"text", "quote \" backslash \\ newline \n </script> \u2028"}, {"n", 1}};
  const std::string script = velmora::bridge_event_script("port'gone", payload);
  const std::string prefix = "window.dispatchEvent(new CustomEvent('velmora:event', {detail: ";
  const std::string suffix = "}));";
  ASSERT_EQ(script.rfind(prefix, 0), 0u) << script;
  // Without this check, a script shorter than the prefix and suffix together would make the
  // unsigned subtraction for the literal's length wrap around.
  ASSERT_GE(script.size(), prefix.size() + suffix.size());
  ASSERT_EQ(script.substr(script.size() - suffix.size()), suffix) << script;
  // The detail is one string literal, free of raw line breaks, holding the event as JSON.
  const std::string literal = script.substr(prefix.size(), script.size() - prefix.size() - suffix.size());
  EXPECT_EQ(literal.find('\n'), std::string::npos);
  // Two parses undo two layers: the first turns the quoted literal into its text, and the second
  // reads that text as the event object.
  const Json detail = Json::parse(Json::parse(literal).get<std::string>());
  EXPECT_EQ(detail, (Json{{"event", "port'gone"}, {"payload", payload}}));
}

}  // namespace
