// The opener hands a URL to a program, or to the default handler for its
// scheme, as one unchanged argument and never through a shell. A recording
// program stands in for the browser; a private XDG configuration makes it the
// default handler for the four link schemes and nothing else.
#include <gtest/gtest.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "linux/opener.hpp"
#include "tests/support/temp_folder.hpp"

namespace fs = std::filesystem;

namespace velmora::links {
namespace {

using harness::write_file;

fs::path g_root;       // private configuration and records, removed at the end
fs::path g_records;    // where the stand-in writes one file per start

// Desktop-entry quoting for the Exec key.
std::string exec_quoted(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Set up once per process, before anything asks GLib for the XDG folders.
class PrivateDesktop : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    g_root = folder_.path();
    g_records = g_root / "records";
    fs::create_directories(g_records);
    write_file(g_root / "data/applications/velmora-test-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Recording browser\nNoDisplay=true\n"
               "Exec=" + exec_quoted(VELMORA_RECORD_OPEN) + " %u\n"
               "MimeType=x-scheme-handler/http;x-scheme-handler/https;"
               "x-scheme-handler/mailto;x-scheme-handler/tel;\n");
    write_file(g_root / "config/mimeapps.list",
               "[Default Applications]\n"
               "x-scheme-handler/http=velmora-test-browser.desktop\n"
               "x-scheme-handler/https=velmora-test-browser.desktop\n"
               "x-scheme-handler/mailto=velmora-test-browser.desktop\n"
               "x-scheme-handler/tel=velmora-test-browser.desktop\n");
    fs::create_directories(g_root / "empty");
    setenv("XDG_CONFIG_HOME", (g_root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (g_root / "data").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (g_root / "empty").c_str(), 1);
    setenv("XDG_DATA_DIRS", (g_root / "empty").c_str(), 1);
    setenv("VELMORA_RECORD_DIR", g_records.c_str(), 1);
  }

 private:
  harness::TempFolder folder_{"velmora-opener"};
};

const auto* const g_desktop = ::testing::AddGlobalTestEnvironment(new PrivateDesktop);

// The arguments of the next start of the stand-in. Waits for its record (the
// deadline only guards against a hang), letting the default main context reap
// finished children meanwhile.
std::optional<std::vector<std::string>> next_record() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    for (const auto& file : fs::directory_iterator(g_records)) {
      if (file.path().extension() != ".json") continue;
      std::ifstream in(file.path());
      auto args = nlohmann::json::parse(in).get<std::vector<std::string>>();
      in.close();
      fs::remove(file.path());
      return args;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

struct UrlRow {
  const char* label;
  std::string url;
};

std::vector<UrlRow> awkward_urls() {
  const std::string marker = (g_root / "shell-ran").string();
  return {
      {"plain", "https://example.com/support"},
      {"mailto", "mailto:help@example.com?subject=GPS fix"},
      {"tel", "tel:+1 555 1234"},
      {"spaces", "https://example.com/a b  c"},
      {"quotes", "https://example.com/'single' \"double\""},
      {"semicolons and pipes", "https://example.com/;touch " + marker + ";|&&>x"},
      {"command substitution", "https://example.com/$(touch " + marker + ")`touch " + marker + "`"},
      {"variables and globs", "https://example.com/$HOME/*/?[a]~"},
      {"newline", "https://example.com/a\ntouch " + marker},
      {"backslashes and percent", "https://example.com/%s%u\\n\\\\%%"},
      {"non-ASCII", "https://example.com/Zoë/ü"},
      {"ten thousand characters", "https://example.com/" + std::string(10000, 'x')},
  };
}

void expect_handed_over_unchanged(const std::optional<std::string>& program) {
  for (const UrlRow& row : awkward_urls()) {
    SCOPED_TRACE(row.label);
    const Result<void> opened = open_url(row.url, program);
    ASSERT_TRUE(opened) << opened.error().message;
    const auto args = next_record();
    ASSERT_TRUE(args.has_value()) << "the stand-in was not started";
    EXPECT_EQ(*args, std::vector<std::string>{row.url});
  }
  EXPECT_FALSE(fs::exists(g_root / "shell-ran")) << "a shell interpreted the URL";
}

TEST(Opener, NamedProgramGetsTheUrlAsOneUnchangedArgument) {
  expect_handed_over_unchanged(std::string(VELMORA_RECORD_OPEN));
}

TEST(Opener, DefaultHandlerGetsTheUrlAsOneUnchangedArgument) {
  expect_handed_over_unchanged(std::nullopt);
}

// Would open https://example.com/ if cut at the NUL.
const std::string kUrlWithNul = std::string("https://example.com/", 20) + std::string(1, '\0') + "evil";

TEST(Opener, FailuresCarryTheSystemMessageAndCode) {
  const fs::path not_executable = g_root / "not-executable";
  write_file(not_executable, "#!/bin/sh\n");
  chmod(not_executable.c_str(), 0644);
  struct Row {
    const char* label;
    std::optional<std::string> program;
    std::string url;
    std::string expected;  // a regular expression for the whole text
  };
  const Row rows[] = {
      {"program not on PATH", "velmora-no-such-program", "https://example.com",
       "No such file or directory \\(os error 2\\)"},
      {"empty program name", "", "https://example.com", "No such file or directory \\(os error 2\\)"},
      {"program not executable", not_executable.string(), "https://example.com",
       "Permission denied \\(os error 13\\)"},
      {"no handler for the scheme", std::nullopt, "ftp://example.com/file", ".+ \\(os error [0-9]+\\)"},
      {"no scheme at all", std::nullopt, "example.com", ".+ \\(os error [0-9]+\\)"},
      {"NUL in the URL, default handler", std::nullopt, kUrlWithNul, "Invalid argument \\(os error 22\\)"},
      {"NUL in the URL, named program", std::string(VELMORA_RECORD_OPEN), kUrlWithNul,
       "Invalid argument \\(os error 22\\)"},
      {"NUL in the program name", std::string(VELMORA_RECORD_OPEN) + std::string(1, '\0') + "x",
       "https://example.com", "Invalid argument \\(os error 22\\)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const Result<void> opened = open_url(row.url, row.program);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().name, "OperationError");
    EXPECT_TRUE(std::regex_match(opened.error().message, std::regex(row.expected)))
        << opened.error().message;
  }
  EXPECT_TRUE(fs::is_empty(g_records)) << "nothing was to be started";
}

}  // namespace
}  // namespace velmora::links
