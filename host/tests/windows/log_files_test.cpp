// Save Log and recordings in the Windows program, through the dispatcher as
// the page reaches them, with the dialogs answered by the test: the bytes the
// page hands over are written unchanged, a cancelled dialog writes nothing
// and succeeds, an unwritable path fails with the system's text, a recording
// is read back in parts, anything over the bound is refused, and a caller
// outside the page origin reaches nothing.
#include <gtest/gtest.h>

#include <windows.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/config.hpp"
#include "core/dispatch.hpp"
#include "tools/page_assets.hpp"
#include "windows/components.hpp"
#include "windows/log_files.hpp"
#include "windows/text.hpp"

namespace velmora::win {
namespace {

namespace fs = std::filesystem;

// Answers the dialogs from a list, oldest first, and notes what it was asked.
class FakePicker final : public FilePicker {
 public:
  using Answer = Result<std::optional<std::wstring>>;
  explicit FakePicker(std::deque<Answer>* answers, std::vector<std::string>* asked)
      : answers_(answers), asked_(asked) {}
  Answer pick_save(const std::wstring& name) override { return next("save " + narrow(name)); }
  Answer pick_open() override { return next("open"); }

 private:
  Answer next(std::string what) {
    asked_->push_back(std::move(what));
    if (answers_->empty()) return std::optional<std::wstring>{};
    Answer answer = answers_->front();
    answers_->pop_front();
    return answer;
  }
  std::deque<Answer>* answers_;
  std::vector<std::string>* asked_;
};

class Folder {
 public:
  Folder() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    path_ = fs::path(temp) / (L"velmora-log-files-" + std::to_wstring(GetCurrentProcessId()));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~Folder() { fs::remove_all(path_); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  fs::path operator/(const wchar_t* name) const { return path_ / name; }
  std::vector<std::wstring> names() const {
    std::vector<std::wstring> out;
    for (const auto& entry : fs::directory_iterator(path_)) out.push_back(entry.path().filename().wstring());
    return out;
  }

 private:
  fs::path path_;
};

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes pattern(std::size_t size, unsigned seed = 1) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t((i * 31 + seed * 7 + (i >> 8)) & 0xff);
  return bytes;
}

std::string b64(const Bytes& bytes) { return base64_encode(bytes.data(), bytes.size()); }

// The component in a dispatcher with the program's own grants. The steps it
// runs on the main thread wait in `main_steps` when `hold_main_steps` is set,
// else run at once; file work runs at once.
struct Program {
  std::deque<FakePicker::Answer> answers;
  std::vector<std::string> asked;
  std::deque<std::function<void()>> main_steps;
  bool hold_main_steps = false;
  AppContext ctx = *assemble_context(page_assets(), default_window_icon());
  Dispatcher dispatcher{std::string(kPageOrigin), &ctx.grants};

  explicit Program(std::size_t limit = ByteLog::kDefaultLimit) {
    LogFileHooks hooks;
    hooks.picker = std::make_unique<FakePicker>(&answers, &asked);
    hooks.on_main = [this](std::function<void()> step) {
      if (hold_main_steps) main_steps.push_back(std::move(step));
      else step();
    };
    hooks.in_background = [](std::function<void()> work) { work(); };
    hooks.limit = limit;
    dispatcher.register_component(make_log_files(std::move(hooks)));
  }

