// The serial commands as the page's script sends them, over pseudo-terminals
// and the GLib main loop, with a stand-in chooser.
#include <gtest/gtest.h>

#include <glib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

#include "linux/serial/named_ports.hpp"
#include "linux/serial/port_session.hpp"
#include "linux/serial/service.hpp"
#include "tests/support/deep_json.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/pty.hpp"
#include "tests/support/temp_folder.hpp"

namespace velmora::serial {
namespace {

using harness::failure;
using harness::base64_decode;
using harness::Pty;

struct Reply {
  std::optional<CommandReply> value;
};

// Another program, called `name`, holding `path` open, with no lock of any
// kind, until destroyed. An empty path: a process that holds nothing.
struct OtherProgram {
  pid_t pid = -1;
  bool opened = false;
  explicit OtherProgram(const std::string& path, const std::string& name = "other-program") {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_NAME, name.c_str());
      const int fd = path.empty() ? 0 : ::open(path.c_str(), O_RDWR | O_NOCTTY);
      const char c = fd >= 0 ? 'y' : 'n';
      if (::write(ready[1], &c, 1) != 1) _exit(1);
      for (;;) pause();
    }
    ::close(ready[1]);
    char c = 0;
    opened = ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
  }
  ~OtherProgram() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

pid_t dead_pid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

std::string read_text(const std::string& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_text(const std::string& file, const std::string& text) { std::ofstream(file) << text; }

std::string lock_text(long pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10ld\n", pid);
  return text;
}

std::uint64_t device_number(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_rdev) : 0;
}

class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest() { service = make_service(); }
  ~ServiceTest() override { service.reset(); }

  // A service that has granted nothing yet, with the test's stand-ins; Save
  // Log keeps the newest `log_limit` bytes.
  std::unique_ptr<SerialService> make_service(std::size_t log_limit = ByteLog::kDefaultLimit) {
    ServiceHooks hooks;
    hooks.log_limit = log_limit;
    // The save dialog answers with save_path (nothing: cancelled).
    hooks.save_as = [this](const std::string& name, std::function<void(std::optional<std::string>)> done) {
      proposed_name = name;
      done(save_path);
      return std::function<void()>();
    };
    // The open dialog answers with open_path (nothing: cancelled).
    hooks.open_as = [this](std::function<void(std::optional<std::string>)> done) {
      done(open_path);
      return std::function<void()>();
    };
    hooks.list_ports = [this] { return present; };
    hooks.choose = [this](std::function<std::vector<PortInfo>()> list,
                          std::function<void(std::optional<PortInfo>)> done) -> std::function<void()> {
      chooser_list = list();
      if (!choose_first) {
        done(std::nullopt);
        return {};
      }
      done(chooser_list.empty() ? std::nullopt : std::optional<PortInfo>(chooser_list.front()));
      return {};
    };
    hooks.emit = [this](std::string_view event, const Json& payload) {
      events.push_back(Json{{"event", std::string(event)}, {"payload", payload}});
    };
    // Hotplug events are fired by the test itself.
    hooks.watch_ports = [this](std::function<void()> changed) -> std::shared_ptr<void> {
      hotplug = std::move(changed);
      auto handle = std::make_shared<int>(0);
      hotplug_handle = handle;
      return handle;
    };
    hooks.claim.lock_dir = lock_dir;
    hooks.claim.proc = proc_root;
    return std::make_unique<SerialService>(std::move(hooks));
  }

  std::string lock_file(const Pty& pty) const { return lock_dir + "/" + lock_file_name(pty.path); }

  std::shared_ptr<Reply> send(const std::string& name, Json args) {
    auto reply = std::make_shared<Reply>();
    CommandRequest request{name, std::move(args), "velmora://asset.localhost", "main"};
    service->handle(request, [reply](CommandReply r) { reply->value = std::move(r); });
    return reply;
  }

  // Runs the main loop until the reply has come (or a generous limit).
  static void wait_for(const std::shared_ptr<Reply>& reply) {
    harness::pump_until([&] { return reply->value.has_value(); }, std::chrono::seconds(5));
  }

  CommandReply call(const std::string& name, Json args) {
    auto reply = send(name, std::move(args));
    wait_for(reply);
    EXPECT_TRUE(reply->value.has_value()) << name << " got no reply";
    return reply->value.value_or(CommandReply::failure({"", "no reply"}));
  }

  int choose(const Pty& pty) {
    PortInfo info;
    info.path = pty.path;
    info.kind = PortKind::simulated;
    info.name = "Simulated receiver";
    // The chooser takes the first port; the ports chosen before stay listed.
    present.insert(present.begin(), info);
    CommandReply r = call("serial_request_port", Json::object());
    EXPECT_TRUE(r.ok) << r.value;
    return r.value["port"]["id"].get<int>();
  }

  std::vector<PortInfo> present;
  std::function<void()> hotplug;
  std::weak_ptr<void> hotplug_handle;
  const harness::TempFolder locks{"velmora-locks"};
  const std::string lock_dir = locks.string();
  std::string proc_root = "/proc";
  std::vector<PortInfo> chooser_list;
  bool choose_first = true;
  std::vector<Json> events;
  std::optional<std::string> save_path;
  std::optional<std::string> open_path;
  std::string proposed_name;
  std::unique_ptr<SerialService> service;
};

// Bytes travel to the page as base64, whatever length their last group has.
TEST_F(ServiceTest, ReadsCarryBytesAsBase64OfEveryTailLength) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const int id = choose(pty);
  ASSERT_TRUE(call("serial_open", Json{{"id", id}, {"baudRate", 9600}}).ok);
  struct Row {
    std::string in, out;
  } rows[] = {{"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\xFF\x00\xFE\r\n", 5), "/wD+DQo="}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.out);
    pty.write(row.in);
    CommandReply r = call("serial_read", Json{{"id", id}});
    EXPECT_EQ(r.value, (Json{{"data", row.out}}));
  }
}

// The serial commands' replies as the page-side shim's tests play them
// (host/tests/serial/bridge_cases.json): the same table, against the service.
TEST_F(ServiceTest, AnswersAsTheSharedTableOfBridgeCasesSays) {
  std::ifstream in(VELMORA_SERIAL_BRIDGE_CASES);
  const Json table = Json::parse(in, nullptr, false);
  ASSERT_TRUE(table.contains("cases")) << VELMORA_SERIAL_BRIDGE_CASES;
  for (const Json& row : table["cases"]) {
    SCOPED_TRACE(row["name"].get<std::string>());
    service.reset();
    present.clear();
    choose_first = true;
    service = make_service();
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const std::string state = row["port"];
    int id = 0;
    if (state == "none") choose_first = false;
    else id = choose(pty);
    if (state == "open" || state == "unplugged")
      ASSERT_TRUE(call("serial_open", Json{{"id", id}, {"baudRate", 9600}}).ok);
    if (state == "unplugged") {
      pty.unplug();
      harness::pump_until([&] { return !events.empty(); }, std::chrono::seconds(5));
    }
    // Another holder of the device: open, or named in its lock file.
    OtherProgram other(state == "held" ? pty.path : "", "gps-logger");
    ASSERT_TRUE(other.opened);
    if (state == "locked") write_text(lock_file(pty), lock_text(other.pid));
    // "port" stands for the port's id, "device" for its path, "holder" for
    // the other program's pid.
    auto with_id = [&](const Json& value) {
      std::string text = value.dump();
      const auto put = [&text](const std::string& from, const std::string& to) {
        for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
      };
      put("\"id\":\"port\"", "\"id\":" + std::to_string(id));
      put("\"port\":\"device\"", "\"port\":" + Json(pty.path).dump());
      put("\"pid\":\"holder\"", "\"pid\":" + std::to_string(other.pid));
      return Json::parse(text);
    };
    // A `data` of "N bytes" stands for N bytes to write.
    Json args = with_id(row["args"]);
    std::smatch count;
    if (args.contains("data") && std::regex_match(args["data"].get_ref<const std::string&>(), count,
                                                  std::regex("([0-9]+) bytes"))) {
      const std::string bytes(std::stoul(count[1]), '$');
      g_autofree gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
      args["data"] = text;
    }
    CommandReply r = call(row["cmd"], args);
    EXPECT_EQ(r.ok, row["reply"]["ok"].get<bool>()) << r.value;
    EXPECT_EQ(r.value, with_id(row["reply"]["value"]));
    std::filesystem::remove(lock_file(pty));
  }
}

