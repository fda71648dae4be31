// Save Log, Save Report and recordings in the Windows program, through the
// dispatcher as the page reaches them, with the dialogs answered by the test:
// the bytes the page hands over are written unchanged, a cancelled dialog
// writes nothing and succeeds, an unwritable path fails with the system's
// text, the report's files land beside the chosen name and nowhere else, a
// recording is read back in parts, anything over the bound is refused, and a
// caller outside the page origin reaches nothing.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <utility>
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
  // Both pointers are borrowed from the Program that builds the picker. They are declared there
  // before the dispatcher, so they are still alive when the component holding this picker is
  // destroyed.
  explicit FakePicker(std::deque<Answer>* answers, std::vector<std::string>* asked)
      : answers_(answers), asked_(asked) {}
  // The note tells which dialog was opened and which name it suggested: a report suggested as
  // "site.html" is noted as "save report site.html", a log as "save " and its name.
  Answer pick_save(const std::wstring& name, SaveDialog what) override {
    return next((what == SaveDialog::report ? "save report " : "save ") + narrow(name));
  }
  Answer pick_open() override { return next("open"); }

 private:
  // Notes the question before answering it, so `asked` also counts dialogs for which the test
  // queued no answer.
  Answer next(std::string what) {
    asked_->push_back(std::move(what));
    // With no answer left the dialog counts as cancelled: a successful result holding no path,
    // which is not the same as an error result.
    if (answers_->empty()) return std::optional<std::wstring>{};
    Answer answer = answers_->front();
    answers_->pop_front();
    return answer;
  }
  std::deque<Answer>* answers_;
  std::vector<std::string>* asked_;
};

// Lists files and folders directly inside `folder`, without descending. Directory iteration has no
// fixed order, so the names are sorted to let tests compare whole lists.
std::vector<std::wstring> names_in(const fs::path& folder) {
  std::vector<std::wstring> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().wstring());
  std::sort(out.begin(), out.end());
  return out;
}

// A scratch folder under the user's temp path, removed with its contents at the end of its scope.
// Its name depends on the process id alone, so two alive at once would share one path and the
// second constructor would empty the first: keep one at a time.
class Folder {
 public:
  Folder() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    path_ = fs::path(temp) / (L"velmora-log-files-" + std::to_wstring(GetCurrentProcessId()));
    // Process ids are reused, so a run that ended early may have left a folder of this name; its
    // files would upset the tests that compare the whole list of names.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~Folder() { fs::remove_all(path_); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  fs::path operator/(const wchar_t* name) const { return path_ / name; }
  fs::path operator/(const std::wstring& name) const { return path_ / name; }
  const fs::path& path() const { return path_; }
  std::vector<std::wstring> names() const {
    return names_in(path_);
  }

 private:
  fs::path path_;
};

