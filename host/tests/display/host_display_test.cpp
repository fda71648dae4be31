// The host's start-up code in-process, under a virtual display: the same
// start_host() as the program, with the page files swapped for small fixture
// pages and a second origin served by the test. Each test drives the web view
// and reads the page's state back through script.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/assets.hpp"
#include "core/bridge.hpp"
#include "core/config.hpp"
#include "core/locale.hpp"
#include "linux/app.hpp"
#include "tests/support/packed_store.hpp"
#include "tests/support/page_script.hpp"

namespace {

using velmora::Json;

// ---- fixture pages ----

constexpr const char* kIndexPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>fixture page</title>
<script>
  window.__firstScript = {
    bridge: typeof window.__velmora,
    invoke: typeof (window.__velmora && window.__velmora.invoke),
    handlerInPageWorld: typeof (window.webkit && window.webkit.messageHandlers &&
                                window.webkit.messageHandlers.velmora),
    origin: self.origin,
    secure: window.isSecureContext,
  };
  window.__firstReply = window.__velmora.invoke('greet', {name: 'first'})
      .then(v => ({ok: true, value: v}), e => ({ok: false, value: {name: e.name, message: e.message}}));
</script></head>
<body style="margin:0;background:#2a6;height:2000px">
<a id="ftp" target="_blank" href="ftp://example.invalid/file">ftp link</a>
</body></html>)";

// The promise and its message listener are set up in the head, before the iframe is parsed, so the
// child's message cannot arrive too early. A test awaits __frameResult to get what the child
// posted.
constexpr const char* kFramePage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script>
  window.__frameResult = new Promise(resolve => {
    window.addEventListener('message', e => resolve(e.data));
  });
</script></head>
<body><iframe src="velmora-other://evil.localhost/child.html"></iframe></body></html>)";

// A rejection is turned into plain data, {ok, value}, so it can be posted or read back as JSON. As
// a top-level page its parent is itself and nothing is posted; inside a frame the result goes to
// the parent, with '*' because the two origins differ.
constexpr const char* kOtherOriginPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script>
  window.__result = window.__velmora.invoke('greet', {name: 'x'})
      .then(v => ({ok: true, value: v}), e => ({ok: false, value: {name: e.name, message: e.message}}));
  window.__result.then(r => { if (parent !== window) parent.postMessage(r, '*'); });
</script></head><body>other origin</body></html>)";

// Built on first use and deliberately not deleted: the host's context is given the address of this
// store, so it has to last until the process ends.
const velmora::AssetStore& fixture_store() {
  static const auto* store = new velmora::testing::FixtureStore(
      velmora::testing::packed({{"/index.html", kIndexPage}, {"/frame.html", kFramePage}}));
  return store->store();
}

// A length of -1 makes GLib measure the NUL-terminated text. The stream does not copy or free it,
// which works because the page is a constant. The request takes its own reference to the stream,
// so ours is dropped here.
void serve_other_origin(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kOtherOriginPage, -1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, -1, "text/html");
  g_object_unref(stream);
}

// ---- driving the loop ----

using velmora::harness::pump_until;

// Goes up by one per finished load and is not reset. A test notes the value before it acts, then
// waits for a higher one, or checks that it stayed equal to show that no load took place.
int g_loads_finished = 0;

// WebKit also reports FINISHED after a load that failed, so the count says that a load ended, not
// that it succeeded.
void count_loads(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) ++g_loads_finished;
}

// Starts one host for the whole process. All tests share its web view and whatever page the last
// test left there, so a test that depends on the page's state loads its own page first.
class HostEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    velmora::gtk::StartOptions options;
    // Both hooks go in with the options, so the host already has the fixture pages and the second
    // scheme when it starts. The test's own signal handler has to wait until the view exists.
    options.adjust_context = [](velmora::AppContext& ctx) { ctx.assets = &fixture_store(); };
    options.on_web_context = [](WebKitWebContext* context) {
      webkit_web_context_register_uri_scheme(context, "velmora-other", serve_other_origin,
                                             nullptr, nullptr);
    };
    velmora::gtk::start_host(options);
    ASSERT_TRUE(pump_until([] { return velmora::gtk::main_web_view() != nullptr; }));
    g_signal_connect(velmora::gtk::main_web_view(), "load-changed", G_CALLBACK(count_loads), nullptr);
    // The first load may have ended before the handler above was connected. The count then stays
    // at 0, and the view no longer loading is the only sign of it.
    ASSERT_TRUE(pump_until([] {
      return g_loads_finished > 0 || !webkit_web_view_is_loading(velmora::gtk::main_web_view());
    }));
  }
};