TEST_F(ServiceTest, ChooserDismissedRejectsWithNotFound) {
  choose_first = false;
  CommandReply r = call("serial_request_port", Json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, failure("NotFoundError", "No port selected by the user."));
}

TEST_F(ServiceTest, FiltersNarrowTheChooserToMatchingUsbDevices) {
  PortInfo usb;
  usb.path = "/dev/ttyUSB0";
  usb.kind = PortKind::usb;
  usb.usb_vendor_id = 0x10c4;
  usb.usb_product_id = 0xea60;
  PortInfo sim;
  sim.path = "/dev/pts/9";
  sim.kind = PortKind::simulated;
  present = {usb, sim};
  struct Row {
    const char* name;
    Json filters;
    std::size_t shown;
  } rows[] = {
      {"no filter", Json::array(), 2},
      {"vendor", Json::array({{{"usbVendorId", 0x10c4}}}), 1},
      {"vendor and product", Json::array({{{"usbVendorId", 0x10c4}, {"usbProductId", 0xea60}}}), 1},
      {"other product", Json::array({{{"usbVendorId", 0x10c4}, {"usbProductId", 1}}}), 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    choose_first = false;
    call("serial_request_port", Json{{"filters", row.filters}});
    EXPECT_EQ(chooser_list.size(), row.shown);
  }
  choose_first = true;
  CommandReply r = call("serial_request_port", Json::object());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value["port"]["usbVendorId"], 0x10c4);
  EXPECT_EQ(r.value["port"]["usbProductId"], 0xea60);
}

TEST_F(ServiceTest, DeepFiltersAreReadNotCopied) {
  PortInfo usb;
  usb.path = "/dev/ttyUSB0";
  usb.kind = PortKind::usb;
  usb.usb_vendor_id = 0x10c4;
  present = {usb};
  struct Row { const char* name; const char* key; std::size_t shown; } rows[] = {
      {"beside the vendor", "extra", 1},
      {"in place of the vendor", "usbVendorId", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Json filter = Json{{"usbVendorId", 0x10c4}};
    filter[row.key] = velmora::harness::deep_json(200000);
    Json filters = Json::array();
    filters.push_back(std::move(filter));
    choose_first = false;
    chooser_list.clear();
    Json args = Json::object();
    args["filters"] = std::move(filters);
    CommandReply r = call("serial_request_port", std::move(args));
    EXPECT_EQ(r.value, failure("NotFoundError", "No port selected by the user."));
    EXPECT_EQ(chooser_list.size(), row.shown);
  }
}

TEST_F(ServiceTest, ReadsDeliverEveryByteInOrder) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  int id = choose(pty);
  ASSERT_TRUE(call("serial_open", Json{{"id", id}, {"baudRate", 115200}}).ok);

  // A read that waits is answered when bytes arrive.
  auto waiting = send("serial_read", Json{{"id", id}});
  g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(waiting->value.has_value());
  pty.write("$GNGGA,1");
  wait_for(waiting);
  ASSERT_TRUE(waiting->value && waiting->value->ok);
  std::string got = base64_decode(waiting->value->value["data"].get<std::string>());

  // Then a stream written in pieces from another thread arrives whole.
  std::string expected = "$GNGGA,1";
  std::string rest;
  for (int i = 0; i < 20000; ++i) rest += "$GPGSV,3,1,11,01,40,083,4" + std::to_string(i % 10) + "*7A\r\n";
  expected += rest;
  std::thread writer([&] { pty.write(rest); });
  while (got.size() < expected.size()) {
    CommandReply r = call("serial_read", Json{{"id", id}});
    ASSERT_TRUE(r.ok && r.value.contains("data")) << r.value;
    got += base64_decode(r.value["data"].get<std::string>());
  }
  writer.join();
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

TEST_F(ServiceTest, OpenFailuresCarryTheEngineErrors) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  int id = choose(pty);
  struct Row {
    const char* name;
    Json args;
    Json failure;
  } rows[] = {
      {"rate zero", Json{{"id", id}, {"baudRate", 0}},
       failure("TypeError", "Requested baud rate must be greater than zero.")},
      {"data bits", Json{{"id", id}, {"baudRate", 9600}, {"dataBits", 6}},
       failure("TypeError", "Requested number of data bits must be 7 or 8.")},
      {"stop bits", Json{{"id", id}, {"baudRate", 9600}, {"stopBits", 3}},
       failure("TypeError", "Requested number of stop bits must be 1 or 2.")},
      {"parity not text", Json{{"id", id}, {"baudRate", 9600}, {"parity", 5}},
       failure("TypeError", "The provided value '' is not a valid enum value of type ParityType.")},
      {"rate not a number", Json{{"id", id}, {"baudRate", "fast"}},
       failure("TypeError", "Requested baud rate must be greater than zero.")},
      {"unknown port", Json{{"id", 999}, {"baudRate", 9600}},
       failure("NotFoundError", "The port is not known to this page.")},
      {"no id", Json{{"baudRate", 9600}}, failure("NotFoundError", "The port is not known to this page.")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CommandReply r = call("serial_open", row.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, row.failure);
  }

  // Another holder nobody can see (here: this process itself): "NetworkError"
  // naming no holder. Which usual suspects run depends on the machine.
  auto other = Device::open(pty.path, LineSettings{9600});
  ASSERT_TRUE(other);
  CommandReply held = call("serial_open", Json{{"id", id}, {"baudRate", 9600}});
  EXPECT_FALSE(held.ok);
  held.value.erase("suspects");
  EXPECT_EQ(held.value, (Json{{"name", "NetworkError"}, {"message", "Failed to open serial port."},
                              {"port", pty.path}, {"holders", Json::array()}}));
  other->close();

  ASSERT_TRUE(call("serial_open", Json{{"id", id}, {"baudRate", 9600}}).ok);
  CommandReply twice = call("serial_open", Json{{"id", id}, {"baudRate", 9600}});
  EXPECT_FALSE(twice.ok);
  EXPECT_EQ(twice.value, failure("InvalidStateError", "The port is already open."));
}

TEST_F(ServiceTest, SignalsOnPseudoTerminalFailAsTheEngineReportsIt) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  int id = choose(pty);
  CommandReply closed = call("serial_set_signals", Json{{"id", id}, {"dataTerminalReady", false}});
  EXPECT_EQ(closed.value, failure("InvalidStateError", "The port is closed."));
  ASSERT_TRUE(call("serial_open", Json{{"id", id}, {"baudRate", 9600}}).ok);
  CommandReply r =
      call("serial_set_signals", Json{{"id", id}, {"dataTerminalReady", false}, {"requestToSend", false}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, failure("NetworkError", "Failed to set control signals."));
}

TEST_F(ServiceTest, UnplugEndsReadsFatallyAndTellsThePage) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  int id = choose(pty);
  ASSERT_TRUE(call("serial_open", Json{{"id", id}, {"baudRate", 4800}}).ok);

  // Bytes that came before the hang-up are delivered before the error.
  pty.write("$GNRMC,partial");
  auto waiting = send("serial_read", Json{{"id", id}});
  wait_for(waiting);
  ASSERT_TRUE(waiting->value && waiting->value->value.contains("data"));

  auto pending = send("serial_read", Json{{"id", id}});
  pty.unplug();
  present.clear();
  wait_for(pending);
  ASSERT_TRUE(pending->value && pending->value->ok);
  const Json& error = pending->value->value["error"];
  EXPECT_EQ(error["name"], "NetworkError");
  EXPECT_EQ(error["message"], "The device has been lost.");
  EXPECT_EQ(error["fatal"], true);

  // The error stays: a later read gets it again, lines cannot be set.
  CommandReply again = call("serial_read", Json{{"id", id}});
  EXPECT_EQ(again.value["error"]["fatal"], true);
  EXPECT_EQ(call("serial_set_signals", Json{{"id", id}, {"dataTerminalReady", true}}).value,
            failure("NetworkError", "Failed to set control signals."));

  for (int i = 0; i < 50 && events.empty(); ++i) g_main_context_iteration(nullptr, FALSE);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["event"], kPortEvent);
  EXPECT_EQ(events.back()["payload"], (Json{{"id", id}, {"connected", false}}));

  // Closing the lost port succeeds, and a second close is refused.
  EXPECT_TRUE(call("serial_close", Json{{"id", id}}).ok);
  EXPECT_EQ(call("serial_close", Json{{"id", id}}).value,
            failure("InvalidStateError", "The port is already closed."));
}

