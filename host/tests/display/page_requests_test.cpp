// The program's own page in the web view, on a machine without network:
// every resource the view asks for while the page loads and starts is under
// the page origin, and the page's text gets the Inter faces that come with
// the page files.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "linux/app.hpp"
#include "tests/support/page_script.hpp"

namespace {

using Json = nlohmann::json;
using velmora::harness::pump_until;

std::vector<std::string> g_requests;
int g_loads_finished = 0;

void record_request(WebKitWebView*, WebKitWebResource*, WebKitURIRequest* request, gpointer) {
  g_requests.emplace_back(webkit_uri_request_get_uri(request));
}

void count_loads(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) ++g_loads_finished;
}

WebKitWebView* view() { return velmora::gtk::main_web_view(); }

class HostEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    velmora::gtk::start_host({});  // the packed page files, as the program has them
    ASSERT_TRUE(pump_until([] { return view() != nullptr; }));
    g_signal_connect(view(), "load-changed", G_CALLBACK(count_loads), nullptr);
    g_signal_connect(view(), "resource-load-started", G_CALLBACK(record_request), nullptr);
    ASSERT_TRUE(pump_until([] { return g_loads_finished > 0 || !webkit_web_view_is_loading(view()); }));
  }
};

Json run_js(const std::string& body) { return velmora::harness::run_js(view(), body); }

// Loads the start page afresh, past every cache, and waits until its fonts
// have settled; returns every URI requested meanwhile.
std::vector<std::string> load_start_page() {
  g_requests.clear();
  const int before = g_loads_finished;
  webkit_web_view_reload_bypass_cache(view());
  EXPECT_TRUE(pump_until([&] { return g_loads_finished > before; }));
  run_js("await document.fonts.ready;"
         "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
         "return 0;");
  return g_requests;
}

const std::string kOriginPrefix = std::string(velmora::kPageOrigin) + "/";

TEST(PageRequests, NothingIsRequestedFromOutsideThePageOrigin) {
  const std::vector<std::string> requests = load_start_page();
  std::string outside;
  for (const std::string& uri : requests)
    if (uri.rfind(kOriginPrefix, 0) != 0) outside += uri + "\n";
  EXPECT_EQ(outside, "") << "requested from outside " << kOriginPrefix;
  // The recording sees the page's own files, the bundled font among them.
  for (const char* file : {"", "gpsvm.js", "logo.webp", "fonts/inter-latin-700.woff2"}) {
    const std::string uri = kOriginPrefix + file;
    EXPECT_NE(std::find(requests.begin(), requests.end(), uri), requests.end()) << uri;
  }
}

TEST(PageRequests, TextIsSetInTheBundledInter) {
  load_start_page();
  // The page's text uses Inter at 400, 500 and 700, and those are loaded by
  // the time the page is shown. None is at 600; the engine sometimes fetches
  // that face anyway while it lays out the console's bold monospace lines at
  // start, so it is not checked then. It is loaded on request at the end, to
  // see that its file serves too.
  Json faces = run_js(
      "const faces = [...document.fonts].filter(f => f.family.replace(/[\"']/g, '') === 'Inter');"
      "const status = () => faces.map(f => f.weight + ' ' + f.status);"
      "const drawn = status().filter(s => !s.startsWith('600 '));"
      "await Promise.all(faces.map(f => f.load().catch(() => {})));"
      "return {drawn, requested: status()};");
  EXPECT_EQ(faces["drawn"], Json::array({"400 loaded", "500 loaded", "700 loaded"}))
      << faces.dump();
  EXPECT_EQ(faces["requested"], Json::array({"400 loaded", "500 loaded", "600 loaded", "700 loaded"}))
      << faces.dump();
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new HostEnvironment);
  return RUN_ALL_TESTS();
}