WebKitWebView* view() { return velmora::gtk::main_web_view(); }

// Runs `body` as an async function in the page and returns its result as JSON.
Json run_js(const std::string& body) { return velmora::harness::run_js(view(), body); }

// The count is read before the load starts, so a quick finish is not missed. A failed assertion in
// here leaves only this helper; the calling test goes on.
void load(const std::string& uri) {
  const int before = g_loads_finished;
  webkit_web_view_load_uri(view(), uri.c_str());
  ASSERT_TRUE(pump_until([&] { return g_loads_finished > before; })) << uri;
}

const std::string kStart = std::string(velmora::kPageOrigin) + "/";

// ---- synthesized input ----

GdkDevice* keyboard() {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  return gdk_seat_get_keyboard(seat);
}

// Builds the key event by hand and gives it straight to GTK, so no window manager or input focus
// of the display is involved. It is addressed to the main window, which passes it on to its
// focused widget.
void send_key(guint keyval, guint state) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(velmora::gtk::host_services().main_window()));
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  // Looks up which physical key produces this symbol in the display's keymap. If there is none,
  // count is 0 and the event keeps a keycode of 0 with only its keyval set.
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval,
                                    &keys, &count);
  // A press is followed by its release, so no key is left held down for the next row or test.
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // gdk_event_free() drops the event's reference to its window, so the event must own one.
    // Without the extra reference each event sent would take one away from the main window.
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = state;
    event->key.keyval = keyval;
    if (count > 0) {
      event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
      event->key.group = static_cast<guint8>(keys[0].group);
    }
    gdk_event_set_device(event, keyboard());
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  // GDK allocated the array. It is still null when the keymap had no entry, which g_free()
  // accepts.
  g_free(keys);
}

// A pointer event at the web view; the caller fills in the kind's own fields.
GdkEvent* pointer_event(GdkEventType type) {
  // The caller owns the event and hands it to dispatch(), which frees it together with the window
  // reference taken below.
  GdkEvent* event = gdk_event_new(type);
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(view()))));
  gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  return event;
}

