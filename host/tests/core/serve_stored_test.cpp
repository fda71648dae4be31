// The serve routine over stored streams (the Windows web view decodes Brotli
// itself): the same paths, fallbacks and content types as the decoded
// routine, the entry's stream as the body, and no decoder involved. Built for
// Linux and Windows alike, so nothing here compresses or decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "core/content_type.hpp"
#include "core/serve.hpp"
#include "tests/core/page_files.hpp"
#include "tests/support/asset_fixture.hpp"
#include "tools/page_assets.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

const std::string kOrigin = "http://velmora.localhost";

// Entries whose "stream" is a marker text and whose head is the file's start:
// the routine must never look at the stream itself.
struct StoredFile {
  std::string key;
  std::string head;
};
std::vector<testing::FixtureStore::Entry> stored(const std::vector<StoredFile>& files) {
  std::vector<testing::FixtureStore::Entry> entries;
  for (const auto& f : files) entries.push_back({f.key, testing::bytes_of("stream of " + f.key), f.head});
  return entries;
}

const testing::FixtureStore& page_store() {
  static const testing::FixtureStore store(stored({
      {"/index.html", "<!DOCTYPE html>\r\n<html><body>start \xFF"},
      {"/gpsvm.js", "(()=>{const s=document.createElement('style');"},
      {"/logo.webp", std::string("RIFF\x24\x00\x00\x00WEBPVP8L", 16)},
      {"/docs/index.html", "<p>docs</p>"},
      {"/icon.svg", "<?xml version=\"1.0\"?><svg/>"},
      {"/notes.txt", "plain words"},
      {"/snippet.txt", "\n\t <HtMl lang=en>"},
  }));
  return store;
}

TEST(ServeStored, AnswersWithTheStoredStreamAndTheDecodedFilesType) {
  struct Row {
    const char* name;
    std::string path;
    std::string content_type;
    std::string served_key;
  };
  const Row rows[] = {
      {"origin alone", "", "text/html", "/index.html"},
      {"root", "/", "text/html", "/index.html"},
      {"query and fragment cut", "/gpsvm.js?v=2#top", "text/javascript", "/gpsvm.js"},
      {"percent-decoded backslash", "/%5Cgpsvm.js", "text/javascript", "/gpsvm.js"},
      {"type from the head: webp", "/logo.webp/", "image/webp", "/logo.webp"},
      {"missing favicon.ico: start page, sniffed as HTML", "/favicon.ico", "text/html", "/index.html"},
      {"keys are case-sensitive", "/GPSVM.JS", "text/html", "/index.html"},
      {"fallback to .html", "/index", "text/html", "/index.html"},
      {"fallback to /index.html", "/docs", "text/html", "/docs/index.html"},
      {"dot-dot kept", "/sub/../gpsvm.js", "text/html", "/index.html"},
      {".svg skips the detector", "/icon.svg", "image/svg+xml", "/icon.svg"},
      {"no signature: extension table", "/notes.txt", "text/plain", "/notes.txt"},
      {"detector before the extension", "/snippet.txt", "text/html", "/snippet.txt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Response r = serve_stored(page_store().store(), kOrigin, kOrigin + row.path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.encoding, BodyEncoding::brotli);
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Access-Control-Allow-Origin", kOrigin}, {"Content-Type", row.content_type}};
    EXPECT_EQ(r.headers, headers);
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "stream of " + row.served_key);
  }
}

TEST(ServeStored, Answers500AsPlainTextWithoutAStartPage) {
  const testing::FixtureStore no_index(stored({{"/gpsvm.js", "(()=>{})();"}}));
  const Response r = serve_stored(no_index.store(), kOrigin, kOrigin + "/missing/page");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.encoding, BodyEncoding::identity);
  EXPECT_EQ(r.content_type(), "text/plain");
  EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "asset not found: missing/page");
}

// The packed store keeps each file's first bytes beside its stream, and the
// stored routine hands out the stream unchanged.
TEST(ServeStored, PackedStoreKeepsEachFilesFirstBytes) {
  const auto files = testing::page_files();
  ASSERT_FALSE(files.empty());

  const AssetStore& store = page_assets();
  EXPECT_EQ(store.count, files.size());
  for (const auto& [key, path] : files) {
    SCOPED_TRACE(key);
    const AssetEntry* entry = store.find(key);
    ASSERT_NE(entry, nullptr);
    const std::vector<std::uint8_t> file = testing::read_file(path);
    const std::size_t n = std::min(file.size(), kContentSniffLength);
    ASSERT_EQ(entry->head_size, n);
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + n, entry->head));

    const Response r = serve_stored(store, kOrigin, kOrigin + key);
    EXPECT_EQ(r.encoding, BodyEncoding::brotli);
    EXPECT_EQ(r.body, std::vector<std::uint8_t>(entry->data, entry->data + entry->size));
  }
  EXPECT_EQ(serve_stored(store, kOrigin, kOrigin + "/").content_type(), "text/html");
  EXPECT_EQ(serve_stored(store, kOrigin, kOrigin + "/logo.webp").content_type(), "image/webp");
  EXPECT_EQ(serve_stored(store, kOrigin, kOrigin + "/gpsvm.js").content_type(), "text/javascript");
}

}  // namespace
}  // namespace velmora