// A receiver delivers an epoch in small pieces a few milliseconds apart; a
// reply soon after the last one waits for the rest (PortSession's reply
// spacing). Held or not, every byte arrives in order, and a close with a
// reply waiting still ends the read.
TEST_F(ServiceTest, BurstsInSmallPiecesArriveWholeAndACloseIsNotHeldBack) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  int id = choose(pty);
  ASSERT_TRUE(call("serial_open", Json{{"id", id}, {"baudRate", 115200}}).ok);

  std::string expected, got;
  for (int i = 0; i < 30; ++i) {
    const std::string piece = "$GPGSV,4,1,13,0" + std::to_string(i % 10) + ",40,083,46*7A\r\n";
    expected += piece;
    pty.write(piece);
    CommandReply r = call("serial_read", Json{{"id", id}});
    ASSERT_TRUE(r.ok && r.value.contains("data")) << r.value;
    got += base64_decode(r.value["data"].get<std::string>());
  }
  while (got.size() < expected.size()) {
    CommandReply r = call("serial_read", Json{{"id", id}});
    ASSERT_TRUE(r.ok && r.value.contains("data")) << r.value;
    got += base64_decode(r.value["data"].get<std::string>());
  }
  EXPECT_TRUE(got == expected) << got;

  EXPECT_TRUE(call("serial_close", Json{{"id", id}}).ok);

  // A close while a reply waits for the spacing ends the read as done.
  Pty other;
  ASSERT_TRUE(other.ok());
  const int second = choose(other);
  ASSERT_TRUE(call("serial_open", Json{{"id", second}, {"baudRate", 115200}}).ok);
  other.write("$GNGGA,1");
  ASSERT_TRUE(call("serial_read", Json{{"id", second}}).value.contains("data"));
  other.write("$GNGGA,2");
  auto held = send("serial_read", Json{{"id", second}});
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  ASSERT_TRUE(call("serial_close", Json{{"id", second}}).ok);
  wait_for(held);
  ASSERT_TRUE(held->value.has_value());
  EXPECT_TRUE(held->value->value.contains("data") || held->value->value == (Json{{"done", true}})) << held->value->value;
}

TEST_F(ServiceTest, CloseEndsTheWaitingReadAndFreesThePort) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  int id = choose(pty);
  ASSERT_TRUE(call("serial_open", Json{{"id", id}, {"baudRate", 38400}}).ok);
  auto pending = send("serial_read", Json{{"id", id}});
  ASSERT_TRUE(call("serial_close", Json{{"id", id}}).ok);
  ASSERT_TRUE(pending->value.has_value());
  EXPECT_EQ(pending->value->value, (Json{{"done", true}}));

  auto probe = Device::open(pty.path, LineSettings{9600});
  EXPECT_TRUE(probe) << "closed port still held: " << probe.error().detail;
  if (probe) probe->close();
  ASSERT_TRUE(call("serial_open", Json{{"id", id}, {"baudRate", 9600}}).ok);
}

TEST_F(ServiceTest, CancelEndsTheReadAndDropsWhatWasNotTaken) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  int id = choose(pty);
  ASSERT_TRUE(call("serial_open", Json{{"id", id}, {"baudRate", 9600}}).ok);
  auto pending = send("serial_read", Json{{"id", id}});
  EXPECT_TRUE(call("serial_cancel_read", Json{{"id", id}}).ok);
  ASSERT_TRUE(pending->value.has_value());
  EXPECT_EQ(pending->value->value, (Json{{"done", true}}));

  pty.write("old\n");
  for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE);
  call("serial_cancel_read", Json{{"id", id}});
  pty.write("new\n");
  CommandReply r = call("serial_read", Json{{"id", id}});
  EXPECT_EQ(base64_decode(r.value["data"].get<std::string>()), "new\n");
}