void dispatch(GdkEvent* event) {
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void send_ctrl_wheel(GdkScrollDirection direction) {
  GdkEvent* event = pointer_event(GDK_SCROLL);
  event->scroll.time = GDK_CURRENT_TIME;
  // The position is relative to the web view's window and has to lie within it for the engine to
  // treat the wheel as turned over the page.
  event->scroll.x = event->scroll.y = 200;
  event->scroll.state = GDK_CONTROL_MASK;
  event->scroll.direction = direction;
  dispatch(event);
}

// Lets the web process see and answer what was sent.
void settle() {
  // The first callback runs before one frame is drawn and the second before the next, so a whole
  // frame passes in between. Tests that expect nothing to happen rely on this wait, as they have
  // no event to wait for.
  run_js("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 0;");
}

// ---- tests ----

TEST(HostDisplay, StartupScriptsRunBeforeThePagesOwnScript) {
  load(kStart);
  Json first = run_js("return window.__firstScript;");
  EXPECT_EQ(first["bridge"], "object");
  EXPECT_EQ(first["invoke"], "function");
  // Only the host's own script world reaches the message handler.
  EXPECT_EQ(first["handlerInPageWorld"], "undefined");
  EXPECT_EQ(first["origin"], velmora::kPageOrigin);
  EXPECT_EQ(first["secure"], true);
  // The page called the bridge from its first script in the head, so a good reply shows that
  // commands work from the very start of a document, not only once it has loaded.
  Json reply = run_js("return await window.__firstReply;");
  EXPECT_EQ(reply["ok"], true) << reply.dump();
}

TEST(HostDisplay, PageRequestsAreAnsweredByTheServeRoutine) {
  load(kStart);
  // The marker is a piece of text found in just one of the two fixture pages, so it tells which of
  // them was served.
  struct Row { const char* what; const char* path; const char* marker; };
  const Row rows[] = {
      {"the start page", "/", "fixture page"},
      {"a page file", "/frame.html", "__frameResult"},
      {"query and fragment cut off", "/frame.html?v=2#top", "__frameResult"},
      {"unknown path falls back to the start page", "/missing/file.css", "fixture page"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The engine checks the page's fetches of its own scheme as CORS requests:
    // one succeeds only when the response allows the page origin.
    Json r = run_js(std::string("const response = await fetch('") + row.path + "');"
                    "return {status: response.status, mode: response.type,"
                    "        type: response.headers.get('Content-Type'),"
                    "        body: await response.text()};");
    // The unknown path must give 200 as well: it is answered with the start page itself, as HTML
    // despite its .css ending, and not with an error status.
    EXPECT_EQ(r["status"], 200);
    EXPECT_EQ(r["mode"], "cors");
    EXPECT_EQ(r["type"], "text/html");
    EXPECT_NE(r["body"].get<std::string>().find(row.marker), std::string::npos) << r.dump();
  }
}

TEST(HostDisplay, CommandsRoundTripThroughTheBridge) {
  load(kStart);
  // A failure rejects with an Error of the failure's name and message.
  struct Row { const char* what; const char* call; const char* name; std::string value; bool prefix; };
  // A null name means that the call must succeed. Otherwise it is the name of the expected error,
  // and value holds the message.
  const Row rows[] = {
      {"greet", "invoke('greet', {name: 'Ana'})", nullptr, "Hello, Ana! You've been greeted from ", true},
      {"unknown command", "invoke('nope', {})", "NotFoundError", "Command nope not found", false},
      {"case-sensitive name", "invoke('Greet', {name: 'Ana'})", "NotFoundError", "Command Greet not found",
       false},
      {"no arguments", "invoke('greet')", "TypeError",
       "invalid args `name` for command `greet`: command greet missing required key name", false},
      {"command answered from a worker thread", "invoke('open_link', {url: 'ftp://example.invalid/'})",
       "NotAllowedError", "Not allowed to open url ftp://example.invalid/", false},
      {"raw bytes", "invoke('greet', new Uint8Array([1, 2]))", "TypeError",
       "invalid args `name` for command `greet`: command greet expected a value for key name but "
       "the IPC call used a bytes payload", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The row's call is appended to "window.__velmora." and run inside a try block. A rejection
    // thus comes back as data with its name and message, where an uncaught one would only make the
    // script fail.
    Json r = run_js(std::string("try { return {ok: true, value: await window.__velmora.") + row.call +
                    "}; } catch (e) { return {ok: false, value: e.message, name: e.name,"
                    "                         isError: e instanceof Error}; }");
    EXPECT_EQ(r["ok"], row.name == nullptr) << r.dump();
    if (row.name) {
      EXPECT_EQ(r["name"], row.name) << r.dump();
      EXPECT_EQ(r["isError"], true) << r.dump();
    }
    // Asserted, because turning a JSON value that is no string into std::string on the next line
    // would throw.
    ASSERT_TRUE(r["value"].is_string()) << r.dump();
    const std::string value = r["value"];
    if (row.prefix) {
      // rfind() from position 0 can match only at the start, so a result of 0 means "begins with".
      // The end of the greeting is left open; the error texts are compared whole.
      EXPECT_EQ(value.rfind(row.value, 0), 0u) << value;
    } else {
      EXPECT_EQ(value, row.value);
    }
  }
}

TEST(HostDisplay, TheEngineSpeaksTheUsersLanguage) {
  std::vector<std::string> names;
  // GLib's list ends with a null pointer and is sorted by preference, the order in which the
  // locale is then chosen.
  for (const gchar* const* name = g_get_language_names(); *name; ++name) names.emplace_back(*name);
  const auto expected = velmora::preferred_locale_name(names);
  if (!expected) GTEST_SKIP() << "no display language set (LANGUAGE, LC_ALL, LC_MESSAGES, LANG)";
  load(kStart);
  EXPECT_EQ(run_js("return navigator.language;"), *expected);
}

TEST(HostDisplay, HostEventsReachTheListeners) {
  load(kStart);
  run_js(R"(window.__events = [];
            window.__stop = window.__velmora.listen('tick', p => window.__events.push(p));
            window.__velmora.listen('other', p => window.__events.push('wrong'));
            return 0;)");
  // U+2028, quotes and a closing script tag are texts that can break when data is put into script
  // source. The comparison below shows that they arrive unchanged.
  velmora::gtk::host_services().emit_to_page("tick", Json{{"n", 1}, {"text", "a \u2028 \"quoted\" </script>"}});
  settle();
  run_js("window.__stop(); return 0;");
  // Sent after the first listener was removed. One recorded event in the end proves three things:
  // the first tick arrived, the second did not, and the listener for 'other' was not called.
  velmora::gtk::host_services().emit_to_page("tick", Json{{"n", 2}});
  settle();
  Json events = run_js("return window.__events;");
  ASSERT_EQ(events.size(), 1u) << events.dump();
  EXPECT_EQ(events[0]["n"], 1);
  EXPECT_EQ(events[0]["text"], "a \u2028 \"quoted\" </script>");
}

// The window refuses documents of other origins; a test that needs one lifts
// the host's navigation rule while it lives.
class ForeignDocumentsAllowed {
 public:
  // Blocks the handlers of decide-policy that were connected with null user data. They stay
  // connected and just do not run while this object lives.
  ForeignDocumentsAllowed()
      : signal_(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW)),
        blocked_(g_signal_handlers_block_matched(view(), kMatch, signal_, 0, nullptr, nullptr,
                                                 nullptr)) {}
  ~ForeignDocumentsAllowed() {
    // Uses the same match as the constructor. GLib counts blocks per handler, so each block needs
    // exactly one unblock before the host's rule works again.
    g_signal_handlers_unblock_matched(view(), kMatch, signal_, 0, nullptr, nullptr, nullptr);
  }
  guint blocked() const { return blocked_; }

 private:
  // The host connects its policy handler without user data.
  static constexpr auto kMatch = GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA);
  // Must stay declared before blocked_: members are initialized in the order of declaration, and
  // blocked_ is computed from this id.
  guint signal_;
  guint blocked_;
};

TEST(HostDisplay, RequestsFromAnotherOriginAreRefused) {
  struct Row { const char* what; std::string uri; const char* result; };
  const Row rows[] = {
      {"another origin's page", "velmora-other://evil.localhost/child.html", "window.__result"},
      {"another origin's frame inside the page", kStart + "frame.html", "window.__frameResult"},
  };
  const ForeignDocumentsAllowed foreign;
  // With no handler blocked the host's rule would still apply, and the rows below would fail for a
  // reason that has nothing to do with the bridge.
  ASSERT_GT(foreign.blocked(), 0u);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    load(row.uri);
    // Either page keeps its result in a promise, so it does not matter whether the answer came
    // before or after the load finished. In the second row the top document belongs to the page
    // origin and only the frame inside it is foreign.
    Json r = run_js(std::string("return await ") + row.result + ";");
    EXPECT_EQ(r["ok"], false) << r.dump();
    EXPECT_EQ(r["value"], (Json{{"name", "NotAllowedError"}, {"message", "Command greet not allowed by ACL"}}));
  }
}

