// Opening links on Windows: the named program gets the URL unchanged as its
// parameters, a failing open reports the system's message and code, and the
// link launcher refuses URLs outside its scope without opening anything.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "core/config.hpp"
#include "tools/page_assets.hpp"
#include "windows/components.hpp"
#include "windows/opener.hpp"
#include "windows/text.hpp"

namespace velmora::win {
namespace {

namespace fs = std::filesystem;

// The recording program, built beside this test.
fs::path recorder() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path() / L"velmora_record_open.exe";
}

class RecordFile {
 public:
  RecordFile() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    path_ = fs::path(temp) / (L"velmora-record-" + std::to_wstring(GetCurrentProcessId()) + L".txt");
    fs::remove(path_);
    SetEnvironmentVariableW(L"VELMORA_RECORD_FILE", path_.c_str());
  }
  ~RecordFile() { fs::remove(path_); }
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // What the program wrote, once it has; nothing within the time limit.
  std::optional<std::string> wait(std::chrono::seconds limit = std::chrono::seconds(30)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (fs::exists(path_)) {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }
  bool exists() const { return fs::exists(path_); }

 private:
  fs::path path_;
};

TEST(OpenUrl, NamedProgramGetsTheUrlUnchangedAsItsParameters) {
  ASSERT_TRUE(fs::exists(recorder())) << recorder().string();
  const std::string program = narrow(recorder().wstring());
  const char* urls[] = {
      "https://example.com/",
      "https://example.com/a/b?q=1&r=two%20words#frag",
      "mailto:support@example.com?subject=GPS%20fix&body=hi",
      "tel:+49-30-1234567",
      "https://example.com/caf\xC3\xA9?x=\xE2\x82\xAC",
      "http://example.com/path with spaces and \"quotes\"",
  };
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    RecordFile record;
    const Result<void> opened = open_url(url, program);
    EXPECT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(record.wait(), std::optional<std::string>(url));
  }
}

// A program that cannot be started makes the shell show its own error box
// (the call passes no flags), which would wait for a user here; the refusal of
// a URL with a NUL byte takes the same failure path without it.
TEST(OpenUrl, FailureIsTheSystemMessageAndCode) {
  const Result<void> opened = open_url(std::string("https://a.example/\0x", 20), std::nullopt);
  ASSERT_FALSE(opened);
  const std::string& nul = opened.error().message;
  EXPECT_EQ(opened.error().name, "OperationError");
  EXPECT_TRUE(nul.ends_with(" (os error 87)")) << nul;
  EXPECT_EQ(nul, os_error_text(ERROR_INVALID_PARAMETER));
  EXPECT_GT(nul.size(), std::string(" (os error 87)").size()) << "no system message";
}

// The component as the page reaches it: grants and scope first, the opener
// only for what they allow.
CommandReply call_link_launcher(const Json& args) {
  static const AppContext ctx = *assemble_context(page_assets(), default_window_icon());
  const Component launcher = make_link_launcher(ctx);
  CommandRequest request{"open_link", args, std::string(kPageOrigin), "main"};
  std::promise<CommandReply> reply;
  launcher.handle(request, [&reply](CommandReply r) { reply.set_value(std::move(r)); });
  auto result = reply.get_future();
  EXPECT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  return result.get();
}

TEST(LinkLauncher, RefusesUrlsOutsideTheScopeAndOpensNothing) {
  RecordFile record;
  const std::string program = narrow(recorder().wstring());
  struct Row {
    const char* name;
    Json args;
    std::string failure;
  };
  const Row rows[] = {
      {"ftp scheme", {{"url", "ftp://example.com/file"}}, "Not allowed to open url ftp://example.com/file"},
      {"file scheme", {{"url", "file:///C:/Windows/notepad.exe"}},
       "Not allowed to open url file:///C:/Windows/notepad.exe"},
      {"upper-case scheme is another pattern", {{"url", "HTTPS://example.com"}},
       "Not allowed to open url HTTPS://example.com"},
      {"a named program has no entry", {{"url", "https://example.com"}, {"with", program}},
       "Not allowed to open url https://example.com with " + program},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CommandReply reply = call_link_launcher(row.args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, (Json{{"name", "NotAllowedError"}, {"message", row.failure}}));
  }
  EXPECT_FALSE(record.wait(std::chrono::seconds(2))) << "a refused URL reached a program";
}

}  // namespace
}  // namespace velmora::win