// Binary mode keeps "\r\n" as two bytes, and the stream buffer iterators skip no whitespace. A
// file that cannot be opened reads as empty, just as an empty file does, so check for existence
// separately where that matters.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates a file that is already there, and makes no parent folders: the folder must exist.
void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Repeatable test bytes. The `i >> 8` term keeps one 256-byte block from equalling the next, so
// lost or swapped blocks show up: with seed 1, byte 0 is 7, while byte 256 is (7936 + 7 + 1) &
// 0xff = 8.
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
  // Answers for the coming dialogs, taken from the front. A test queues them before the command
  // that opens the dialog.
  std::deque<FakePicker::Answer> answers;
  std::vector<std::string> asked;
  std::deque<std::function<void()>> main_steps;
  bool hold_main_steps = false;
  // Declared before the dispatcher, which keeps a pointer to `ctx.grants`; swapping the two would
  // hand it the address of a member not yet built.
  AppContext ctx = *assemble_context(page_assets(), default_window_icon());
  Dispatcher dispatcher{std::string(kPageOrigin), &ctx.grants};

  // A small `limit` lets a test step just over the bound with about a thousand bytes.
  explicit Program(std::size_t limit = ByteLog::kDefaultLimit) {
    LogFileHooks hooks;
    hooks.picker = std::make_unique<FakePicker>(&answers, &asked);
    // The hook captures `this`, so a Program must stay at the address where it was built.
    // `hold_main_steps` is read at each step, so a test can switch it between commands.
    hooks.on_main = [this](std::function<void()> step) {
      if (hold_main_steps) main_steps.push_back(std::move(step));
      else step();
    };
    // File work runs inside the call that asks for it, so a reply that depends on it is there when
    // dispatch returns, unless a main step is being held.
    hooks.in_background = [](std::function<void()> work) { work(); };
    hooks.limit = limit;
    dispatcher.register_component(make_log_files(std::move(hooks)));
  }

  // The reply, or nothing while the request waits.
  std::optional<CommandReply> call(const std::string& name, Json args,
                                   std::string origin = std::string(kPageOrigin)) {
    // The slot is shared with the callback because a held request is answered after this method
    // has returned. Such a late reply lands in the slot without touching a dead local, but the
    // caller does not see it; check its effects instead, as OneDialogAtATime does with the written
    // file.
    auto reply = std::make_shared<std::optional<CommandReply>>();
    dispatcher.dispatch(CommandRequest{name, std::move(args), std::move(origin), "main"},
                        [reply](CommandReply r) { *reply = std::move(r); });
    return *reply;
  }
  // For commands that must be answered at once. A missing reply fails the test but still yields a
  // failure reply, so callers can read `.value` without handling an empty optional.
  CommandReply answered(const std::string& name, Json args) {
    auto reply = call(name, std::move(args));
    EXPECT_TRUE(reply.has_value()) << name << " was not answered";
    return reply.value_or(CommandReply::failure({"Test", "no reply"}));
  }
  // Runs until the queue is empty, including steps queued by the steps themselves. Each is taken
  // off the queue before it runs, so the queue holds just what is still waiting.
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
  // The parts hold 3000, 1999 and 1 bytes. As 1999 is 3 * 666 + 1, the second part's base64 ends
  // in padding, so the parts have to be decoded one by one: their joined text would have padding
  // in the middle.
  const Bytes parts[] = {Bytes(all.begin(), all.begin() + 3000), Bytes(all.begin() + 3000, all.begin() + 4999),
                         Bytes(all.begin() + 4999, all.end())};
  EXPECT_EQ(program.answered("save_log", {{"data", b64(parts[0])}, {"more", true}}).value, (Json{{"more", true}}));
  EXPECT_EQ(program.answered("save_log", {{"data", b64(parts[1])}, {"more", true}}).value, (Json{{"more", true}}));
  EXPECT_TRUE(program.asked.empty()) << "no dialog before the last part";
  // Leaving out "more" marks the last part; this is the call that opens the dialog and writes all
  // 5000 bytes.
  const CommandReply saved = program.answered("save_log", {{"data", b64(parts[2])}});
  ASSERT_TRUE(saved.ok) << saved.value.dump();
  EXPECT_EQ(saved.value, (Json{{"saved", true}, {"path", narrow(target.wstring())}, {"bytes", 5000}}));
  EXPECT_EQ(read_file(target), all);
  EXPECT_EQ(folder.names(), std::vector<std::wstring>{L"drive.nmea"}) << "nothing left beside it";
  ASSERT_EQ(program.asked.size(), 1u);
  // The digits of the suggested name are not known beforehand, so its shape is matched: eight
  // digits, a dash and six digits, as in velmora-20261218-045150.nmea.
  EXPECT_TRUE(std::regex_match(program.asked[0], std::regex(R"(save velmora-\d{8}-\d{6}\.nmea)")))
      << program.asked[0];

  // The next save starts from nothing: an empty log is an empty file.
  program.answers.push_back(std::optional<std::wstring>(target.wstring()));
  EXPECT_TRUE(program.answered("save_log", {{"data", ""}}).ok);
  // The file held 5000 bytes after the first save, so this shows both that it was truncated and
  // that none of the earlier parts were kept.
  EXPECT_EQ(read_file(target), Bytes{});
}

