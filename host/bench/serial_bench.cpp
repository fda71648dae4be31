// Serial benchmark, run on demand under a display (scripts/with-xvfb.sh):
//   velmora_serial_bench [lines] [megabytes]
// The real start-up code and page in the real web view, a pseudo-terminal
// published as a simulated receiver and chosen in the real port chooser.
//  1. Latency: NMEA is written into the terminal; each burst ends with a
//     marked line. The time from the write of that line's last byte to the
//     line's appearance in the page's console (its text in the document, and
//     the end of the frame that draws it) is taken per line: median and
//     99th percentile.
//  2. Sustained rate: a reader of navigator.serial in the same page takes a
//     stream of numbered lines written as fast as the terminal accepts them
//     and checks every byte in order; the rate is bytes over the time from
//     the first write to the last byte read.
// The page writes what arrives in a frame asked for once the line has been
// quiet for a moment (or the first line not drawn has waited 40 ms), so the
// document and the frame see a line together.
// Targets: to the frame that shows a line, median under 60 ms and p99 under
// 100 ms; at least 1 MB/s with every byte in order.
#include <gtk/gtk.h>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "nmea_sky.hpp"
#include "linux/app.hpp"
#include "records/receiver_folder.hpp"
#include "tests/support/main_loop.hpp"

namespace {

using Json = nlohmann::json;

double now_ms() {
  timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::string g_record;  // the published record, taken back on every exit

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "serial_bench: %s\n", why.c_str());
  if (!g_record.empty()) std::remove(g_record.c_str());
  std::_Exit(1);
}

bool pump_until(const std::function<bool()>& done, int seconds = 60) {
  return velmora::harness::pump_until(done, std::chrono::seconds(seconds));
}

using velmora::harness::ScriptCall;

// Starts `body` as an async function in the page; `call` fills in when it ends.
void start_js(const std::string& body, ScriptCall* call) {
  velmora::harness::start_script(velmora::gtk::main_web_view(), body, call);
}

Json run_js(const std::string& body) {
  ScriptCall call;
  start_js(body, &call);
  if (!pump_until([&] { return call.done; })) fail("script did not finish: " + body);
  if (!call.error.empty()) fail("script failed: " + call.error + " in " + body);
  return call.value;
}

// Answers the port chooser with the row that shows `path`.
bool choose_in_chooser(const std::string& path) {
  GList* windows = gtk_window_list_toplevels();
  bool chosen = false;
  for (GList* w = windows; w && !chosen; w = w->next) {
    GtkWidget* widget = GTK_WIDGET(w->data);
    if (!GTK_IS_DIALOG(widget) || !gtk_widget_get_visible(widget)) continue;
    std::vector<GtkWidget*> stack{widget};
    while (!stack.empty() && !chosen) {
      GtkWidget* node = stack.back();
      stack.pop_back();
      if (GTK_IS_LABEL(node) && path == gtk_label_get_text(GTK_LABEL(node))) {
        GtkWidget* row = gtk_widget_get_ancestor(node, GTK_TYPE_LIST_BOX_ROW);
        GtkWidget* list = row ? gtk_widget_get_parent(row) : nullptr;
        if (row && GTK_IS_LIST_BOX(list)) {
          gtk_list_box_select_row(GTK_LIST_BOX(list), GTK_LIST_BOX_ROW(row));
          gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
          chosen = true;
        }
      }
      if (GTK_IS_CONTAINER(node)) {
        GList* kids = gtk_container_get_children(GTK_CONTAINER(node));
        for (GList* k = kids; k; k = k->next) stack.push_back(GTK_WIDGET(k->data));
        g_list_free(kids);
      }
    }
  }
  g_list_free(windows);
  return chosen;
}