// Reads what the port sends from the pseudo-terminal's other side until
// `count` bytes came, nothing more comes for a while (a hang guard), or it
// closed; a small read each time, as a slow receiver takes its input.
std::string read_sent(const Pty& pty, std::size_t count, std::size_t step = 512) {
  std::string got;
  char chunk[4096];
  while (got.size() < count) {
    pollfd p{pty.master, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = ::read(pty.master, chunk, std::min(step, sizeof chunk));
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return got;
}

// Writes of 4 KiB, each of its own byte, `count` in all.
std::vector<std::string> numbered_writes(int count) {
  std::vector<std::string> writes;
  for (int i = 0; i < count; ++i) writes.emplace_back(PortSession::kMaxWrite, static_cast<char>('A' + i % 58));
  return writes;
}

// Each write is answered after its bytes went out, in order, though the other
// side takes them slowly; no more than the queue's bound waits in the host,
// and writes beyond it wait their turn.
TEST(PortSessionWrites, BytesLeaveInOrderUnderASlowReaderWithinTheQueueBound) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  auto device = Device::open(pty.path, LineSettings{115200});
  ASSERT_TRUE(device);
  PortSession session(std::move(*device), [] {});
  const auto writes = numbered_writes(40);  // 160 KiB: more than the kernel holds for an idle reader
  std::string expected;
  std::vector<int> answered;
  std::vector<Json> failures;
  for (int i = 0; i < static_cast<int>(writes.size()); ++i) {
    expected += writes[i];
    session.write(writes[i], [&answered, &failures, i](CommandReply r) {
      answered.push_back(i);
      if (!r.ok) failures.push_back(r.value);
    });
  }
  EXPECT_LE(session.queued(), PortSession::kWriteQueueLimit);
  EXPECT_GT(session.waiting_writes(), 0u);

  // Nobody reads: the writes that fit in the kernel are answered, the rest wait.
  for (int i = 0; i < 500; ++i) {
    g_main_context_iteration(nullptr, FALSE);
    ASSERT_LE(session.queued(), PortSession::kWriteQueueLimit);
  }
  EXPECT_LT(answered.size(), writes.size());

  std::string got;
  std::thread reader([&] { got = read_sent(pty, expected.size()); });
  harness::pump_until([&] {
    EXPECT_LE(session.queued(), PortSession::kWriteQueueLimit);
    return answered.size() == writes.size();
  }, std::chrono::seconds(30));
  reader.join();
  EXPECT_EQ(failures, std::vector<Json>{});
  std::vector<int> in_order(writes.size());
  for (int i = 0; i < static_cast<int>(in_order.size()); ++i) in_order[i] = i;
  EXPECT_EQ(answered, in_order);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

// Aborting fails every write not answered yet; the port goes on taking new
// ones, which arrive whole after whatever was already on its way.
TEST(PortSessionWrites, AbortFailsTheWaitingWritesAndTheNextOneGoesOut) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  auto device = Device::open(pty.path, LineSettings{115200});
  ASSERT_TRUE(device);
  PortSession session(std::move(*device), [] {});
  std::vector<Json> failed;
  int succeeded = 0;
  for (const auto& bytes : numbered_writes(40))
    session.write(bytes, [&](CommandReply r) {
      if (r.ok) ++succeeded;
      else failed.push_back(r.value);
    });
  for (int i = 0; i < 200; ++i) g_main_context_iteration(nullptr, FALSE);
  session.abort_writes();
  ASSERT_EQ(succeeded + failed.size(), 40u);
  ASSERT_FALSE(failed.empty());
  for (const Json& f : failed) EXPECT_EQ(f, failure("AbortError", "The write was aborted."));
  EXPECT_EQ(session.queued(), 0u);
  EXPECT_EQ(session.waiting_writes(), 0u);

  std::optional<CommandReply> after;
  session.write("$PMTK605*31\r\n", [&](CommandReply r) { after = std::move(r); });
  std::string got;
  std::thread reader([&] {
    // Until the new write's bytes end what came (at most what was written).
    while (got.size() < 41 * PortSession::kMaxWrite && got.find("$PMTK605*31\r\n") == std::string::npos) {
      std::string more = read_sent(pty, 1, 4096);
      if (more.empty()) break;
      got += more;
    }
  });
  harness::pump_until([&] { return after.has_value(); }, std::chrono::seconds(30));
  reader.join();
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->ok) << after->value;
  ASSERT_GE(got.size(), 13u);
  EXPECT_EQ(got.substr(got.size() - 13), "$PMTK605*31\r\n");
}

// A receiver unplugged while writes wait for room: every one not answered
// fails as the device lost (none hangs), reads end fatally, the page is told,
// and later writes fail the same way.
TEST_F(ServiceTest, UnplugDuringWritesFailsThemAsTheDeviceLost) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const int id = choose(pty);
  ASSERT_TRUE(call("serial_open", Json{{"id", id}, {"baudRate", 9600}}).ok);
  std::vector<std::shared_ptr<Reply>> replies;
  for (const auto& bytes : numbered_writes(40)) {
    g_autofree gchar* data = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    replies.push_back(send("serial_write", Json{{"id", id}, {"data", data}}));
  }
  auto read = send("serial_read", Json{{"id", id}});
  for (int i = 0; i < 200; ++i) g_main_context_iteration(nullptr, FALSE);
  pty.unplug();
  present.clear();
  ASSERT_TRUE(harness::pump_until([&] {
    for (const auto& r : replies)
      if (!r->value) return false;
    return read->value.has_value();
  }, std::chrono::seconds(10))) << "a write was never answered";
  int lost = 0;
  for (const auto& r : replies) {
    if (r->value->ok) {
      EXPECT_EQ(lost, 0) << "a write succeeded after one failed";
      continue;
    }
    ++lost;
    EXPECT_EQ(r->value->value, failure("NetworkError", "The device has been lost."));
  }
  EXPECT_GT(lost, 0);
  EXPECT_EQ(read->value->value["error"]["fatal"], true);
  EXPECT_EQ(call("serial_write", Json{{"id", id}, {"data", "JA=="}}).value,
            failure("NetworkError", "The device has been lost."));
  ASSERT_TRUE(harness::pump_until([&] { return !events.empty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(events.back()["payload"], (Json{{"id", id}, {"connected", false}}));
}

// Closing while writes wait for room and one drains on its worker: each
// write is answered exactly once (the ones not sent fail as the port closed),
// the drain's late answer finds no port and is dropped, and the port opens
// again and writes as before.
TEST_F(ServiceTest, ClosingWithWritesOnTheirWayAnswersEachOnce) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const int id = choose(pty);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(call("serial_open", Json{{"id", id}, {"baudRate", 9600}}).ok);
    const auto writes = numbered_writes(40);
    std::vector<int> answers(writes.size(), 0);
    std::vector<Json> failures;
    for (std::size_t i = 0; i < writes.size(); ++i) {
      g_autofree gchar* data =
          g_base64_encode(reinterpret_cast<const guchar*>(writes[i].data()), writes[i].size());
      CommandRequest request{"serial_write", Json{{"id", id}, {"data", data}}, "velmora://asset.localhost", "main"};
      service->handle(request, [&answers, &failures, i](CommandReply r) {
        ++answers[i];
        if (!r.ok) failures.push_back(r.value);
      });
    }
    // Some go out (the pseudo-terminal takes a few kilobytes), then the rest wait.
    for (int i = 0; i < 200; ++i) g_main_context_iteration(nullptr, FALSE);
    ASSERT_TRUE(call("serial_close", Json{{"id", id}}).ok);
    for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], 1) << "write " << i;
    ASSERT_FALSE(failures.empty());
    for (const Json& f : failures) EXPECT_EQ(f, failure("InvalidStateError", "The port is closed."));
    // The worker's drain ends with the flush; its answer must change nothing.
    // What reached the other side before the close is read away meanwhile.
    char chunk[4096];
    for (int i = 0; i < 200; ++i) {
      g_main_context_iteration(nullptr, FALSE);
      pollfd p{pty.master, POLLIN, 0};
      if (poll(&p, 1, 1) > 0 && ::read(pty.master, chunk, sizeof chunk) <= 0) break;
    }
    for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], 1) << "write " << i;
  }
  ASSERT_TRUE(call("serial_open", Json{{"id", id}, {"baudRate", 9600}}).ok);
  ASSERT_TRUE(call("serial_write", Json{{"id", id}, {"data", "JFBNVEs2MDUqMzENCg=="}}).ok);
  const std::string got = read_sent(pty, 13);
  EXPECT_EQ(got, "$PMTK605*31\r\n");
}