TEST(SaveLog, ACancelledDialogWritesNothingAndSucceeds) {
  Folder folder;
  Program program;
  // An empty optional is the user's cancel. It is reported as a success with "saved" false, so the
  // page need not treat it as an error.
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
  // The first target lacks its parent folder and the second is itself a folder, so the write is
  // refused for two different reasons. Each gets its own Program, leaving no state from the first
  // failure.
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
      // The match refers into `message`, which therefore has to be a named string that outlives
      // it. Without a match it stays empty, and the size check below stops the test before a group
      // is read; four means the whole match and three groups.
      std::smatch m;
      std::regex_match(message, m, std::regex(R"((.+) \(os error (\d+)\) \((.*)\))"));
      return m;
    }();
    ASSERT_EQ(found.size(), 4u) << message;
    // The expected text is looked up from the code found in the message, so the check depends
    // neither on the system's language nor on which code each target gives.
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
  // 600 bytes are already held, and 401 more make 1001, one over the bound. The refusal has to
  // drop the 600 as well, or the save of exactly 1000 bytes below would count as 1600.
  const CommandReply over = program.answered("save_log", {{"data", b64(pattern(401))}});
  EXPECT_EQ(over.value, (Json{{"name", "RangeError"}, {"message", "Save Log takes at most 1000 bytes"}}));
  const CommandReply garbled = program.answered("save_log", {{"data", "not base64!"}});
  EXPECT_EQ(garbled.value["name"], "TypeError");
  // The empty braces pass a JSON null, not an empty object; it is answered as a missing key all
  // the same.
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
  // The step that shows the dialog now waits in `main_steps`, which stands for a dialog the user
  // has not answered yet.
  program.hold_main_steps = true;
  program.answers.push_back(std::optional<std::wstring>((folder / L"a.nmea").wstring()));
  EXPECT_FALSE(program.call("save_log", {{"data", b64(pattern(5))}}).has_value()) << "waits for the dialog";
  // Saving and opening share a single dialog slot, so each is refused while the first save waits.
  // The refusals use up no answer: the one queued above is still there for the first save.
  for (const char* command : {"save_log", "open_recording"}) {
    const auto busy = program.call(command, {{"data", ""}});
    ASSERT_TRUE(busy.has_value());
    EXPECT_EQ(busy->value, (Json{{"name", "InvalidStateError"}, {"message", "A file dialog is already open."}}));
  }
  // The held dialog now gets its answer and the save goes on to the file. The reply comes after
  // `call` returned, so the file is what shows the result.
  program.run_main_steps();
  EXPECT_EQ(read_file(folder / L"a.nmea"), pattern(5));
  program.answers.push_back(std::optional<std::wstring>{});
  // Steps run at once again; otherwise this request would stay waiting and `answered` would fail
  // the test.
  program.hold_main_steps = false;
  EXPECT_TRUE(program.answered("save_log", {{"data", ""}}).ok) << "free again once the first has ended";
}

// The report's five files as the page hands them over.
struct Report {
  // The same files twice: `files` as the JSON a command receives, `plain` as the values for tests
  // that call write_site_report directly.
  Json files = Json::array();
  std::vector<SiteReportFile> plain;
  Report() {
    // The order of the suffixes matters, as files are written in it: the tests below count on
    // ".html" first, "-epochs.csv" third and "-signals.csv" fourth.
    for (const auto& suffix : site_report_suffixes()) {
      // The "\r\n" ending would expose a write in text mode, which on Windows would turn it into
      // "\r\r\n".
      files.push_back(Json{{"suffix", suffix}, {"text", "text of " + suffix + "\r\n"}});
      plain.push_back({suffix, "text of " + suffix + "\r\n"});
    }
  }
  // The names a report takes for a stem, in writing order: "walk" gives "walk.html",
  // "walk-summary.json" and so on.
  static std::vector<std::string> names(const std::string& stem) {
    std::vector<std::string> out;
    for (const auto& suffix : site_report_suffixes()) out.push_back(stem + suffix);
    return out;
  }
};

std::string text_of(const fs::path& path) {
  const Bytes bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(SaveSiteReport, TheFiveFilesAreWrittenBesideTheChosenName) {
  const Report report;
  // The stem is the chosen name without ".html", in any case.
  struct Row {
    const wchar_t* chosen;
    std::string stem;
  } rows[] = {{L"site-20261218-045150.html", "site-20261218-045150"},
              {L"Roof Test.HTML", "Roof Test"},
              {L"walk", "walk"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stem);
    // The folder of the round before is gone by now, so the full list of names below holds this
    // round's files alone.
    Folder folder;
    // A longer file of the same name is replaced whole.
    write_file(folder / (widen(row.stem) + L".html"), Bytes(500, 'x'));
    Program program;
    program.answers.push_back(std::optional<std::wstring>((folder / row.chosen).wstring()));
    // The name in the request is just the dialog's suggestion. The files follow the path the
    // dialog answers with, which is why the stems differ between rows while the suggestion stays
    // the same.
    const CommandReply reply =
        program.answered("save_site_report", {{"name", "site-20261218-045150.html"}, {"files", report.files}});
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value, (Json{{"saved", true},
                                 {"folder", narrow(folder.path().wstring())},
                                 {"files", Report::names(row.stem)}}));
    EXPECT_EQ(program.asked, std::vector<std::string>{"save report site-20261218-045150.html"});
    std::vector<std::wstring> expected;
    for (const auto& name : Report::names(row.stem)) expected.push_back(widen(name));
    // Writing order is not sorted order: '-' (0x2d) comes before '.' (0x2e), so "walk-epochs.csv"
    // sorts ahead of "walk.html".
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder.names(), expected) << "the five files and nothing else";
    for (const auto& suffix : site_report_suffixes())
      EXPECT_EQ(text_of(folder / widen(row.stem + suffix)), "text of " + suffix + "\r\n") << suffix;
  }
}

