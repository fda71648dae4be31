// Driving the GLib main loop and the web view from tests and benchmarks that
// run the host in-process.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <glib.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

namespace velmora::harness {

// Runs the loop until `done` holds; false when `limit` passed first (a hang
// guard, not a speed check).
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

// The outcome of a script run as an async function in the page: `value` is
// its result as JSON (null for undefined), `error` the engine's message.
struct ScriptCall {
  bool done = false;
  nlohmann::json value;
  std::string error;
};

// Starts `body` as an async function in `view`; `call` is filled in when the
// function's promise settles.
inline void start_script(WebKitWebView* view, const std::string& body, ScriptCall* call) {
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* c = static_cast<ScriptCall*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (error) {
          c->error = error->message;
          g_error_free(error);
        } else {
          if (!jsc_value_is_undefined(value)) {
            char* json = jsc_value_to_json(value, 0);
            c->value = nlohmann::json::parse(json ? json : "null", nullptr, false);
            g_free(json);
          }
          g_object_unref(value);
        }
        c->done = true;
      },
      call);
}

}  // namespace velmora::harness