// What a write is refused for before anything is sent.
TEST_F(ServiceTest, WritesThatCannotBeSentAreRefused) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const int id = choose(pty);
  EXPECT_EQ(call("serial_write", Json{{"id", id}, {"data", "JA=="}}).value,
            failure("InvalidStateError", "The port is closed."));
  ASSERT_TRUE(call("serial_open", Json{{"id", id}, {"baudRate", 9600}}).ok);
  const Json not_base64 = failure("TypeError", "The data to write is not base64 text.");
  struct Row {
    const char* name;
    Json args;
    Json failure;
  } rows[] = {
      {"no data", Json{{"id", id}}, not_base64},
      {"bytes as an array", Json{{"id", id}, {"data", Json::array({36})}}, not_base64},
      {"not base64", Json{{"id", id}, {"data", "$PMTK605*31"}}, not_base64},
      {"padding inside", Json{{"id", id}, {"data", "JA==JA=="}}, not_base64},
      {"far too long", Json{{"id", id}, {"data", std::string(1 << 20, 'A')}},
       failure("DataError", "A write may carry at most 4096 bytes.")},
      {"unknown port", Json{{"id", 999}, {"data", "JA=="}}, failure("NotFoundError", "The port is not known to this page.")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CommandReply r = call("serial_write", row.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, row.failure);
  }
  // Nothing of them reached the port; a good write does, and closing the
  // port afterwards refuses the next.
  ASSERT_TRUE(call("serial_write", Json{{"id", id}, {"data", "JFBNVEs2MDUqMzENCg=="}}).ok);
  EXPECT_EQ(read_sent(pty, 13), "$PMTK605*31\r\n");
  ASSERT_TRUE(call("serial_close", Json{{"id", id}}).ok);
  EXPECT_EQ(call("serial_write", Json{{"id", id}, {"data", "JA=="}}).value,
            failure("InvalidStateError", "The port is closed."));
}

TEST_F(ServiceTest, DocumentGoneClosesEveryHeldPort) {
  Pty a, b;
  ASSERT_TRUE(a.ok() && b.ok());
  int ia = choose(a);
  int ib = choose(b);
  ASSERT_NE(ia, ib);
  ASSERT_TRUE(call("serial_open", Json{{"id", ia}, {"baudRate", 9600}}).ok);
  ASSERT_TRUE(call("serial_open", Json{{"id", ib}, {"baudRate", 9600}}).ok);
  auto pending = send("serial_read", Json{{"id", ia}});

  service->document_gone();
  ASSERT_TRUE(pending->value.has_value());
  EXPECT_EQ(pending->value->value, (Json{{"done", true}}));
  for (const Pty* p : {&a, &b}) {
    SCOPED_TRACE(p->path);
    auto probe = Device::open(p->path, LineSettings{9600});
    EXPECT_TRUE(probe) << probe.error().detail;
  }
  // The grant outlives the page: the reloaded page opens the same port again.
  EXPECT_TRUE(call("serial_open", Json{{"id", ia}, {"baudRate", 9600}}).ok);
}

// A grant is for one device. When another device has taken its path, the open
// fails as for a lost device and nothing is opened.
TEST_F(ServiceTest, GrantOpensOnlyTheDeviceItWasGivenFor) {
  Pty elsewhere;
  ASSERT_TRUE(elsewhere.ok());
  struct Row {
    const char* name;
    std::function<void(PortInfo& granted)> before;   // what the chooser listed
    std::function<void(PortInfo& listed)> now;        // what is listed at open
    bool opens;
  } rows[] = {
      {"the same device", [](PortInfo&) {}, [](PortInfo&) {}, true},
      {"another adapter took the name", [](PortInfo&) {}, [](PortInfo& p) { p.serial_number = "B2"; }, false},
      {"another simulated receiver at the path",
       [](PortInfo& p) { p.kind = PortKind::simulated; },
       [](PortInfo& p) {
         p.kind = PortKind::simulated;
         p.record_pid += 1;
       },
       false},
      {"the node is another device now",
       [&](PortInfo& p) { p.device_number = device_number(elsewhere.path); },
       [&](PortInfo& p) { p.device_number = device_number(elsewhere.path); }, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Pty pty;
    ASSERT_TRUE(pty.ok());
    PortInfo info;
    info.path = pty.path;
    info.kind = PortKind::usb;
    info.usb_vendor_id = 0x10c4;
    info.usb_product_id = 0xea60;
    info.serial_number = "A1";
    info.device_number = device_number(pty.path);
    info.record_pid = 4242;
    row.before(info);
    present = {info};
    CommandReply chosen = call("serial_request_port", Json::object());
    ASSERT_TRUE(chosen.ok);
    const int id = chosen.value["port"]["id"].get<int>();
    row.now(present[0]);
    CommandReply r = call("serial_open", Json{{"id", id}, {"baudRate", 9600}});
    if (row.opens) {
      EXPECT_TRUE(r.ok) << r.value;
      call("serial_close", Json{{"id", id}});
      continue;
    }
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, failure("NetworkError", "The device has been lost."));
    auto probe = Device::open(pty.path, LineSettings{9600});
    EXPECT_TRUE(probe) << "left held: " << probe.error().detail;
  }

  // Unplugged, and an unrelated terminal has taken the same path: nothing
  // lists it (it has no receiver record), so the old grant does not open it.
  Pty gone;
  ASSERT_TRUE(gone.ok());
  const int id = choose(gone);
  const std::string path = gone.path;
  gone.unplug();
  Pty reused;
  ASSERT_TRUE(reused.ok());
  present.clear();
  CommandReply r = call("serial_open", Json{{"id", id}, {"baudRate", 9600}});
  EXPECT_EQ(r.value, failure("NetworkError", "The device has been lost."))
      << "reused path " << reused.path << " was " << path;
}

