// The serial commands as the page's script sends them, over pseudo-terminals
// and the GLib main loop, with a stand-in chooser.
#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <optional>
#include <thread>

#include "linux/serial/port_session.hpp"
#include "linux/serial/service.hpp"
#include "serial_test_util.hpp"
#include "tests/support/deep_json.hpp"

namespace velmora::serial {
namespace {

using testing::base64_decode;
using testing::Pty;

struct Reply {
  std::optional<CommandReply> value;
};

class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest() {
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
    service = std::make_unique<SerialService>(std::move(hooks));
  }

  std::shared_ptr<Reply> send(const std::string& name, Json args) {
    auto reply = std::make_shared<Reply>();
    CommandRequest request{name, std::move(args), "velmora://asset.localhost", "main"};
    service->handle(request, [reply](CommandReply r) { reply->value = std::move(r); });
    return reply;
  }

  // Runs the main loop until the reply has come (or a generous limit).
  static void wait_for(const std::shared_ptr<Reply>& reply) {
    for (int i = 0; i < 5000 && !reply->value; ++i) {
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  CommandReply call(const std::string& name, Json args) {
    auto reply = send(name, std::move(args));
    wait_for(reply);
    EXPECT_TRUE(reply->value.has_value()) << name << " got no reply";
    return reply->value.value_or(CommandReply::failure("no reply"));
  }

  int choose(const Pty& pty) {
    PortInfo info;
    info.path = pty.path;
    info.kind = PortKind::simulated;
    info.name = "Simulated receiver";
    present = {info};
    CommandReply r = call("serial_request_port", Json::object());
    EXPECT_TRUE(r.ok) << r.value;
    return r.value["port"]["id"].get<int>();
  }

  std::vector<PortInfo> present;
  std::vector<PortInfo> chooser_list;
  bool choose_first = true;
  std::vector<Json> events;
  std::unique_ptr<SerialService> service;
};

TEST(Base64, EncodesEveryTailLength) {
  struct Row {
    std::string in, out;
  } rows[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\xFF\x00\xFE\r\n", 5), "/wD+DQo="}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.out);
    EXPECT_EQ(base64_encode(reinterpret_cast<const std::uint8_t*>(row.in.data()), row.in.size()), row.out);
  }
}

TEST_F(ServiceTest, ChooserDismissedRejectsWithNotFound) {
  choose_first = false;
  CommandReply r = call("serial_request_port", Json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "NotFoundError: No port selected by the user.");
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
    EXPECT_EQ(r.value, "NotFoundError: No port selected by the user.");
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
    const char* failure;
  } rows[] = {
      {"rate zero", Json{{"id", id}, {"baudRate", 0}}, "TypeError: Requested baud rate must be greater than zero."},
      {"data bits", Json{{"id", id}, {"baudRate", 9600}, {"dataBits", 6}},
       "TypeError: Requested number of data bits must be 7 or 8."},
      {"stop bits", Json{{"id", id}, {"baudRate", 9600}, {"stopBits", 3}},
       "TypeError: Requested number of stop bits must be 1 or 2."},
      {"parity not text", Json{{"id", id}, {"baudRate", 9600}, {"parity", 5}},
       "TypeError: The provided value '' is not a valid enum value of type ParityType."},
      {"rate not a number", Json{{"id", id}, {"baudRate", "fast"}}, "TypeError: Requested baud rate must be greater than zero."},
      {"unknown port", Json{{"id", 999}, {"baudRate", 9600}}, "NotFoundError: The port is not known to this page."},
      {"no id", Json{{"baudRate", 9600}}, "NotFoundError: The port is not known to this page."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CommandReply r = call("serial_open", row.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, row.failure);
  }

  // Another program holds it: "NetworkError".
  OpenError error;
  Device other = Device::open(pty.path, LineSettings{9600}, &error);
  ASSERT_TRUE(other.is_open());
  CommandReply held = call("serial_open", Json{{"id", id}, {"baudRate", 9600}});
  EXPECT_FALSE(held.ok);
  EXPECT_EQ(held.value, "NetworkError: Failed to open serial port.");
  other.close();

  ASSERT_TRUE(call("serial_open", Json{{"id", id}, {"baudRate", 9600}}).ok);
  CommandReply twice = call("serial_open", Json{{"id", id}, {"baudRate", 9600}});
  EXPECT_FALSE(twice.ok);
  EXPECT_EQ(twice.value, "InvalidStateError: The port is already open.");
}

TEST_F(ServiceTest, SignalsOnPseudoTerminalFailAsTheEngineReportsIt) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  int id = choose(pty);
  CommandReply closed = call("serial_set_signals", Json{{"id", id}, {"dataTerminalReady", false}});
  EXPECT_EQ(closed.value, "InvalidStateError: The port is closed.");
  ASSERT_TRUE(call("serial_open", Json{{"id", id}, {"baudRate", 9600}}).ok);
  CommandReply r =
      call("serial_set_signals", Json{{"id", id}, {"dataTerminalReady", false}, {"requestToSend", false}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "NetworkError: Failed to set control signals.");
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
            "NetworkError: Failed to set control signals.");

  for (int i = 0; i < 50 && events.empty(); ++i) g_main_context_iteration(nullptr, FALSE);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["event"], kPortEvent);
  EXPECT_EQ(events.back()["payload"], (Json{{"id", id}, {"connected", false}}));

  // Closing the lost port succeeds, and a second close is refused.
  EXPECT_TRUE(call("serial_close", Json{{"id", id}}).ok);
  EXPECT_EQ(call("serial_close", Json{{"id", id}}).value, "InvalidStateError: The port is already closed.");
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

  OpenError error;
  Device probe = Device::open(pty.path, LineSettings{9600}, &error);
  EXPECT_TRUE(probe.is_open()) << "closed port still held: " << error.detail;
  probe.close();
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
    OpenError error;
    Device probe = Device::open(p->path, LineSettings{9600}, &error);
    EXPECT_TRUE(probe.is_open()) << error.detail;
  }
  // The grant outlives the page: the reloaded page opens the same port again.
  EXPECT_TRUE(call("serial_open", Json{{"id", ia}, {"baudRate", 9600}}).ok);
}

}  // namespace
}  // namespace velmora::serial
