// libFuzzer target: any request URL gets a response (200 or 500, the two
// headers) and never a crash. Half of the inputs are put under the page
// origin so the path rules are reached, the other half are taken whole. HEAD
// gets the same answer without a body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/config.hpp"
#include "core/serve.hpp"
#include "tests/support/packed_store.hpp"

namespace {

const velmora::testing::FixtureStore& store() {
  static const velmora::testing::FixtureStore s(velmora::testing::packed(
      {
          {"/index.html", "<!DOCTYPE html>\r\n<html><body>\xFF start</body></html>"},
          {"/gpsvm.js", "(()=>{})();"},
          {"/logo.webp", std::string("RIFF\0\0\0\0WEBPVP8L", 16)},
          {"/docs/index.html", "<p>docs</p>"},
          {"/a/b.svg", "<?xml version=\"1.0\"?><svg/>"},
          {"/..", "dot dot"},
      },
      {{"/broken.js", velmora::testing::bytes_of("not brotli")}}));
  return s;
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view origin = velmora::kPageOrigin;
  std::string url;
  if (data[0] & 1) url = origin;
  url.append(reinterpret_cast<const char*>(data + 1), size - 1);

  const velmora::Response r = velmora::serve(store().store(), origin, url);
  check(r.status == 200 || r.status == 414 || r.status == 500);
  check(r.headers.size() == 2);
  check(r.headers[0].first == "Access-Control-Allow-Origin" && r.headers[0].second == origin);
  check(r.headers[1].first == "Content-Type" && !r.headers[1].second.empty());
  // The fixture's start page always answers, unless the path is too long to read.
  check(r.status == 200 || (r.status == 414 && url.size() > velmora::kMaxPathLength));
  const velmora::Response head = velmora::serve(store().store(), origin, url, "HEAD");
  check(head.status == r.status && head.headers == r.headers && head.body.empty());
  return 0;
}