TEST(SaveSiteReport, ANameThatWouldLeaveTheFolderIsRefused) {
  const Report report;
  Folder root;
  // The chosen folder sits one level down, so a file that climbed out through ".." would land in
  // `root`, where the list of names after the loop would show it.
  const fs::path chosen = root / L"chosen";
  fs::create_directories(chosen);
  // In order: a climb to the parent, a subfolder with either kind of slash, a path relative to a
  // drive, an alternate data stream, the parent folder itself and an empty name.
  for (const wchar_t* stem : {L"..\\escaped", L"sub\\escaped", L"sub/escaped", L"C:escaped", L"report:stream",
                              L"..", L""}) {
    SCOPED_TRACE(narrow(stem));
    // Called directly so that the stem arrives exactly as written here; a dialog answers with a
    // whole path, in which a separator would change the folder instead.
    auto written = write_site_report(chosen.wstring(), stem, report.plain);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().name, "SecurityError");
    EXPECT_NE(written.error().message.find(narrow(chosen.wstring())), std::string::npos) << written.error().message;
  }
  EXPECT_EQ(root.names(), std::vector<std::wstring>{L"chosen"});
  EXPECT_TRUE(fs::is_empty(chosen));

  // Through the dialog: a name with an alternate stream's colon reaches the
  // page as the refusal, and the dialog is free again.
  Program program;
  program.answers.push_back(std::optional<std::wstring>((chosen / L"report:stream.html").wstring()));
  const CommandReply reply = program.answered("save_site_report", {{"name", "site.html"}, {"files", report.files}});
  EXPECT_EQ(reply.value, (Json{{"name", "SecurityError"},
                               {"message", "The report's name \"report:stream\" would leave its folder (" +
                                               narrow(chosen.wstring()) + ")"}}));
  EXPECT_TRUE(fs::is_empty(chosen));
  // No answer is queued, so the dialog is cancelled. Had the refusal kept the dialog slot, the
  // reply would be InvalidStateError instead.
  EXPECT_EQ(program.answered("save_site_report", {{"name", "site.html"}, {"files", report.files}}).value,
            (Json{{"saved", false}}));
}

TEST(SaveSiteReport, AFileThatCannotBeWrittenIsNamedAndTheEarlierOnesStay) {
  const Report report;
  Folder folder;
  const std::string where = narrow(folder.path().wstring());
  // A folder in the way of the fourth file, and of the first.
  fs::create_directories(folder / L"half-signals.csv");
  // Blocks the very first file of the stem "first", which is saved further down.
  fs::create_directories(folder / L"first.html");
  Program program;
  program.answers.push_back(std::optional<std::wstring>((folder / L"half.html").wstring()));
  const CommandReply half = program.answered("save_site_report", {{"name", "site.html"}, {"files", report.files}});
  // Writing stops at the first failure and nothing is rolled back: the page, summary and epochs
  // files are complete, the signals file fails and the track file is not started. The message says
  // so, as the user is left with part of a report.
  EXPECT_EQ(half.value, (Json{{"name", "OperationError"},
                              {"message", "Could not write half-signals.csv: " + os_error_text(ERROR_ACCESS_DENIED) +
                                              " (" + where + "); the files written before it stay"}}));
  for (const wchar_t* kept : {L"half.html", L"half-summary.json", L"half-epochs.csv"})
    EXPECT_TRUE(fs::is_regular_file(folder / kept)) << narrow(kept);
  EXPECT_FALSE(fs::exists(folder / L"half-track.gpx")) << "nothing after the failure";
  EXPECT_EQ(text_of(folder / L"half-epochs.csv"), "text of -epochs.csv\r\n");

  auto first = write_site_report(folder.path().wstring(), L"first", report.plain);
  ASSERT_FALSE(first);
  // Nothing was written before this failure, so the message lacks the ending about earlier files.
  EXPECT_EQ(first.error().message,
            "Could not write first.html: " + os_error_text(ERROR_ACCESS_DENIED) + " (" + where + ")");
  EXPECT_FALSE(fs::exists(folder / L"first-summary.json"));

  // A folder that is gone.
  auto gone = write_site_report((folder / L"gone").wstring(), L"site", report.plain);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().name, "OperationError");
  // `rfind` from position 0 gives 0 just when the message starts with this text. The system's own
  // words after it are left unchecked.
  EXPECT_EQ(gone.error().message.rfind("Could not open the folder " + narrow((folder / L"gone").wstring()) + ": ", 0),
            0u)
      << gone.error().message;
}

