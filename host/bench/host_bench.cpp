// Benchmarks of the Linux host, run on demand (host/bench/run_bench.py):
//   velmora_host_bench startup [T0_NS]
//     runs the program's start-up and prints the time from T0_NS (CLOCK_REALTIME
//     nanoseconds, taken by the caller just before starting this process; by
//     default this process's own start) to the page's load event.
//   velmora_host_bench roundtrip [COUNT]
//     once the page has loaded, times COUNT bridge round-trips of `greet`
//     from the page and prints their median and 99th percentile.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/bridge.hpp"
#include "linux/app.hpp"

namespace {

long long realtime_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// This process's start as CLOCK_REALTIME nanoseconds (/proc/self/stat).
long long process_start_ns() {
  FILE* f = std::fopen("/proc/self/stat", "r");
  if (!f) return realtime_ns();
  char buf[1024] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::string stat(buf, n);
  const auto close = stat.rfind(')');
  unsigned long long start_ticks = 0;
  int field = 2;
  for (size_t i = close + 1; i < stat.size() && field < 22; ++i) {
    if (stat[i] == ' ') {
      ++field;
      if (field == 22) start_ticks = std::strtoull(stat.c_str() + i + 1, nullptr, 10);
    }
  }
  timespec boot{}, real{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  clock_gettime(CLOCK_REALTIME, &real);
  const long long now_boot = boot.tv_sec * 1000000000LL + boot.tv_nsec;
  const long long now_real = real.tv_sec * 1000000000LL + real.tv_nsec;
  const long long start_boot = static_cast<long long>(start_ticks) * (1000000000LL / sysconf(_SC_CLK_TCK));
  return now_real - (now_boot - start_boot);
}

std::string g_mode;
long long g_t0 = 0;
int g_count = 2000;

// Arrival times of the page's requests at the host. In a loop of awaited calls
// the time between two arrivals is one full round-trip: the host answers, the
// page's promise resolves and the page sends the next request.
std::vector<gint64> g_arrivals;

gboolean note_arrival(GSignalInvocationHint*, guint, const GValue*, gpointer) {
  g_arrivals.push_back(g_get_monotonic_time());
  return TRUE;  // stay installed
}

void run_roundtrips(WebKitWebView* view) {
  const std::string body =
      "for (let i = 0; i < 100; ++i) await window.__velmora.invoke('greet', {name: 'warm'});"
      "const t = performance.now();"
      "for (let i = 0; i < count; ++i) await window.__velmora.invoke('greet', {name: 'bench'});"
      "return performance.now() - t;";
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "count", "i", g_count);
  const guint signal = g_signal_lookup("script-message-with-reply-received",
                                       WEBKIT_TYPE_USER_CONTENT_MANAGER);
  g_signal_add_emission_hook(signal, g_quark_from_static_string("velmora"), note_arrival, nullptr,
                             nullptr);
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::fprintf(stderr, "round-trip script failed: %s\n", error ? error->message : "?");
          std::exit(1);
        }
        const double page_total_ms = jsc_value_to_double(value);
        // The timed calls are the last `count` arrivals; the intervals between
        // them are count - 1 round-trips.
        std::vector<double> us;
        const size_t first = g_arrivals.size() - static_cast<size_t>(g_count);
        for (size_t i = first + 1; i < g_arrivals.size(); ++i) {
          us.push_back(double(g_arrivals[i] - g_arrivals[i - 1]));
        }
        std::sort(us.begin(), us.end());
        std::printf("bridge round-trip: %zu calls, median %.0f us, p99 %.0f us, min %.0f us, "
                    "max %.0f us; page-side mean %.0f us (target: median under 1000 us)\n",
                    us.size(), us[us.size() / 2], us[us.size() * 99 / 100], us.front(), us.back(),
                    page_total_ms * 1000.0 / g_count);
        std::exit(0);
      },
      nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (g_mode == "startup") {
    std::printf("start to load event: %.1f ms\n", double(realtime_ns() - g_t0) / 1e6);
    std::exit(0);
  }
  run_roundtrips(view);
}

gboolean watch_for_view(gpointer) {
  WebKitWebView* view = velmora::gtk::main_web_view();
  if (!view) return G_SOURCE_CONTINUE;
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  g_mode = argc > 1 ? argv[1] : "";
  if (g_mode != "startup" && g_mode != "roundtrip") {
    std::fprintf(stderr, "usage: %s startup [T0_NS] | roundtrip [COUNT]\n", argv[0]);
    return 2;
  }
  g_t0 = process_start_ns();
  if (argc > 2 && g_mode == "startup") g_t0 = std::atoll(argv[2]);
  if (argc > 2 && g_mode == "roundtrip") g_count = std::max(10, std::atoi(argv[2]));
  velmora::gtk::start_host({});
  // The window and its web view appear on the loop's first event.
  g_idle_add_full(G_PRIORITY_LOW, watch_for_view, nullptr, nullptr);
  velmora::gtk::run_host();
}