// Another program has the port: it holds the device open without any lock,
// or its UUCP lock file names a live process. The page gets "NetworkError"
// (its "already open in another program" alert). A stale lock and a
// simulated receiver's own writer do not count.
TEST_F(ServiceTest, PortInUseByAnotherProgramIsRefused) {
  enum class Lock { none, live, stale };
  struct Row {
    const char* name;
    bool other_holds_it;
    bool other_is_the_writer;
    Lock lock;
    bool opens;
  } rows[] = {
      {"nobody else", false, false, Lock::none, true},
      {"held open by another process without a lock", true, false, Lock::none, false},
      {"held by the simulated receiver's own writer", true, true, Lock::none, true},
      {"a lock file of a live process", false, false, Lock::live, false},
      {"a stale lock file of a process that is gone", false, false, Lock::stale, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Pty pty;
    ASSERT_TRUE(pty.ok());
    OtherProgram other(row.other_holds_it ? pty.path : "");
    ASSERT_TRUE(other.opened);
    PortInfo info;
    info.path = pty.path;
    info.kind = PortKind::simulated;
    if (row.other_is_the_writer) info.record_pid = other.pid;
    present = {info};
    CommandReply chosen = call("serial_request_port", Json::object());
    ASSERT_TRUE(chosen.ok);
    const int id = chosen.value["port"]["id"].get<int>();
    if (row.lock == Lock::live) write_text(lock_file(pty), lock_text(other.pid));
    if (row.lock == Lock::stale) write_text(lock_file(pty), lock_text(dead_pid()));

    CommandReply r = call("serial_open", Json{{"id", id}, {"baudRate", 9600}});
    if (!row.opens) {
      EXPECT_FALSE(r.ok);
      const Json holder{
          {"pid", other.pid}, {"program", "other-program"}, {"via", row.lock == Lock::live ? "lock" : "open"}};
      EXPECT_EQ(r.value, (Json{{"name", "NetworkError"}, {"message", "Failed to open serial port."},
                               {"port", pty.path}, {"holders", Json::array({holder})}}));
      if (row.lock == Lock::live) EXPECT_EQ(read_text(lock_file(pty)), lock_text(other.pid)) << "lock taken over";
      std::filesystem::remove(lock_file(pty));
      continue;
    }
    ASSERT_TRUE(r.ok) << r.value;
    // Ours while connected, so that such programs see us in turn.
    EXPECT_EQ(read_text(lock_file(pty)), lock_text(getpid()));
    ASSERT_TRUE(call("serial_close", Json{{"id", id}}).ok);
    EXPECT_FALSE(std::filesystem::exists(lock_file(pty)));
  }
}

// A refused open names every holder it can see, by pid: the process its lock
// file names and those holding it open, each with the name it runs under.
TEST_F(ServiceTest, RefusedOpenNamesWhoHoldsThePort) {
  struct Program {
    std::string name;
    bool holds_open;
    bool locks;
  };
  struct Row {
    const char* name;
    std::vector<Program> programs;
    std::vector<std::string> shown;  // program names as the failure gives them, in the programs' order
  } rows[] = {
      {"a lock of one and an open by another", {{"gps-logger", false, true}, {"ModemManager", true, false}},
       {"gps-logger", "ModemManager"}},
      {"the same program locks and holds it", {{"gps-logger", true, true}}, {"gps-logger"}},
      {"three programs hold it", {{"reader-a", true, false}, {"reader-b", true, false}, {"reader-c", true, false}},
       {"reader-a", "reader-b", "reader-c"}},
      {"a name with control characters", {{"gps\tlog\x1b", true, false}}, {"gps?log?"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const int id = choose(pty);
    std::vector<std::unique_ptr<OtherProgram>> others;
    std::vector<Json> expected;
    for (std::size_t i = 0; i < row.programs.size(); ++i) {
      const Program& p = row.programs[i];
      others.push_back(std::make_unique<OtherProgram>(p.holds_open ? pty.path : "", p.name));
      ASSERT_TRUE(others.back()->opened);
      if (p.locks) write_text(lock_file(pty), lock_text(others.back()->pid));
      expected.push_back(
          Json{{"pid", others.back()->pid}, {"program", row.shown[i]}, {"via", p.locks ? "lock" : "open"}});
    }
    std::sort(expected.begin(), expected.end(), [](const Json& a, const Json& b) { return a["pid"] < b["pid"]; });
    CommandReply r = call("serial_open", Json{{"id", id}, {"baudRate", 9600}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, (Json{{"name", "NetworkError"}, {"message", "Failed to open serial port."},
                             {"port", pty.path}, {"holders", Json(expected)}}));
    std::filesystem::remove(lock_file(pty));
  }
}

// Where no holder can be seen (another user's process hides its open files),
// the usual suspects that run are named, by pid, as /proc/<pid>/comm says;
// with a holder in sight they are left out.
TEST_F(ServiceTest, UnseenHolderNamesTheUsualSuspectsThatRun) {
  const harness::TempFolder proc{"velmora-proc"};
  OtherProgram locker("", "other-program");
  ASSERT_TRUE(locker.opened);
  const std::pair<std::string, std::string> processes[] = {
      {"1200", "ModemManager\n"}, {"300", "gpsd\n"}, {"77", "bash\n"},   {"900", "brltty\n"},
      {"50", "gpsdx\n"},          {"60", "gps\n"},   {"self", "gpsd\n"}, {std::to_string(locker.pid), "gps-logger\n"}};
  for (const auto& [pid, comm] : processes) {
    std::filesystem::create_directories(proc.string() + "/" + pid);
    write_text(proc.string() + "/" + pid + "/comm", comm);
  }
  proc_root = proc.string();
  service = make_service();
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const int id = choose(pty);
  auto unseen = Device::open(pty.path, LineSettings{9600});
  ASSERT_TRUE(unseen);

  CommandReply r = call("serial_open", Json{{"id", id}, {"baudRate", 9600}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, (Json{{"name", "NetworkError"},
                           {"message", "Failed to open serial port."},
                           {"port", pty.path},
                           {"holders", Json::array()},
                           {"suspects", Json::array({Json{{"pid", 300}, {"program", "gpsd"}},
                                                     Json{{"pid", 900}, {"program", "brltty"}},
                                                     Json{{"pid", 1200}, {"program", "ModemManager"}}})}}));

  write_text(lock_file(pty), lock_text(locker.pid));
  r = call("serial_open", Json{{"id", id}, {"baudRate", 9600}});
  EXPECT_EQ(r.value, (Json{{"name", "NetworkError"},
                           {"message", "Failed to open serial port."},
                           {"port", pty.path},
                           {"holders", Json::array({Json{
                                           {"pid", locker.pid}, {"program", "gps-logger"}, {"via", "lock"}}})}}));
  std::filesystem::remove(lock_file(pty));
}

// Our lock file goes with the port however it ends.
TEST_F(ServiceTest, OwnLockFileGoesOnEveryWayOut) {
  struct Row {
    const char* name;
    std::function<void(Pty& pty, int id)> end;
  } rows[] = {
      {"closed", [this](Pty&, int id) { call("serial_close", Json{{"id", id}}); }},
      {"unplugged",
       [this](Pty& pty, int id) {
         auto pending = send("serial_read", Json{{"id", id}});
         pty.unplug();
         wait_for(pending);
       }},
      {"page reloaded", [this](Pty&, int) { service->document_gone(); }},
      {"service gone", [this](Pty&, int) { service.reset(); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (!service) GTEST_FAIL() << "no service left";
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const int id = choose(pty);
    ASSERT_TRUE(call("serial_open", Json{{"id", id}, {"baudRate", 9600}}).ok);
    ASSERT_TRUE(std::filesystem::exists(lock_file(pty)));
    row.end(pty, id);
    EXPECT_FALSE(std::filesystem::exists(lock_file(pty)));
    if (service) call("serial_close", Json{{"id", id}});  // as the page's tear-down does
  }

  // The process exits with the port open (the host tears nothing down): the
  // exit handler removes the lock.
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const std::string file = lock_file(pty);
  pid_t child = fork();
  if (child == 0) {
    PortLock lock;
    if (!PortLock::take(lock_dir, pty.path, &lock) || !lock.held()) _exit(2);
    std::exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(std::filesystem::exists(file));
}

// Presence follows hotplug events; nothing is polled.
TEST_F(ServiceTest, PresenceFollowsHotplugEvents) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  EXPECT_TRUE(hotplug_handle.expired()) << "watching before any grant";
  const int id = choose(pty);
  ASSERT_FALSE(hotplug_handle.expired());
  ASSERT_TRUE(hotplug);
  const PortInfo info = present[0];

  present.clear();
  hotplug();
  EXPECT_EQ(events.size(), 1u);
  present = {info};
  hotplug();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["payload"], (Json{{"id", id}, {"connected", false}}));
  EXPECT_EQ(events[1]["payload"], (Json{{"id", id}, {"connected", true}}));

  service.reset();
  EXPECT_TRUE(hotplug_handle.expired()) << "subscription outlived the service";
}

std::string every_byte_value() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes + "$GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,*76\r\n";
}

TEST_F(ServiceTest, SaveLogWritesWhatTheLastOpenReceivedUnchanged) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const int id = choose(pty);
  ASSERT_TRUE(call("serial_open", Json{{"id", id}, {"baudRate", 9600}}).ok);
  pty.write("from the open before\n");
  ASSERT_TRUE(call("serial_read", Json{{"id", id}}).value.contains("data"));
  ASSERT_TRUE(call("serial_close", Json{{"id", id}}).ok);

  ASSERT_TRUE(call("serial_open", Json{{"id", id}, {"baudRate", 9600}}).ok);
  const std::string bytes = every_byte_value();
  pty.write(bytes);
  std::string got;
  while (got.size() < bytes.size()) {
    CommandReply r = call("serial_read", Json{{"id", id}});
    ASSERT_TRUE(r.ok && r.value.contains("data")) << r.value;
    got += base64_decode(r.value["data"].get<std::string>());
  }
  ASSERT_TRUE(call("serial_close", Json{{"id", id}}).ok) << "kept after the port is closed";

  const harness::TempFolder dir{"velmora-saved"};
  struct Row {
    const char* name;
    std::optional<std::string> path;
    std::string old_content;  // already at the path
    bool ok;
    Json reply;
  } rows[] = {
      {"cancelled", std::nullopt, "", true, Json{{"saved", false}}},
      {"saved", dir.string() + "/a.nmea", "", true,
       Json{{"saved", true}, {"path", dir.string() + "/a.nmea"}, {"bytes", bytes.size()}}},
      {"replacing a longer file", dir.string() + "/b.nmea", std::string(100000, 'x'), true,
       Json{{"saved", true}, {"path", dir.string() + "/b.nmea"}, {"bytes", bytes.size()}}},
      {"into a missing folder", dir.string() + "/missing/c.nmea", "", false,
       failure("OperationError", "No such file or directory (" + dir.string() + "/missing/c.nmea)")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.old_content.empty()) write_text(*row.path, row.old_content);
    save_path = row.path;
    CommandReply r = call("save_log", Json::object());
    EXPECT_EQ(r.ok, row.ok);
    EXPECT_EQ(r.value, row.reply);
    if (row.ok && row.path) EXPECT_TRUE(read_text(*row.path) == bytes);
  }
  EXPECT_TRUE(std::regex_match(proposed_name, std::regex(R"(velmora-\d{8}-\d{6}\.nmea)"))) << proposed_name;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.string()), {}), 2) << "no temporary file left";

  // A new page starts with nothing to save.
  service->document_gone();
  save_path = dir.string() + "/after-reload.nmea";
  EXPECT_EQ(call("save_log", Json::object()).value["bytes"], 0);
}

TEST_F(ServiceTest, SaveLogGoesOnOverAReopenThatAsksToKeepIt) {
  // The page's reopen at a new baud rate keeps what was received; a plain
  // open after it starts afresh.
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const int id = choose(pty);
  const harness::TempFolder dir{"velmora-kept"};
  auto receive = [&](const std::string& text) {
    pty.write(text);
    std::string got;
    while (got.size() < text.size()) {
      CommandReply r = call("serial_read", Json{{"id", id}});
      ASSERT_TRUE(r.ok && r.value.contains("data")) << r.value;
      got += base64_decode(r.value["data"].get<std::string>());
    }
  };
  auto saved = [&](const char* name) {
    save_path = dir.string() + "/" + name;
    EXPECT_TRUE(call("save_log", Json::object()).ok);
    return read_text(*save_path);
  };
  ASSERT_TRUE(call("serial_open", Json{{"id", id}, {"baudRate", 9600}}).ok);
  receive("at 9600\n");
  ASSERT_TRUE(call("serial_close", Json{{"id", id}}).ok);
  ASSERT_TRUE(call("serial_open", Json{{"id", id}, {"baudRate", 115200}, {"keepLog", true}}).ok);
  receive("at 115200\n");
  EXPECT_EQ(saved("kept.nmea"), "at 9600\nat 115200\n");
  ASSERT_TRUE(call("serial_close", Json{{"id", id}}).ok);
  ASSERT_TRUE(call("serial_open", Json{{"id", id}, {"baudRate", 9600}}).ok);
  receive("afresh\n");
  EXPECT_EQ(saved("afresh.nmea"), "afresh\n");
}

TEST_F(ServiceTest, SaveLogKeepsTheNewestBytesAndSaysOnceWhenItDrops) {
  service = make_service(16);
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const int id = choose(pty);
  ASSERT_TRUE(call("serial_open", Json{{"id", id}, {"baudRate", 9600}}).ok);
  const std::string bytes = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (std::size_t at = 0; at < bytes.size(); at += 12) {
    pty.write(bytes.substr(at, 12));
    std::string got;
    while (got.size() < std::min<std::size_t>(12, bytes.size() - at))
      got += base64_decode(call("serial_read", Json{{"id", id}}).value["data"].get<std::string>());
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Json{{"event", "save_log_trimmed"}, {"payload", {{"limit", 16}}}}));
  const harness::TempFolder dir{"velmora-saved"};
  save_path = dir.string() + "/log.nmea";
  ASSERT_TRUE(call("save_log", Json::object()).ok);
  EXPECT_EQ(read_text(*save_path), bytes.substr(bytes.size() - 16));
}