// Links planted in the chosen folder: "linked-epochs.csv" to outside\kept.csv
// (which holds "kept"), "linked-track.gpx" to outside\new.csv (absent).
// Wine makes no links itself (its CreateSymbolicLinkW makes a plain file), so
// under Wine a script plants Unix links and names their folder in
// VELMORA_PLANTED_LINKS; elsewhere the test plants them.
TEST(SaveSiteReport, ALinkPlantedInTheFolderIsNotWrittenThrough) {
  const Report report;
  // Filled when the test plants the links itself. With links from the script it stays empty, so
  // the script's folder is not removed here.
  std::optional<Folder> own;
  fs::path root;
  if (const char* planted = std::getenv("VELMORA_PLANTED_LINKS")) {
    root = fs::path(widen(planted));
  } else {
    own.emplace();
    root = own->path();
    fs::create_directories(root / L"chosen");
    fs::create_directories(root / L"outside");
    write_file(root / L"outside" / L"kept.csv", Bytes{'k', 'e', 'p', 't'});
    const std::pair<const wchar_t*, const wchar_t*> links[] = {{L"linked-epochs.csv", L"kept.csv"},
                                                               {L"linked-track.gpx", L"new.csv"}};
    for (const auto& [link, target] : links) {
      const fs::path at = root / L"chosen" / link;
      // The flag lets a user without the symbolic link privilege make links where developer mode
      // is on. The result is not looked at, since a call that makes a plain file would mislead;
      // the attributes below decide.
      CreateSymbolicLinkW(at.c_str(), (root / L"outside" / target).c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
      // These are the attributes of the link itself, not of its target, so the check also works
      // for the link whose target is absent.
      const DWORD attributes = GetFileAttributesW(at.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "no links can be made here";
    }
  }
  const fs::path chosen = root / L"chosen";
  const fs::path outside = root / L"outside";
  // The stem "linked" makes the third and fifth file names equal to the planted ones, so the
  // report runs straight into both links.
  auto written = write_site_report(chosen.wstring(), L"linked", report.plain);
  if (!written) {
    // Seen as a link: refused there.
    EXPECT_EQ(written.error().message, "Could not write linked-epochs.csv: it is a link, which is not followed (" +
                                           narrow(chosen.wstring()) + "); the files written before it stay");
  } else {
    // Not seen as one (Wine shows a Unix link as the file it points at): the
    // link itself is replaced.
    EXPECT_EQ(text_of(chosen / L"linked-epochs.csv"), "text of -epochs.csv\r\n");
    EXPECT_EQ(text_of(chosen / L"linked-track.gpx"), "text of -track.gpx\r\n");
  }
  EXPECT_EQ(text_of(outside / L"kept.csv"), "kept") << "the file behind the link is untouched";
  // Holds for both outcomes above. Writing through the second link would have created new.csv
  // here.
  EXPECT_EQ(names_in(outside), std::vector<std::wstring>{L"kept.csv"}) << "nothing made behind the link";
}

// The serial commands' table of requests and replies, shared with the Linux
// host and the page-side shim: its cases for this component's commands hold
// here too (no dialog answered: it is cancelled).
TEST(LogFiles, AnswersAsTheSharedTableOfBridgeCasesSays) {
  std::ifstream in(fs::path(VELMORA_SERIAL_BRIDGE_CASES));
  // With exceptions off, a file that is missing or is no JSON gives a discarded value. It contains
  // no "cases", so the next check stops the test with the path.
  const Json table = Json::parse(in, nullptr, false);
  ASSERT_TRUE(table.contains("cases")) << VELMORA_SERIAL_BRIDGE_CASES;
  const std::vector<std::string> commands = {"save_log", "save_site_report", "open_recording", "read_recording"};
  int run = 0;
  for (const Json& row : table["cases"]) {
    if (std::find(commands.begin(), commands.end(), row["cmd"].get<std::string>()) == commands.end()) continue;
    SCOPED_TRACE(row["name"].get<std::string>());
    ASSERT_EQ(row["port"], "none") << "these commands need no port";
    // A new Program for each row, so neither an open recording nor a log's earlier parts carry
    // over from one case to the next.
    Program program;
    const CommandReply reply = program.answered(row["cmd"], row["args"]);
    EXPECT_EQ(reply.ok, row["reply"]["ok"].get<bool>()) << reply.value.dump();
    EXPECT_EQ(reply.value, row["reply"]["value"]);
    ++run;
  }
  // Guards against passing without testing: if the table's command names changed, the filter above
  // would skip every row and the loop would check nothing.
  EXPECT_GE(run, 5) << "the table's cases for Save Report and the recordings";
}

TEST(OpenRecording, TheFileComesBackWholeInParts) {
  Folder folder;
  const fs::path file = folder / L"drive.nmea";
  // Two full parts and 10 bytes more, so the last part is a short one.
  const Bytes bytes = pattern(kRecordingPartBytes * 2 + 10, 3);
  write_file(file, bytes);
  Program program;
  program.answers.push_back(std::optional<std::wstring>(file.wstring()));
  const CommandReply opened = program.answered("open_recording", Json::object());
  EXPECT_EQ(opened.value, (Json{{"opened", true}, {"name", "drive.nmea"}, {"size", bytes.size()}}));
  Bytes back;
  std::vector<std::size_t> sizes;
  while (back.size() < bytes.size()) {
    // The next offset is the number of bytes received so far, so the parts must join without gap
    // or overlap.
    const CommandReply part = program.answered("read_recording", {{"offset", back.size()}});
    ASSERT_TRUE(part.ok) << part.value.dump();
    const auto decoded = base64_decode(part.value["data"].get<std::string>());
    // An empty part would leave `back` as it is and the loop would not end, so it stops the test
    // here.
    ASSERT_TRUE(decoded && !decoded->empty());
    sizes.push_back(decoded->size());
    back.insert(back.end(), decoded->begin(), decoded->end());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{kRecordingPartBytes, kRecordingPartBytes, 10}));
  // Compared inside EXPECT_TRUE so that a mismatch does not print both buffers.
  EXPECT_TRUE(back == bytes);
  EXPECT_EQ(program.answered("read_recording", {{"offset", 0}}).value,
            (Json{{"name", "InvalidStateError"}, {"message", "No recording is open."}}))
      << "let go after its last part";
}

TEST(OpenRecording, CancelFailureAndBound) {
  Folder folder;
  // One file of exactly the bound and one a single byte over it.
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
  // Offset 1001 is a valid number but lies past the 1000 bytes, hence RangeError; -1 is no valid
  // offset at all, hence TypeError. Neither answer is "No recording is open.", so a bad offset
  // does not close the recording.
  EXPECT_EQ(program.answered("read_recording", {{"offset", 1001}}).value["name"], "RangeError");
  EXPECT_EQ(program.answered("read_recording", {{"offset", -1}}).value["name"], "TypeError");
}

TEST(LogFiles, ACallerOutsideThePageOriginReachesNothing) {
  Folder folder;
  Program program;
  // A usable path is waiting, so a command that got through would find a dialog answer and could
  // leave a file in the folder.
  program.answers.push_back(std::optional<std::wstring>((folder / L"a.nmea").wstring()));
  for (const char* command : {"save_log", "save_site_report", "open_recording", "read_recording"}) {
    // A foreign site, a host that merely begins with a local-looking name but belongs to
    // example.com, and "null", which browsers send for an opaque origin.
    for (const char* origin : {"https://example.com", "http://velmora.localhost.example.com", "null"}) {
      SCOPED_TRACE(std::string(command) + " from " + origin);
      // The arguments hold the keys of all four commands together, so a refusal cannot be put down
      // to a missing one.
      const auto reply = program.call(
          command,
          {{"data", b64(pattern(3))}, {"offset", 0}, {"name", "a.html"}, {"files", Report().files}}, origin);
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