// Line k of the throughput stream; the page's checker builds the same text.
std::string stream_line(long k) {
  return "$GPBEN," + std::to_string(k) + "," + std::to_string((k * 7919) % 100000) +
         ",ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789,4807.038,N,01131.000,E*00\r\n";
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) fail("write to the terminal failed");
    done += static_cast<std::size_t>(n);
  }
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  const int lines = argc > 1 ? std::max(20, std::atoi(argv[1])) : 300;
  const int megabytes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 16;

  int master = -1, slave = -1;
  char name[256] = {};
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) fail("openpty failed");
  // Neither end may leak into the engine's helper processes. The slave end
  // stays open, as a receiver keeps its end, so the chooser lists it.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  const std::string path = name;
  auto folder = velmora::records::receiver_folder(true);
  if (!folder) fail("no folder for the receiver record");
  if (!velmora::records::write_receiver_record(*folder, {path, "Simulated receiver (benchmark)", getpid()}))
    fail("could not publish the terminal");
  const std::string record = velmora::records::receiver_record_file(*folder, getpid());
  g_record = record;

  velmora::gtk::start_host(velmora::gtk::StartOptions{});
  if (!pump_until([] { return velmora::gtk::main_web_view() != nullptr; })) fail("no web view");
  if (!pump_until([] {
        return !webkit_web_view_is_loading(velmora::gtk::main_web_view()) &&
               run_js("return document.readyState === 'complete' && !!document.getElementById('connectBtn');") ==
                   Json(true);
      }))
    fail("the page did not load");

  const Json page_state = run_js("return { visibility: document.visibilityState, focus: document.hasFocus() };");
  std::printf("page: %s\n", page_state.dump().c_str());

  // 1. Latency through the page: connect as the user does.
  run_js("document.getElementById('connectBtn').click();");
  if (!pump_until([&] { return choose_in_chooser(path); })) fail("the chooser did not show the terminal");
  if (!pump_until([] {
        return run_js("return document.getElementById('console').textContent.includes('--- Connected at');") ==
               Json(true);
      }))
    fail("the page did not connect");
  // A line is shown by the frame whose rendering follows its write: the
  // frame being drawn when the page writes inside a frame callback, or else
  // the next one. Its time is taken by a task posted at that point, which
  // runs once that frame's rendering is done.
  run_js(R"JS(
    const el = document.getElementById('console');
    window.__seen = {};
    window.__painted = {};
    let frameOpen = false;
    const afterRendering = (done) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = done;
      channel.port2.postMessage(null);
    };
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => raf((time) => {
      if (!frameOpen) {
        frameOpen = true;
        afterRendering(() => { frameOpen = false; });
      }
      callback(time);
    });
    const scan = () => {
      const t = performance.timeOrigin + performance.now();
      const fresh = [];
      for (const m of el.textContent.matchAll(/BENCH (\d+)\*/g)) {
        if (!(m[1] in window.__seen)) { window.__seen[m[1]] = t; fresh.push(m[1]); }
      }
      if (!fresh.length) return;
      const painted = () => {
        const p = performance.timeOrigin + performance.now();
        for (const k of fresh) window.__painted[k] = p;
      };
      if (frameOpen) afterRendering(painted);
      else raf(() => afterRendering(painted));
    };
    new MutationObserver(scan).observe(el, { childList: true, characterData: true, subtree: true });
  )JS");

  std::vector<double> written(static_cast<std::size_t>(lines), 0.0);
  std::atomic<bool> writer_done{false};
  std::thread writer([&] {
    for (int i = 0; i < lines; ++i) {
      std::string burst =
          velmora::demo::sentence("GNGGA,123519.00,4807.03800,N,01131.00000,E,1,12,0.9,545.4,M,46.9,M,,") +
          velmora::demo::sentence("GNRMC,123519.00,A,4807.03800,N,01131.00000,E,6.5,84.4,230394,,,A") +
          velmora::demo::sentence("GPTXT,01,01,02,BENCH " + std::to_string(i));
      write_all(master, burst);
      written[static_cast<std::size_t>(i)] = now_ms();
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    writer_done = true;
  });
  pump_until([&] { return writer_done.load(); }, 600);
  writer.join();
  pump_until([] { return false; }, 1);  // let the last lines arrive and paint
  Json seen = run_js("return { seen: window.__seen, painted: window.__painted };");
  std::vector<double> dom, paint;
  int missing = 0;
  for (int i = 0; i < lines; ++i) {
    const std::string key = std::to_string(i);
    if (!seen["seen"].contains(key)) {
      ++missing;
      continue;
    }
    dom.push_back(seen["seen"][key].get<double>() - written[static_cast<std::size_t>(i)]);
    if (seen["painted"].contains(key)) paint.push_back(seen["painted"][key].get<double>() - written[static_cast<std::size_t>(i)]);
  }
  if (dom.empty()) fail("no marked line reached the console");
  std::printf("latency, last byte written -> line in the console (%zu lines, %d missing):\n", dom.size(), missing);
  std::printf("  in the document:   median %.1f ms, p99 %.1f ms, max %.1f ms\n", percentile(dom, 0.5),
              percentile(dom, 0.99), percentile(dom, 1.0));
  if (!paint.empty())
    std::printf("  next frame:        median %.1f ms, p99 %.1f ms\n", percentile(paint, 0.5), percentile(paint, 0.99));
  if (!paint.empty())
    std::printf("  target to the frame: median < 60 ms and p99 < 100 ms -> %s\n",
                percentile(paint, 0.5) < 60.0 && percentile(paint, 0.99) < 100.0 ? "met" : "NOT met");
  else
    std::printf("  target to the frame: NOT met (no frame seen)\n");

  run_js("document.getElementById('connectBtn').click();");
  if (!pump_until([] {
        return run_js("return document.getElementById('console').textContent.includes('--- Disconnected ---');") ==
               Json(true);
      }))
    fail("the page did not disconnect");

  // 2. Sustained rate of the layer: a reader in the page checks every byte.
  const long total_lines = static_cast<long>(megabytes) * 1024 * 1024 / static_cast<long>(stream_line(50000).size());
  long total_bytes = 0;
  for (long k = 0; k < total_lines; ++k) total_bytes += static_cast<long>(stream_line(k).size());
  ScriptCall reader;
  start_js("const total = " + std::to_string(total_bytes) + ";\n" + R"JS(
    const line = (k) => '$GPBEN,' + k + ',' + ((k * 7919) % 100000) +
      ',ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789,4807.038,N,01131.000,E*00\r\n';
    const port = await navigator.serial.requestPort();
    await port.open({ baudRate: 115200 });
    const r = port.readable.getReader();
    window.__ready = true;
    let k = 0, expected = line(0), at = 0, bytes = 0, chunks = 0, bad = -1;
    while (bytes < total) {
      const { value, done } = await r.read();
      if (done) break;
      chunks++;
      for (let i = 0; i < value.length; i++) {
        if (value[i] !== expected.charCodeAt(at)) { if (bad < 0) bad = bytes + i; }
        if (++at === expected.length) { k++; expected = line(k); at = 0; }
      }
      bytes += value.length;
    }
    const last = performance.timeOrigin + performance.now();
    r.releaseLock();
    await port.close();
    return { bytes, chunks, bad, last };
  )JS", &reader);
  if (!pump_until([&] { return choose_in_chooser(path); })) fail("the chooser did not show the terminal");
  if (!pump_until([] { return run_js("return window.__ready === true;") == Json(true); })) fail("the port did not open");

  double first_write = 0;
  std::atomic<bool> stream_done{false};
  std::thread streamer([&] {
    std::string block;
    first_write = now_ms();
    for (long k = 0; k < total_lines; ++k) {
      block += stream_line(k);
      if (block.size() >= 64 * 1024 || k + 1 == total_lines) {
        write_all(master, block);
        block.clear();
      }
    }
    stream_done = true;
  });
  if (!pump_until([&] { return reader.done; }, 600)) fail("the reader did not finish");
  streamer.join();
  if (!reader.error.empty()) fail("the reader failed: " + reader.error);
  const Json& r = reader.value;
  const double seconds = (r["last"].get<double>() - first_write) / 1e3;
  const double mb = static_cast<double>(r["bytes"].get<long>()) / (1024.0 * 1024.0);
  const bool intact = r["bytes"].get<long>() == total_bytes && r["bad"].get<long>() < 0;
  std::printf("sustained: %.1f MiB in %.2f s = %.2f MiB/s (%ld chunks); every byte in order: %s\n", mb, seconds,
              mb / seconds, r["chunks"].get<long>(), intact ? "yes" : "NO");
  std::printf("  target: >= 1 MB/s with every byte in order -> %s\n",
              (intact && static_cast<double>(r["bytes"].get<long>()) / seconds >= 1e6) ? "met" : "NOT met");

  std::remove(record.c_str());
  ::close(slave);
  ::close(master);
  std::fflush(stdout);
  std::_Exit(intact ? 0 : 1);
}
