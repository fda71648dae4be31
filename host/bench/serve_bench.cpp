// Benchmark, run on demand: times serve() for every page file of the packed
// store (the start page through "/"), decompression included, and prints
// microseconds per request, MB/s of response body and the cost of serving
// every file once, as one page load does; then how far one 50 MB URL raises
// the peak resident memory, beside the size of the URL itself.
//
//   velmora_serve_bench [seconds per file, default 0.5]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/config.hpp"
#include "core/serve.hpp"
#include "tools/page_assets.hpp"

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
  const velmora::AssetStore& store = velmora::page_assets();
  const std::string origin(velmora::kPageOrigin);

  std::printf("%-24s %10s %10s %12s %10s\n", "request", "stored B", "body B", "us/request", "MB/s");
  double page_load_us = 0;
  for (std::size_t i = 0; i < store.count; ++i) {
    const std::string key(store.entries[i].key);
    const std::string path = key == "/index.html" ? "/" : key;
    const std::string url = origin + path;

    std::size_t body = velmora::serve(store, origin, url).body.size();  // warm-up
    std::size_t runs = 0;
    const auto start = Clock::now();
    std::chrono::duration<double> elapsed{};
    do {
      body = velmora::serve(store, origin, url).body.size();
      ++runs;
      elapsed = Clock::now() - start;
    } while (elapsed.count() < seconds);

    const double us = elapsed.count() * 1e6 / static_cast<double>(runs);
    const double mbps = static_cast<double>(body) * static_cast<double>(runs) / elapsed.count() / 1e6;
    page_load_us += us;
    std::printf("%-24s %10zu %10zu %12.1f %10.1f\n", path.c_str(), store.entries[i].size, body, us, mbps);
  }
  std::printf("one page load (every file once): %.1f us = %.3f ms\n", page_load_us, page_load_us / 1000.0);

  const std::string huge = origin + "/" + std::string(std::size_t(50) << 20, 'a');
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const int status = velmora::serve(store, origin, huge).status;
  getrusage(RUSAGE_SELF, &after);
  std::printf("50 MB URL: status %d, peak resident memory +%.1f MB (the URL itself: %.1f MB)\n",
              status, static_cast<double>(after.ru_maxrss - before.ru_maxrss) / 1024.0,
              static_cast<double>(huge.size()) / (1 << 20));
  return 0;
}