  // The reply, or nothing while the request waits.
  std::optional<CommandReply> call(const std::string& name, Json args,
                                   std::string origin = std::string(kPageOrigin)) {
    auto reply = std::make_shared<std::optional<CommandReply>>();
    dispatcher.dispatch(CommandRequest{name, std::move(args), std::move(origin), "main"},
                        [reply](CommandReply r) { *reply = std::move(r); });
    return *reply;
  }
  CommandReply answered(const std::string& name, Json args) {
    auto reply = call(name, std::move(args));
    EXPECT_TRUE(reply.has_value()) << name << " was not answered";
    return reply.value_or(CommandReply::failure({"Test", "no reply"}));
  }
  void run_main_steps() {
    while (!main_steps.empty()) {
      auto step = std::move(main_steps.front());
      main_steps.pop_front();
      step();
    }
  }
};

TEST(SaveLog, TheBytesHandedOverInPartsAreWrittenUnchanged) {
  Folder folder;
  const fs::path target = folder / L"drive.nmea";
  write_file(target, Bytes{'o', 'l', 'd'});  // replaced whole
  Program program;
  program.answers.push_back(std::optional<std::wstring>(target.wstring()));
  const Bytes all = pattern(5000);
  const Bytes parts[] = {Bytes(all.begin(), all.begin() + 3000), Bytes(all.begin() + 3000, all.begin() + 4999),
                         Bytes(all.begin() + 4999, all.end())};
  EXPECT_EQ(program.answered("save_log", {{"data", b64(parts[0])}, {"more", true}}).value, (Json{{"more", true}}));
  EXPECT_EQ(program.answered("save_log", {{"data", b64(parts[1])}, {"more", true}}).value, (Json{{"more", true}}));
  EXPECT_TRUE(program.asked.empty()) << "no dialog before the last part";
  const CommandReply saved = program.answered("save_log", {{"data", b64(parts[2])}});
  ASSERT_TRUE(saved.ok) << saved.value.dump();
  EXPECT_EQ(saved.value, (Json{{"saved", true}, {"path", narrow(target.wstring())}, {"bytes", 5000}}));
  EXPECT_EQ(read_file(target), all);
  EXPECT_EQ(folder.names(), std::vector<std::wstring>{L"drive.nmea"}) << "nothing left beside it";
  ASSERT_EQ(program.asked.size(), 1u);
  EXPECT_TRUE(std::regex_match(program.asked[0], std::regex(R"(save velmora-\d{8}-\d{6}\.nmea)")))
      << program.asked[0];

  // The next save starts from nothing: an empty log is an empty file.
  program.answers.push_back(std::optional<std::wstring>(target.wstring()));
  EXPECT_TRUE(program.answered("save_log", {{"data", ""}}).ok);
  EXPECT_EQ(read_file(target), Bytes{});
}

TEST(SaveLog, ACancelledDialogWritesNothingAndSucceeds) {
  Folder folder;
  Program program;
  program.answers.push_back(std::optional<std::wstring>{});
  const CommandReply reply = program.answered("save_log", {{"data", b64(pattern(10))}});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, (Json{{"saved", false}}));
  EXPECT_TRUE(folder.names().empty());
}

TEST(SaveLog, AnUnwritablePathFailsWithTheSystemsText) {
  Folder folder;
  const fs::path missing = folder / L"no-such-folder\\drive.nmea";
  const fs::path directory = folder / L"a-folder";
  fs::create_directories(directory);
  for (const fs::path& target : {missing, directory}) {
    SCOPED_TRACE(narrow(target.wstring()));
    Program program;
    program.answers.push_back(std::optional<std::wstring>(target.wstring()));
    const CommandReply reply = program.answered("save_log", {{"data", b64(pattern(100))}});
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(reply.value["name"], "OperationError");
    const std::string message = reply.value["message"];
    // "{the system's text} (os error {code}) ({path})"
    const std::smatch found = [&] {
      std::smatch m;
      std::regex_match(message, m, std::regex(R"((.+) \(os error (\d+)\) \((.*)\))"));
      return m;
    }();
    ASSERT_EQ(found.size(), 4u) << message;
    EXPECT_EQ(found[1].str() + " (os error " + found[2].str() + ")", os_error_text(DWORD(std::stoul(found[2]))));
    EXPECT_EQ(found[3].str(), narrow(target.wstring()));
    EXPECT_EQ(folder.names(), std::vector<std::wstring>{L"a-folder"}) << "no partial file left";
  }
}

TEST(SaveLog, PastTheBoundOrNoBase64IsRefusedAndForgotten) {
  Folder folder;
  const fs::path target = folder / L"a.nmea";
  Program program(1000);
  EXPECT_TRUE(program.answered("save_log", {{"data", b64(pattern(600))}, {"more", true}}).ok);
  const CommandReply over = program.answered("save_log", {{"data", b64(pattern(401))}});
  EXPECT_EQ(over.value, (Json{{"name", "RangeError"}, {"message", "Save Log takes at most 1000 bytes"}}));
  const CommandReply garbled = program.answered("save_log", {{"data", "not base64!"}});
  EXPECT_EQ(garbled.value["name"], "TypeError");
  EXPECT_EQ(program.answered("save_log", {}).value["message"],
            "invalid args `data` for command `save_log`: command save_log missing required key data");
  EXPECT_TRUE(program.asked.empty()) << "no dialog for a refused log";
  // What was refused is gone: exactly the bound fits again.
  program.answers.push_back(std::optional<std::wstring>(target.wstring()));
  EXPECT_TRUE(program.answered("save_log", {{"data", b64(pattern(1000))}}).ok);
  EXPECT_EQ(read_file(target), pattern(1000));
}

TEST(SaveLog, OneDialogAtATime) {
  Folder folder;
  Program program;
  program.hold_main_steps = true;
  program.answers.push_back(std::optional<std::wstring>((folder / L"a.nmea").wstring()));
  EXPECT_FALSE(program.call("save_log", {{"data", b64(pattern(5))}}).has_value()) << "waits for the dialog";
  for (const char* command : {"save_log", "open_recording"}) {
    const auto busy = program.call(command, {{"data", ""}});
    ASSERT_TRUE(busy.has_value());
    EXPECT_EQ(busy->value, (Json{{"name", "InvalidStateError"}, {"message", "A file dialog is already open."}}));
  }
  program.run_main_steps();
  EXPECT_EQ(read_file(folder / L"a.nmea"), pattern(5));
  program.answers.push_back(std::optional<std::wstring>{});
  program.hold_main_steps = false;
  EXPECT_TRUE(program.answered("save_log", {{"data", ""}}).ok) << "free again once the first has ended";
}

TEST(OpenRecording, TheFileComesBackWholeInParts) {
  Folder folder;
  const fs::path file = folder / L"drive.nmea";
  const Bytes bytes = pattern(kRecordingPartBytes * 2 + 10, 3);
  write_file(file, bytes);
  Program program;
  program.answers.push_back(std::optional<std::wstring>(file.wstring()));
  const CommandReply opened = program.answered("open_recording", Json::object());
  EXPECT_EQ(opened.value, (Json{{"opened", true}, {"name", "drive.nmea"}, {"size", bytes.size()}}));
  Bytes back;
  std::vector<std::size_t> sizes;
  while (back.size() < bytes.size()) {
    const CommandReply part = program.answered("read_recording", {{"offset", back.size()}});
    ASSERT_TRUE(part.ok) << part.value.dump();
    const auto decoded = base64_decode(part.value["data"].get<std::string>());
    ASSERT_TRUE(decoded && !decoded->empty());
    sizes.push_back(decoded->size());
    back.insert(back.end(), decoded->begin(), decoded->end());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{kRecordingPartBytes, kRecordingPartBytes, 10}));
  EXPECT_TRUE(back == bytes);
  EXPECT_EQ(program.answered("read_recording", {{"offset", 0}}).value,
            (Json{{"name", "InvalidStateError"}, {"message", "No recording is open."}}))
      << "let go after its last part";
}

