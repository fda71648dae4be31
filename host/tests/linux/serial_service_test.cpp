// The serial commands as the page's script sends them, over pseudo-terminals
// and the GLib main loop, with a stand-in chooser.
#include <gtest/gtest.h>

#include <glib.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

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

// Another program holding `path` open, with no lock of any kind, until
// destroyed. An empty path: a process that holds nothing.
struct OtherProgram {
  pid_t pid = -1;
  bool opened = false;
  explicit OtherProgram(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid = fork();
    if (pid == 0) {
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

  // A service that has granted nothing yet, with the test's stand-ins.
  std::unique_ptr<SerialService> make_service() {
    ServiceHooks hooks;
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
  std::vector<PortInfo> chooser_list;
  bool choose_first = true;
  std::vector<Json> events;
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
    if (state == "open") ASSERT_TRUE(call("serial_open", Json{{"id", id}, {"baudRate", 9600}}).ok);
    std::optional<Result<Device, OpenError>> other;  // another holder of the device
    if (state == "held") {
      other.emplace(Device::open(pty.path, LineSettings{9600}));
      ASSERT_TRUE(*other);
    }
    // "port" stands for the port's id.
    auto with_id = [id](const Json& value) {
      std::string text = value.dump();
      for (std::size_t at; (at = text.find("\"id\":\"port\"")) != std::string::npos;)
        text.replace(at, 11, "\"id\":" + std::to_string(id));
      return Json::parse(text);
    };
    CommandReply r = call(row["cmd"], with_id(row["args"]));
    EXPECT_EQ(r.ok, row["reply"]["ok"].get<bool>()) << r.value;
    EXPECT_EQ(r.value, with_id(row["reply"]["value"]));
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

  // Another program holds it: "NetworkError".
  auto other = Device::open(pty.path, LineSettings{9600});
  ASSERT_TRUE(other);
  CommandReply held = call("serial_open", Json{{"id", id}, {"baudRate", 9600}});
  EXPECT_FALSE(held.ok);
  EXPECT_EQ(held.value, failure("NetworkError", "Failed to open serial port."));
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
      EXPECT_EQ(r.value, failure("NetworkError", "Failed to open serial port."));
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

}  // namespace
}  // namespace velmora::serial
