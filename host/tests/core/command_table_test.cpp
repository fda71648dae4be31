// The application's command table: `greet` and its argument failures.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/command_table.hpp"
#include "tests/support/failure.hpp"

namespace velmora {
namespace {

// Takes both argument forms, parsed JSON and raw bytes, so one table can cover them. The window
// stays unset: these tests call command_table() directly, without a dispatcher in front.
CommandRequest greet_with(std::variant<Json, Bytes> args) {
  CommandRequest request;
  request.name = "greet";
  request.args = std::move(args);
  request.origin = "velmora://asset.localhost";
  return request;
}

constexpr const char* kWrap = "invalid args `name` for command `greet`: ";

TEST(CommandTable, GreetRepliesOrNamesTheArgumentFault) {
  struct Row {
    const char* label;
    std::variant<Json, Bytes> args;
    bool ok;
    // The greeting when ok is true, otherwise the message of the expected TypeError.
    std::string reply;
  };
  // One text serves absent arguments, an object without the exact key, and arguments that are not
  // an object at all: a bare "Ana" or 5 counts as a missing key, not as a wrong type.
  const std::string missing = std::string(kWrap) + "command greet missing required key name";
  // Numbers and booleans are quoted with their value, while null, sequence and map are named by
  // kind alone. The float rows fix the number format: 5.0 must keep its decimal, or it would read
  // like the integer 5. The big unsigned row is 2^64 - 1, which a signed 64-bit conversion would
  // misprint.
  auto bad_type = [](const std::string& found) {
    return std::string(kWrap) + "invalid type: " + found + ", expected a string";
  };
  const Row rows[] = {
      {"plain name", Json::parse(R"({"name":"Ana"})"), true,
       "Hello, Ana! You've been greeted from C++!"},
      {"empty name", Json::parse(R"({"name":""})"), true,
       "Hello, ! You've been greeted from C++!"},
      {"name inserted unchanged", Json::parse(R"({"name":"  Zoë \"<b>\" \n"})"), true,
       "Hello,   Zoë \"<b>\" \n! You've been greeted from C++!"},
      {"extra keys ignored", Json::parse(R"({"name":"Bo","x":1})"), true,
       "Hello, Bo! You've been greeted from C++!"},
      {"no arguments", Json(), false, missing},
      {"empty object", Json::parse("{}"), false, missing},
      {"key differs in case", Json::parse(R"({"Name":"Ana"})"), false, missing},
      {"arguments a string", Json::parse(R"("Ana")"), false, missing},
      {"arguments a number", Json::parse("5"), false, missing},
      {"integer", Json::parse(R"({"name":5})"), false, bad_type("integer `5`")},
      {"negative integer", Json::parse(R"({"name":-42})"), false, bad_type("integer `-42`")},
      {"big unsigned", Json::parse(R"({"name":18446744073709551615})"), false,
       bad_type("integer `18446744073709551615`")},
      {"float", Json::parse(R"({"name":1.5})"), false, bad_type("floating point `1.5`")},
      {"whole float", Json::parse(R"({"name":5.0})"), false, bad_type("floating point `5.0`")},
      {"negative float", Json::parse(R"({"name":-0.25})"), false,
       bad_type("floating point `-0.25`")},
      {"true", Json::parse(R"({"name":true})"), false, bad_type("boolean `true`")},
      {"false", Json::parse(R"({"name":false})"), false, bad_type("boolean `false`")},
      {"null", Json::parse(R"({"name":null})"), false, bad_type("null")},
      {"array", Json::parse(R"({"name":["Ana"]})"), false, bad_type("sequence")},
      {"object", Json::parse(R"({"name":{"first":"Ana"}})"), false, bad_type("map")},
      {"raw bytes", Bytes{'A', 'n', 'a'}, false,
       std::string(kWrap) +
           "command greet expected a value for key name but the IPC call used a bytes payload"},
      {"empty raw bytes", Bytes{}, false,
       std::string(kWrap) +
           "command greet expected a value for key name but the IPC call used a bytes payload"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::optional<CommandReply> reply = command_table(greet_with(row.args));
    // Bad arguments still give a reply. An empty optional is kept for commands the table does not
    // own, so a failed greet must not come back empty. The assertion also guards the dereferences
    // below.
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->ok, row.ok);
    EXPECT_EQ(reply->value, row.ok ? Json(row.reply) : harness::failure("TypeError", row.reply));
  }
}

TEST(CommandTable, ClaimsOnlyGreetSpelledExactly) {
  // Near misses in case, spacing and length, and another command's name: the comparison must
  // neither trim, fold case nor accept a prefix.
  for (const char* name : {"Greet", "GREET", "greet ", " greet", "gree", "greets", "", "open_link"}) {
    SCOPED_TRACE(std::string("name '") + name + "'");
    // The arguments are valid, so only the changed name can be the reason for an empty result.
    CommandRequest request = greet_with(Json::parse(R"({"name":"Ana"})"));
    request.name = name;
    EXPECT_FALSE(command_table(request).has_value());
  }
}

}  // namespace
}  // namespace velmora
