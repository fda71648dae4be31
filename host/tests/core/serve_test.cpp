// The serve routine: request URL in, status, headers and body out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.hpp"
#include "core/content_type.hpp"
#include "core/serve.hpp"
#include "tests/support/packed_store.hpp"

namespace velmora {
namespace {

using testing::FixtureStore;

// Sends request URLs through serve against small in-memory stores and compares status, headers and
// body with expected values. Most requests go to the shared store of page_store(), while the cases
// without a usable start page build stores of their own. Table paths become URLs under kOrigin
// through full_url, and expect_headers checks the header list of the answers. The last tests leave
// serve out and call the store lookup, the content detector and the extension table directly.
const std::string kOrigin(kPageOrigin);

// The start page carries one invalid UTF-8 byte (0xFF), which is served as
// U+FFFD; other files pass unchanged.
const std::string kIndex = "<!DOCTYPE html>\r\n<html><body>start \xFF</body></html>\r\n";
// The single byte 0xFF becomes the three bytes EF BF BD, so the served page is two bytes longer
// than the stored one.
const std::string kIndexServed = "<!DOCTYPE html>\r\n<html><body>start \xEF\xBF\xBD</body></html>\r\n";
const std::string kScript = "(()=>{const s=document.createElement('style');})();\n";
// The length 23 is given because the literal contains NUL bytes, at which a plain conversion from
// a C string would stop. The 0xFF and 0x80 at its end must arrive unchanged, unlike the 0xFF of
// the start page.
const std::string kWebp = std::string("RIFF\x24\x00\x00\x00WEBPVP8L\x18\x00\x00\x00\x2f\xff\x80", 23);
const std::string kDocs = "<p>docs</p>";
const std::string kSvg = "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>";
const std::string kCafe = "caf\xC3\xA9";
// Stored under a key that contains U+FFFD itself, so the request /bad%FF.txt finds it only if the
// invalid byte is replaced before the lookup.
const std::string kReplaced = "replaced";

const FixtureStore& page_store() {
  static const FixtureStore store(testing::packed(
      {
          {"/index.html", kIndex},
          {"/gpsvm.js", kScript},
          {"/logo.webp", kWebp},
          {"/docs/index.html", kDocs},
          {"/icon.svg", kSvg},
          {"/data.json", "{\"a\":1}"},
          {"/notes.txt", "plain words"},
          {"/snippet.txt", "\n\t <HtMl lang=en>"},
          {"/almost.txt", "<htmlx>"},
          {"/style.CSS", "body{}"},
          {"/caf\xC3\xA9.txt", kCafe},
          {"/bad\xEF\xBF\xBD.txt", kReplaced},
      },
      {{"/broken.js", testing::bytes_of("this is not a brotli stream")}}));
  return store;
}

// There is no status field because each row expects 200: a path that matches no file is answered
// with the start page, not with an error.
struct Row {
  const char* name;
  std::string url;             // a leading "/" is taken as a path under the page origin
  std::string content_type;
  std::string body;
};

// Whole URLs pass through as they are, which the rows for the bare origin and for another origin
// rely on.
std::string full_url(const std::string& url) { return url.starts_with("/") ? kOrigin + url : url; }

// Compares the complete list, so an extra header, a missing one or a different order fails as
// well.
void expect_headers(const Response& r, const std::string& content_type) {
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Access-Control-Allow-Origin", kOrigin}, {"Content-Type", content_type}};
  EXPECT_EQ(r.headers, headers);
}

TEST(Serve, AnswersEveryPathFromTheStoreOrTheStartPage) {
  // Makes 5,000 segments of two bytes, 10,000 bytes in all. That stays under the limit of 16,384,
  // so the path is really split and looked up instead of being refused for its length.
  const std::string segments = [] {
    std::string s;
    for (int i = 0; i < 5000; ++i) s += "/a";
    return s;
  }();
  // Body and type are checked separately because they can part ways: /notes.txt// still finds the
  // text file, but with one slash left on the name its type is text/html, while /notes.txt/ gives
  // text/plain.
  const Row rows[] = {
      {"origin alone", kOrigin, "text/html", kIndexServed},
      {"root", "/", "text/html", kIndexServed},
      {"start page by name", "/index.html", "text/html", kIndexServed},
      {"query and fragment cut", "/gpsvm.js?v=2#top", "text/javascript", kScript},
      {"fragment before a question mark", "/gpsvm.js#x?y", "text/javascript", kScript},
      {"percent-decoded", "/%67psvm.js", "text/javascript", kScript},
      {"dot segment dropped", "/./gpsvm.js", "text/javascript", kScript},
      {"backslash separates", "/%5Cgpsvm.js", "text/javascript", kScript},
      {"empty segments dropped", "/docs//index.html", "text/html", kDocs},
      {"one trailing slash removed", "/logo.webp/", "image/webp", kWebp},
      {"type from the name without its trailing slash", "/notes.txt/", "text/plain", "plain words"},
      {"only one trailing slash removed", "/notes.txt//", "text/html", "plain words"},
      {"keys are case-sensitive", "/GPSVM.JS", "text/html", kIndexServed},
      {"missing favicon.ico gets the start page", "/favicon.ico", "text/html", kIndexServed},
      {"fallback to .html", "/index", "text/html", kIndexServed},
      {"fallback to /index.html", "/docs", "text/html", kDocs},
      {"fallback to /index.html after a trailing slash", "/docs/", "text/html", kDocs},
      {"dot-dot kept: start page through the last link", "/sub/../index.html", "text/html", kIndexServed},
      {"dot-dot kept: not resolved to a file", "/sub/../gpsvm.js", "text/html", kIndexServed},
      {"drive prefix", "/C:/gpsvm.js", "text/html", kIndexServed},
      {"drive prefix without separator", "/c:gpsvm.js", "text/html", kIndexServed},
      {"share prefix of slashes", "///gpsvm.js", "text/html", kIndexServed},
      {"share prefix of backslashes", "/%5C%5Cgpsvm.js", "text/html", kIndexServed},
      {"corrupt stream counts as absent", "/broken.js", "text/html", kIndexServed},
      {"another origin gets the start page", "velmora://other.localhost/gpsvm.js", "text/html", kIndexServed},
      {".svg skips the detector", "/icon.svg", "image/svg+xml", kSvg},
      {"extension table: json", "/data.json", "application/json", "{\"a\":1}"},
      {"extension table: txt", "/notes.txt", "text/plain", "plain words"},
      {"detector before the extension", "/snippet.txt", "text/html", "\n\t <HtMl lang=en>"},
      {"tag needs a space or >", "/almost.txt", "text/plain", "<htmlx>"},
      {"extension compared case-sensitively", "/style.CSS", "text/html", "body{}"},
      {"percent-encoded UTF-8", "/caf%C3%A9.txt", "text/plain", kCafe},
      {"invalid UTF-8 becomes U+FFFD", "/bad%FF.txt", "text/plain", kReplaced},
      {"invalid percent escapes stay", "/gpsvm.js%zz%4", "text/html", kIndexServed},
      {"NUL byte", "/gpsvm.js%00", "text/html", kIndexServed},
      {"thousands of segments", segments, "text/html", kIndexServed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Response r = serve(page_store().store(), kOrigin, full_url(row.url));
    EXPECT_EQ(r.status, 200);
    expect_headers(r, row.content_type);
    // Building the string from iterators keeps NUL bytes, so the WebP body is compared to its full
    // length.
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), row.body);
  }
}

// Checks both sides of the length limit and that the refusal reports the length of the path as it
// was sent.
TEST(Serve, OverlongPathsAreRefusedUnread) {
  const std::size_t limit = kMaxPathLength;
  // The leading slash counts towards the limit, so 16,383 letters follow it to make exactly 16,384
  // bytes.
  const std::string at_limit = "/" + std::string(limit - 1, 'a');
  const std::string query = "/gpsvm.js?" + std::string(1u << 20, 'q');
  struct Case { const char* name; std::string url; int status; std::string body; };
  // The lengths in the messages include the slash: 50 times 1,048,576 letters plus one gives
  // 52428801, and the 9 bytes of /gpsvm.js plus 16,384 percent signs give 16393.
  const Case cases[] = {
      {"a path at the limit falls back to the start page", at_limit, 200, kIndexServed},
      {"one byte more", at_limit + "a", 414, "path too long: 16385 bytes, at most 16384 are read"},
      {"50 MB of path", "/" + std::string(50u << 20, 'a'), 414,
       "path too long: 52428801 bytes, at most 16384 are read"},
      {"length counted before percent-decoding", "/gpsvm.js" + std::string(limit, '%'), 414,
       "path too long: 16393 bytes, at most 16384 are read"},
      {"a long query is cut off, not counted", query, 200, kScript},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Response r = serve(page_store().store(), kOrigin, full_url(c.url));
    EXPECT_EQ(r.status, c.status);
    // Among the answers with status 200, only the long query reaches the script; the path at the
    // limit gets the start page and so text/html.
    expect_headers(r, c.status == 414 ? "text/plain" : c.body == kScript ? "text/javascript" : "text/html");
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), c.body);
  }
}