TEST(HostDisplay, TheWindowNeverLeavesThePageOrigin) {
  struct Row { const char* what; const char* script; };
  const Row rows[] = {
      {"script sets location", "location.href = 'velmora-other://evil.localhost/child.html';"},
      {"script replaces the page", "location.replace('https://example.invalid/');"},
      {"link without target", "const a = document.createElement('a');"
                              "a.href = 'velmora-other://evil.localhost/child.html';"
                              "document.body.append(a); a.click();"},
      {"form sent elsewhere", "const f = document.createElement('form'); f.method = 'get';"
                              "f.action = 'velmora-other://evil.localhost/child.html';"
                              "document.body.append(f); f.submit();"},
      {"blank document", "location.href = 'about:blank';"},
      {"data document", "location.href = 'data:text/html,<p>replaced</p>';"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    load(kStart);
    // The marker lives on the window object of this document. Any replacement, even by the same
    // page, would lose it, which a comparison of addresses alone would not show.
    run_js("window.__marker = 'still here'; return 0;");
    const int loads = g_loads_finished;
    run_js(std::string(row.script) + " return 0;");
    // The script can return before the navigation it asked for has begun. Waiting twice gives such
    // a navigation time to show up before its absence is checked.
    settle();
    settle();
    EXPECT_FALSE(webkit_web_view_is_loading(view()));
    EXPECT_EQ(webkit_web_view_get_uri(view()), kStart);
    EXPECT_EQ(g_loads_finished, loads);
    EXPECT_EQ(run_js("return window.__marker;"), "still here");
  }

  // The page's own files stay reachable.
  load(kStart);
  // The counterpart to the rows above: a host that refused every navigation would pass all of
  // them, so one within the page origin has to go through. The relative link resolves to kStart +
  // "frame.html".
  const int loads = g_loads_finished;
  run_js("location.href = 'frame.html'; return 0;");
  ASSERT_TRUE(pump_until([&] { return g_loads_finished > loads; }));
  EXPECT_EQ(webkit_web_view_get_uri(view()), kStart + "frame.html");
}

// The page's side of the bridge, and anything that talks to the channel
// directly, always gets an answer for its id.
TEST(HostDisplay, EveryRequestIsAnswered) {
  load(kStart);
  // The limit is 32 levels. The first row wraps an object 40 times and the second nests 200,000
  // arrays, and both must get this same text after the command's name.
  const std::string refused = " refused: its arguments nest deeper than 32 levels";
  struct Row { const char* what; std::string script; const char* name; std::string value; bool prefix; };
  // The second row goes round invoke(): it dispatches the request event itself and picks its reply
  // by the id 987654. The last row stops the event before the host's side gets it, and removes
  // that listener in a finally block so that the greeting sent after the row still works.
  const Row rows[] = {
      {"arguments 40 levels deep",
       "let deep = {}; for (let i = 0; i < 40; ++i) deep = {deep};"
       "return await window.__velmora.invoke('greet', {name: 'x', deep});",
       "DataError", "Command greet" + refused, false},
      {"a request text 200,000 levels deep",
       "const n = 200000;"
       "const text = '{\"id\":987654,\"cmd\":\"open_link\",\"args\":' + '['.repeat(n) +"
       "    ']'.repeat(n) + '}';"
       "const reply = new Promise(resolve => addEventListener('velmora:reply', e => {"
       "  const m = JSON.parse(e.detail); if (m.id === 987654) resolve(m); }));"
       "dispatchEvent(new CustomEvent('velmora:request', {detail: text}));"
       "const m = await reply; if (m.ok) return m.value; throw m.value;",
       "DataError", "Command open_link" + refused, false},
      {"a lone surrogate", "return await window.__velmora.invoke('greet', {name: 'x\\ud800y'});",
       "NetworkError", "Command greet could not be delivered: the host could not read it", true},
      {"a string cut inside an emoji",
       "return await window.__velmora.invoke('greet', {name: '\\u{1F600}'.slice(0, 1)});",
       "NetworkError", "Command greet could not be delivered: the host could not read it", true},
      {"a request nobody takes",
       "const stop = e => e.stopImmediatePropagation();"
       "addEventListener('velmora:request', stop, true);"
       "try { return await window.__velmora.invoke('greet', {name: 'x'}); }"
       "finally { removeEventListener('velmora:request', stop, true); }",
       "NetworkError", "Command greet could not be delivered: the command bridge is not available", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The row's script runs in an inner async function, so its return statements end only that
    // function. The await matters: without it a rejection would arrive after the try block was
    // left and would not be caught.
    Json r = run_js("try { return {ok: true, value: await (async () => {" + row.script +
                    "})()}; } catch (e) { return {ok: false, value: e.message, name: e.name}; }");
    EXPECT_EQ(r["ok"], false) << r.dump();
    EXPECT_EQ(r["name"], row.name) << r.dump();
    ASSERT_TRUE(r["value"].is_string()) << r.dump();
    const std::string value = r["value"];
    if (row.prefix) {
      EXPECT_EQ(value.rfind(row.value, 0), 0u) << value;
    } else {
      EXPECT_EQ(value, row.value);
    }
    // The host is still there and answers.
    EXPECT_EQ(run_js("return await window.__velmora.invoke('greet', {name: 'Ana'});")
                  .get<std::string>()
                  .rfind("Hello, Ana!", 0),
              0u);
  }
}

TEST(HostDisplay, NewWindowRequestsOpenNothing) {
  load(kStart);
  run_js("window.__marker = 'still here'; return 0;");
  // Counted before the rows run and expected to stay the same. An opened window would add to the
  // list even if the page itself noticed nothing.
  const guint toplevels = g_list_length(gtk_window_list_toplevels());
  struct Row { const char* what; const char* script; };
  const Row rows[] = {
      {"window.open", "window.open('ftp://example.invalid/file'); return 0;"},
      {"window.open of the page origin", "window.open('/'); return 0;"},
      {"target=_blank ftp link", "document.getElementById('ftp').click(); return 0;"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    run_js(row.script);
    settle();
    settle();
    EXPECT_EQ(g_list_length(gtk_window_list_toplevels()), toplevels);
    EXPECT_EQ(run_js("return window.__marker;"), "still here");
    EXPECT_EQ(run_js("return location.href;"), kStart);
  }
}

TEST(HostDisplay, TheEngineTakesNoDrops) {
  load(kStart);
  // The engine is a drop target of its own unless the host switches it off;
  // with none, a dropped file is neither opened nor handed to the page.
  ASSERT_TRUE(gtk_widget_get_realized(GTK_WIDGET(view())));
  // GTK gives null here when the widget is not registered as a drop destination.
  EXPECT_EQ(gtk_drag_dest_get_target_list(GTK_WIDGET(view())), nullptr);
}

struct MenuSeen {
  int shown = 0;
  std::vector<WebKitContextMenuAction> actions;
};

// Called in place of showing the menu. The data pointer is the test's local MenuSeen, so the
// handler has to be disconnected before that goes out of scope.
gboolean record_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                     gpointer data) {
  auto* seen = static_cast<MenuSeen*>(data);
  ++seen->shown;
  // The list belongs to the menu and is only walked, not freed.
  for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
    seen->actions.push_back(
        webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(item->data)));
  }
  return TRUE;  // recorded; not popped up
}