TEST(OpenRecording, CancelFailureAndBound) {
  Folder folder;
  write_file(folder / L"full.nmea", pattern(1000));
  write_file(folder / L"over.nmea", pattern(1001));
  const fs::path missing = folder / L"gone.nmea";
  Program program(1000);
  program.answers.push_back(std::optional<std::wstring>{});
  EXPECT_EQ(program.answered("open_recording", Json::object()).value, (Json{{"opened", false}}));

  program.answers.push_back(std::optional<std::wstring>((folder / L"over.nmea").wstring()));
  const CommandReply over = program.answered("open_recording", Json::object());
  EXPECT_EQ(over.value["name"], "RangeError");
  EXPECT_EQ(over.value["message"],
            "A recording takes at most 1000 bytes (" + narrow((folder / L"over.nmea").wstring()) + ")");

  program.answers.push_back(std::optional<std::wstring>(missing.wstring()));
  const CommandReply gone = program.answered("open_recording", Json::object());
  EXPECT_EQ(gone.value["name"], "OperationError");
  EXPECT_EQ(gone.value["message"], os_error_text(ERROR_FILE_NOT_FOUND) + " (" + narrow(missing.wstring()) + ")");

  program.answers.push_back(std::optional<std::wstring>((folder / L"full.nmea").wstring()));
  EXPECT_EQ(program.answered("open_recording", Json::object()).value["size"], 1000) << "the bound itself fits";
  EXPECT_EQ(program.answered("read_recording", {{"offset", 1001}}).value["name"], "RangeError");
  EXPECT_EQ(program.answered("read_recording", {{"offset", -1}}).value["name"], "TypeError");
}

TEST(LogFiles, ACallerOutsideThePageOriginReachesNothing) {
  Folder folder;
  Program program;
  program.answers.push_back(std::optional<std::wstring>((folder / L"a.nmea").wstring()));
  for (const char* command : {"save_log", "open_recording", "read_recording"}) {
    for (const char* origin : {"https://example.com", "http://velmora.localhost.example.com", "null"}) {
      SCOPED_TRACE(std::string(command) + " from " + origin);
      const auto reply = program.call(command, {{"data", b64(pattern(3))}, {"offset", 0}}, origin);
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(reply->value, (Json{{"name", "NotAllowedError"},
                                    {"message", std::string("Command ") + command + " not allowed by ACL"}}));
    }
  }
  EXPECT_TRUE(program.asked.empty());
  EXPECT_TRUE(folder.names().empty());
}

}  // namespace
}  // namespace velmora::win
