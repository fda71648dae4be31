// A script run in the page from a GoogleTest suite: the loop is pumped until
// it settles, and a script that hangs or throws fails the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/main_loop.hpp"

namespace velmora::harness {

// Runs `body` as an async function in `view` and returns its result as JSON.
inline nlohmann::json run_js(WebKitWebView* view, const std::string& body) {
  ScriptCall result;
  start_script(view, body, &result);
  EXPECT_TRUE(pump_until([&] { return result.done; })) << "script did not finish: " << body;
  EXPECT_EQ(result.error, "") << body;
  return result.value;
}

}  // namespace velmora::harness