// Save Report: five files beside the name chosen, never outside its folder;
// a file that cannot be written is named, and those before it stay.
TEST_F(ServiceTest, SaveSiteReportWritesItsFilesIntoTheChosenFolderOnly) {
  const harness::TempFolder root{"velmora-report"};
  const std::string dir = root.string() + "/chosen";
  const std::string outside = root.string() + "/outside";
  std::filesystem::create_directory(dir);
  std::filesystem::create_directory(outside);
  Json files = Json::array();
  std::vector<SiteReportFile> plain;
  for (const auto& suffix : site_report_suffixes()) {
    files.push_back(Json{{"suffix", suffix}, {"text", "text of " + suffix + "\n"}});
    plain.push_back({suffix, "text of " + suffix + "\n"});
  }
  auto names = [](const std::string& stem) {
    std::vector<std::string> out;
    for (const auto& suffix : site_report_suffixes()) out.push_back(stem + suffix);
    return out;
  };

  // Through the dialog: the stem is the chosen name without ".html".
  save_path = dir + "/site-20261218-045150.html";
  CommandReply r = call("save_site_report", Json{{"name", "site-20261218-045150.html"}, {"files", files}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(proposed_name, "site-20261218-045150.html");
  EXPECT_EQ(r.value, (Json{{"saved", true}, {"folder", dir}, {"files", names("site-20261218-045150")}}));
  for (const auto& suffix : site_report_suffixes())
    EXPECT_EQ(read_text(dir + "/site-20261218-045150" + suffix), "text of " + suffix + "\n");

  // Names that would leave the folder are refused before anything is written.
  for (const std::string stem : {"../escaped", "sub/escaped", "..", ""}) {
    SCOPED_TRACE(stem);
    auto written = write_site_report(dir, stem, plain);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().name, "SecurityError");
  }
  EXPECT_FALSE(std::filesystem::exists(root.string() + "/escaped.html"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/sub"));

  // A link planted in the folder is not followed: the write stops there.
  std::filesystem::create_symlink(outside + "/target.csv", dir + "/linked-epochs.csv");
  auto linked = write_site_report(dir, "linked", plain);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().name, "OperationError");
  EXPECT_NE(linked.error().message.find("linked-epochs.csv"), std::string::npos) << linked.error().message;
  EXPECT_FALSE(std::filesystem::exists(outside + "/target.csv")) << "nothing written through the link";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), {}), 0);

  // One file cannot be written half-way through: the message names it and
  // says why; the files before it stay, the ones after it are not written.
  std::filesystem::create_directory(dir + "/half-signals.csv");
  auto half = write_site_report(dir, "half", plain);
  ASSERT_FALSE(half);
  EXPECT_EQ(half.error().message, "Could not write half-signals.csv: Is a directory (" + dir +
                                      "); the files written before it stay");
  for (const char* kept : {"/half.html", "/half-summary.json", "/half-epochs.csv"})
    EXPECT_TRUE(std::filesystem::is_regular_file(dir + kept)) << kept;
  EXPECT_FALSE(std::filesystem::exists(dir + "/half-track.gpx"));

  // The same failure through the service reaches the page as its reply.
  save_path = dir + "/half.html";
  r = call("save_site_report", Json{{"name", "site.html"}, {"files", files}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, failure("OperationError", half.error().message));
}