TEST(Serve, HeadGetsTheHeadersOfGetAndNoBody) {
  const FixtureStore no_index(testing::packed({{"/gpsvm.js", kScript}}));
  // The store is held by reference, so no_index has to be declared before the table and outlive
  // it.
  struct Case { const char* name; const AssetStore& store; std::string url; };
  const Case cases[] = {
      {"start page", page_store().store(), "/"},
      {"script", page_store().store(), "/gpsvm.js"},
      {"unknown path", page_store().store(), "/missing"},
      {"nothing to serve", no_index.store(), "/missing"},
      {"overlong path", page_store().store(), "/" + std::string(kMaxPathLength + 1, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Response get = serve(c.store, kOrigin, full_url(c.url), "GET");
    const Response head = serve(c.store, kOrigin, full_url(c.url), "HEAD");
    // Without this check an empty HEAD body would prove nothing, since GET might have been empty
    // too.
    EXPECT_FALSE(get.body.empty());
    EXPECT_EQ(head.status, get.status);
    EXPECT_EQ(head.headers, get.headers);
    EXPECT_TRUE(head.body.empty()) << head.body.size() << " bytes";
  }
}

// With no start page to fall back on, the answer is a plain text message naming the path that was
// asked for.
TEST(Serve, Answers500WhenEvenTheStartPageCannotBeProduced) {
  const FixtureStore no_index(testing::packed({{"/gpsvm.js", kScript}}));
  const FixtureStore corrupt_index(testing::packed(
      {{"/gpsvm.js", kScript}}, {{"/index.html", testing::bytes_of("\x1b\x03\x00garbage")}}));
  struct Case {
    const char* name;
    const AssetStore& store;
    std::string url;
    std::string body;
  };
  // The message shows the path after processing: the leading slash is gone, the root has become
  // index.html, and %FF has been decoded and replaced by U+FFFD.
  const Case cases[] = {
      {"no start page, some path", no_index.store(), "/missing/page", "asset not found: missing/page"},
      {"no start page, root", no_index.store(), "/", "asset not found: index.html"},
      {"start page corrupt", corrupt_index.store(), "/x%FFy", "asset not found: x\xEF\xBF\xBDy"},
      {"stored file still served", no_index.store(), "/gpsvm.js", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Response r = serve(c.store, kOrigin, full_url(c.url));
    if (c.body.empty()) {  // the control row: a present file is not affected
      EXPECT_EQ(r.status, 200);
      expect_headers(r, "text/javascript");
      // Leaves before the body comparison, because the empty body of this row is a marker and not
      // the expected content.
      continue;
    }
    EXPECT_EQ(r.status, 500);
    expect_headers(r, "text/plain");
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), c.body);
  }
}

// A stream counts only if it decodes to its end and nothing follows it; otherwise lookup reports
// the file as absent and hands out no partial bytes.
TEST(AssetStore, LookupGivesBackTheBytesOnlyForWholeStreams) {
  std::string large;  // spans many 4,096-byte buffers in and out
  // The product wraps around in unsigned arithmetic: 0, 2654435761, 1013904226 and so on. Such
  // digits repeat little, so the compressed stream stays long as well.
  for (unsigned i = 0; large.size() < 300000; ++i) large += std::to_string(i * 2654435761u);
  const auto large_stream = testing::brotli(large);
  auto truncated = large_stream;
  // Half of a valid stream starts decoding normally and then runs out of input, unlike the garbage
  // entry.
  truncated.resize(truncated.size() / 2);
  auto trailing = testing::brotli("abc");
  // One byte after a complete stream is enough to have it rejected, although abc itself could be
  // decoded.
  trailing.push_back(0);

  // /empty.txt and /nothing.txt differ: an empty text still compresses to a valid, non-empty
  // stream and is found with zero bytes, while a stream of zero bytes is not valid and is not
  // found.
  const FixtureStore store(testing::packed({{"/empty.txt", ""}, {"/large.txt", large}},
                                           {{"/truncated.txt", truncated},
                                            {"/trailing.txt", trailing},
                                            {"/nothing.txt", {}},
                                            {"/garbage.txt", testing::bytes_of("\xff\xff\xff\xff")}}));
  struct Case {
    const char* key;
    bool found;
    std::string bytes;
  };
  const Case cases[] = {
      {"/empty.txt", true, ""},
      {"/large.txt", true, large},
      {"/truncated.txt", false, ""},
      {"/trailing.txt", false, ""},
      {"/nothing.txt", false, ""},
      {"/garbage.txt", false, ""},
      {"/absent.txt", false, ""},
      {"/LARGE.txt", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const auto got = store.store().lookup(c.key);
    // Presence is compared on its own, so that a found empty file cannot be mistaken for a missing
    // one.
    ASSERT_EQ(got.has_value(), c.found);
    if (got) EXPECT_EQ(std::string(got->begin(), got->end()), c.bytes);
  }
  // A default-constructed store must answer that nothing was found.
  EXPECT_FALSE(AssetStore{}.lookup("/index.html"));
}

TEST(ContentType, DetectorRecognizesWebpAndHtmlSignatures) {
  struct Case {
    const char* name;
    std::string data;
    const char* type;  // nullptr: not recognized
  };
  // The RIFF rows with zero size bytes need the explicit length 12, or the text would end after
  // RIFF. The short WebP row uses non-zero bytes instead and is 11 bytes long, one less than the
  // full signature.
  const Case cases[] = {
      {"webp", std::string("RIFF\0\0\0\0WEBP", 12), "image/webp"},
      {"riff of another form", std::string("RIFF\0\0\0\0WAVE", 12), "audio/wave"},
      {"webp cut short", "RIFF\x01\x02\x03\x04WEB", nullptr},
      {"doctype", "<!DOCTYPE html>", "text/html"},
      {"doctype in lower case after white space", " \t\r\n\f<!doctype html>", "text/html"},
      {"html with space", "<html lang=en>", "text/html"},
      {"head", "<HEAD>", "text/html"},
      {"script", "<script>", "text/html"},
      {"body", "<bOdY>", "text/html"},
      {"comment", "<!-- x -->", "text/html"},
      {"tag followed by other byte", "<html\n>", nullptr},
      {"tag at the very end", "<html", nullptr},
      {"longer tag name", "<bodyx>", nullptr},
      {"vertical tab is not white space", "\v<html>", nullptr},
      {"script text", "(()=>{})();", nullptr},
      {"xml", "<?xml version=\"1.0\"?>", "text/xml"},
      {"png", "\x89PNG\r\n\x1A\n....", "image/png"},
      {"empty", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Pointer and size are passed together, so NUL bytes inside the data reach the detector.
    const auto got = detect_content_type(
        {reinterpret_cast<const std::uint8_t*>(c.data.data()), c.data.size()});
    if (c.type == nullptr) {
      EXPECT_FALSE(got) << *got;
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.type);
    }
  }
}

TEST(ContentType, ExtensionTable) {
  // Extensions are given without the dot and matched by exact case; an unlisted one gives
  // text/html. Since webp is among those, the image/webp that serve gives for /logo.webp has to
  // come from the detector.
  const std::pair<const char*, const char*> rows[] = {
      {"bin", "application/octet-stream"}, {"css", "text/css"}, {"less", "text/css"},
      {"sass", "text/css"}, {"styl", "text/css"}, {"csv", "text/csv"}, {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"}, {"js", "text/javascript"}, {"mjs", "text/javascript"},
      {"json", "application/json"}, {"jsonld", "application/ld+json"}, {"mp4", "video/mp4"},
      {"rtf", "application/rtf"}, {"svg", "image/svg+xml"}, {"txt", "text/plain"},
      {"JS", "text/html"}, {"webp", "text/html"}, {"", "text/html"}, {"index", "text/html"},
  };
  for (const auto& [ext, type] : rows) {
    SCOPED_TRACE(ext);
    EXPECT_EQ(content_type_for_extension(ext), type);
  }
}

}  // namespace
}  // namespace velmora