TEST(HostDisplay, DeveloperToolsStayClosed) {
  load(kStart);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view());
  const guint toplevels = g_list_length(gtk_window_list_toplevels());
  struct Row { const char* what; guint keyval; guint state; };
  const Row rows[] = {
      {"F12", GDK_KEY_F12, 0},
      {"Ctrl+Shift+I", GDK_KEY_I, GDK_CONTROL_MASK | GDK_SHIFT_MASK},
      {"Ctrl+Shift+J", GDK_KEY_J, GDK_CONTROL_MASK | GDK_SHIFT_MASK},
      {"Ctrl+Shift+C", GDK_KEY_C, GDK_CONTROL_MASK | GDK_SHIFT_MASK},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    send_key(row.keyval, row.state);
    settle();
    // An inspector docked in the window would be attached, while one in a window of its own would
    // not. The next two checks cover that second case.
    EXPECT_FALSE(webkit_web_inspector_is_attached(inspector));
    EXPECT_EQ(webkit_web_inspector_get_web_view(inspector), nullptr);
    EXPECT_EQ(g_list_length(gtk_window_list_toplevels()), toplevels);
  }

  // The engine's standard context menu, with no entry into the developer tools.
  MenuSeen seen;
  const gulong handler = g_signal_connect(view(), "context-menu", G_CALLBACK(record_menu), &seen);
  GdkEvent* event = pointer_event(GDK_BUTTON_PRESS);
  event->button.time = GDK_CURRENT_TIME;
  event->button.x = event->button.y = 300;
  event->button.button = GDK_BUTTON_SECONDARY;
  dispatch(event);
  // Expected and not asserted, so that a timeout still reaches the disconnect below. Returning
  // early would leave a handler pointing at a dead local variable.
  EXPECT_TRUE(pump_until([&] { return seen.shown > 0; }));
  g_signal_handler_disconnect(view(), handler);
  // With an empty list the loop below would check nothing and pass.
  EXPECT_FALSE(seen.actions.empty());
  for (WebKitContextMenuAction action : seen.actions) {
    EXPECT_NE(action, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT);
  }
}