// Analyse Recording: the file picked is read in parts from any offset.
TEST_F(ServiceTest, AnalyseRecordingReadsThePickedFileInParts) {
  const harness::TempFolder dir{"velmora-analyse"};
  std::string bytes(kRecordingPartBytes + 1234, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  write_text(dir.string() + "/walk.nmea", bytes);
  open_path = dir.string() + "/walk.nmea";
  CommandReply r = call("open_recording", Json::object());
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, (Json{{"opened", true}, {"name", "walk.nmea"}, {"size", bytes.size()}}));
  std::string got;
  while (got.size() < bytes.size()) {
    r = call("read_recording", Json{{"offset", got.size()}});
    ASSERT_TRUE(r.ok) << r.value;
    got += base64_decode(r.value["data"].get<std::string>());
  }
  EXPECT_TRUE(got == bytes);
  EXPECT_EQ(call("read_recording", Json{{"offset", 0}}).value, failure("InvalidStateError", "No recording is open."))
      << "read to its end, the recording is let go";
}

std::string write_recording(const std::string& file, std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i)
    text += "$GPGSV,3,1,11,01,40,083,4" + std::to_string(i % 10) + "*7A\r\n";
  text.resize(size);
  write_text(file, text);
  return text;
}

TEST_F(ServiceTest, RecordingPlaysAtTheLineRateThenEndsAsAnUnplug) {
  const harness::TempFolder dir{"velmora-saved"};
  const std::string file = dir.string() + "/drive.nmea";
  const std::string text = write_recording(file, 3000);
  std::string error;
  auto recording = recording_port(file, &error);
  ASSERT_TRUE(recording) << error;
  EXPECT_EQ(recording->name, "drive.nmea");
  present.insert(present.begin(), *recording);
  CommandReply chosen = call("serial_request_port", Json::object());
  ASSERT_TRUE(chosen.ok);
  const int id = chosen.value["port"]["id"].get<int>();

  // At 100 baud (10 bytes a second) no read gets more than a second's worth.
  ASSERT_TRUE(call("serial_open", Json{{"id", id}, {"baudRate", 100}}).ok);
  CommandReply slow = call("serial_read", Json{{"id", id}});
  ASSERT_TRUE(slow.value.contains("data")) << slow.value;
  const std::string first = base64_decode(slow.value["data"].get<std::string>());
  EXPECT_GE(first.size(), 1u);
  EXPECT_LE(first.size(), 10u);
  EXPECT_EQ(text.substr(0, first.size()), first);
  ASSERT_TRUE(call("serial_close", Json{{"id", id}}).ok);

  // From the start again at 115200; no modem-control lines; at the end of
  // the file the port is lost, as an unplugged receiver's is.
  ASSERT_TRUE(call("serial_open", Json{{"id", id}, {"baudRate", 115200}}).ok);
  EXPECT_EQ(call("serial_set_signals", Json{{"id", id}, {"dataTerminalReady", false}, {"requestToSend", false}}).value,
            failure("NetworkError", "Failed to set control signals."));
  EXPECT_EQ(call("serial_write", Json{{"id", id}, {"data", "JFBNVEs2MDUqMzENCg=="}}).value,
            failure("NotSupportedError", "A recording cannot be written to."));
  std::string got;
  Json end;
  for (;;) {
    CommandReply r = call("serial_read", Json{{"id", id}});
    ASSERT_TRUE(r.ok);
    if (!r.value.contains("data")) {
      end = r.value;
      break;
    }
    got += base64_decode(r.value["data"].get<std::string>());
  }
  EXPECT_TRUE(got == text) << got.size() << " of " << text.size() << " bytes";
  EXPECT_EQ(end, (Json{{"error", {{"name", "NetworkError"}, {"message", "The device has been lost."}, {"fatal", true}}}}));
  ASSERT_TRUE(velmora::harness::pump_until([&] { return !events.empty(); }));
  EXPECT_EQ(events.back()["payload"], (Json{{"id", id}, {"connected", false}}));
  ASSERT_TRUE(call("serial_close", Json{{"id", id}}).ok);

  // The grant is for that file: another one put at its path is not opened.
  write_text(file + ".new", "$GPGGA,other\r\n");
  std::filesystem::rename(file + ".new", file);
  EXPECT_EQ(call("serial_open", Json{{"id", id}, {"baudRate", 9600}}).value,
            failure("NetworkError", "The device has been lost."));
}

TEST(NamedPorts, TypedPathsMustBeTerminals) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const harness::TempFolder dir{"velmora-saved"};
  write_text(dir.string() + "/file", "x");
  PortInfo listed;
  listed.path = "/dev/null-listed";
  struct Row {
    const char* name;
    std::string path;
    std::string error;  // empty: accepted
  } rows[] = {
      {"a pseudo-terminal", pty.path, ""},
      {"a device that is no terminal", "/dev/null", "Inappropriate ioctl for device (not a terminal)"},
      {"a regular file", dir.string() + "/file", "Inappropriate ioctl for device (not a terminal)"},
      {"a folder", dir.string(), "Inappropriate ioctl for device (not a terminal)"},
      {"missing", "/dev/ttyVELMORA-none", "No such file or directory"},
      {"not a full path", "ttyS0", "No such file or directory (type the full path, such as /dev/rfcomm0)"},
      {"empty", "", "No such file or directory (type the full path, such as /dev/rfcomm0)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string error;
    auto port = typed_port(row.path, {listed}, &error);
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(port.has_value(), row.error.empty());
    if (port) {
      EXPECT_EQ(port->kind, PortKind::other);
      EXPECT_EQ(port->path, row.path);
      EXPECT_EQ(port->device_number, device_number(row.path));
    }
  }
  // A listed port typed by its path is that port, with what the list knows of it.
  listed.path = pty.path;
  listed.kind = PortKind::simulated;
  listed.record_pid = 42;
  auto port = typed_port(pty.path, {listed}, nullptr);
  ASSERT_TRUE(port);
  EXPECT_EQ(port->kind, PortKind::simulated);
  EXPECT_EQ(port->record_pid, 42);
}

TEST_F(ServiceTest, TypedDeviceOpensLikeAListedPort) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  auto typed = typed_port(pty.path, {}, nullptr);
  ASSERT_TRUE(typed);
  present.insert(present.begin(), *typed);
  CommandReply chosen = call("serial_request_port", Json::object());
  ASSERT_TRUE(chosen.ok);
  const int id = chosen.value["port"]["id"].get<int>();
  present.clear();  // not listed: its presence is its device at its path
  ASSERT_TRUE(call("serial_open", Json{{"id", id}, {"baudRate", 4800}}).ok);
  pty.write("$GPRMC,typed\r\n");
  CommandReply r = call("serial_read", Json{{"id", id}});
  ASSERT_TRUE(r.value.contains("data")) << r.value;
  EXPECT_EQ(base64_decode(r.value["data"].get<std::string>()), "$GPRMC,typed\r\n");
  ASSERT_TRUE(call("serial_close", Json{{"id", id}}).ok);
  pty.unplug();
  EXPECT_EQ(call("serial_open", Json{{"id", id}, {"baudRate", 4800}}).value,
            failure("NetworkError", "The device has been lost."));
}

}  // namespace
}  // namespace velmora::serial