TEST(HostDisplay, ScrollBarsStayShown) {
  // A box that asks for a vertical scroll bar gives it room even when its
  // content is short: the bar is always shown, not overlaid on demand.
  const Json width = run_js(R"(const box = document.createElement('div');
      box.style.cssText = 'overflow-y: scroll; width: 100px; height: 50px; border: 0';
      document.body.append(box);
      const bar = box.offsetWidth - box.clientWidth;
      box.remove();
      return bar;)");
  ASSERT_TRUE(width.is_number()) << width;
  // offsetWidth includes the scroll bar and clientWidth does not; with no border the difference is
  // the bar. A 15 px bar gives 100 - 85 = 15, an overlaid one 100 - 100 = 0.
  EXPECT_GT(width.get<int>(), 0);
}

TEST(HostDisplay, ZoomStaysAtOneHundredPercent) {
  load(kStart);
  // Page zoom changes innerWidth and pinch zoom changes the viewport's scale. Both are read,
  // because the engine's own zoom level need not reflect every kind of zoom.
  const Json before = run_js("return [innerWidth, devicePixelRatio, visualViewport.scale];");
  struct Row { const char* what; std::function<void()> send; };
  const Row rows[] = {
      {"Ctrl+plus", [] { send_key(GDK_KEY_plus, GDK_CONTROL_MASK); }},
      {"Ctrl+equal", [] { send_key(GDK_KEY_equal, GDK_CONTROL_MASK); }},
      {"Ctrl+minus", [] { send_key(GDK_KEY_minus, GDK_CONTROL_MASK); }},
      {"Ctrl+0", [] { send_key(GDK_KEY_0, GDK_CONTROL_MASK); }},
      {"Ctrl+wheel up", [] { send_ctrl_wheel(GDK_SCROLL_UP); }},
      {"Ctrl+wheel down", [] { send_ctrl_wheel(GDK_SCROLL_DOWN); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.send();
    settle();
    EXPECT_EQ(webkit_web_view_get_zoom_level(view()), 1.0);
    // Compared with the values from before the first row, so a small change that adds up over
    // several inputs is noticed too.
    EXPECT_EQ(run_js("return [innerWidth, devicePixelRatio, visualViewport.scale];"), before);
  }
}

TEST(HostDisplay, ReloadKeysReloadUnlessThePageTookThem) {
  struct Row { const char* what; guint keyval; guint state; bool page_prevents; bool reloads; };
  const Row rows[] = {
      {"F5", GDK_KEY_F5, 0, false, true},
      {"Ctrl+R", GDK_KEY_r, GDK_CONTROL_MASK, false, true},
      {"F5 that the page handled", GDK_KEY_F5, 0, true, false},
      {"R alone", GDK_KEY_r, 0, false, false},
      {"Alt+F5", GDK_KEY_F5, GDK_MOD1_MASK, false, false},
      {"Ctrl+Alt+R", GDK_KEY_r, GDK_CONTROL_MASK | GDK_MOD1_MASK, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh document for each row drops the marker and the keydown listener of the row before.
    // Otherwise the prevented F5 would also affect the rows after it.
    load(kStart);
    run_js(std::string("window.__marker = 'before';") +
           (row.page_prevents ? "addEventListener('keydown', e => e.preventDefault());" : "") +
           "return 0;");
    const int loads = g_loads_finished;
    send_key(row.keyval, row.state);
    if (row.reloads) {
      ASSERT_TRUE(pump_until([&] { return g_loads_finished > loads; }));
      // A new document has a new window object without the marker. The navigation type then tells
      // a real reload from an ordinary load of the same address.
      EXPECT_EQ(run_js("return window.__marker === undefined;"), true);
      EXPECT_EQ(run_js("return performance.getEntriesByType('navigation')[0].type;"), "reload");
    } else {
      settle();
      settle();
      // No finished load and a surviving marker together show that the document is still the one
      // the key was sent to.
      EXPECT_EQ(g_loads_finished, loads);
      EXPECT_EQ(run_js("return window.__marker;"), "before");
    }
  }
}

// Run in turn by host/tests/display/profile_test.py, in two processes that
// share one XDG_DATA_HOME; not part of the ordinary run.
TEST(HostProfile, DISABLED_Store) {
  // Looked up before this test loads a page of its own. The host is already running by then,
  // started by the environment.
  const std::string folder = std::string(g_get_user_data_dir()) + "/dav.uvuzoveziz.edazorodudoz";
  EXPECT_TRUE(g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) << folder;
  load(kStart);
  // getItem() gives null for a missing key, so this passes only with a data folder that has not
  // been used for it yet. The value is written in the same script, after the old one was read.
  EXPECT_EQ(run_js("const before = localStorage.getItem('profile-check');"
                   "localStorage.setItem('profile-check', 'kept'); return before;"), nullptr);
}

TEST(HostProfile, DISABLED_Recall) {
  load(kStart);
  // Only reads. It passes when an earlier process stored the value under the same data folder and
  // storage outlived that process.
  EXPECT_EQ(run_js("return localStorage.getItem('profile-check');"), "kept");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new HostEnvironment);
  // The environment's SetUp() runs in here, so the host starts only now. GoogleTest took ownership
  // of the environment object and deletes it itself.
  return RUN_ALL_TESTS();
}
