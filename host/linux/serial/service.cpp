/*
 * Answers a page's serial port and recording commands by name, either at once or later from a
 * dialog, a session or a worker thread. A port the user chooses gets an id in ports_, and later
 * commands find it by that id. Opening checks that the device is still the granted one and that no
 * other program holds it, then starts a session whose received bytes also go to log_. Presence
 * checks keep each port's connected flag current and emit an event when it changes. Callbacks that
 * may outlive the service test a weak pointer to alive_ before they touch its members.
 */
#include "linux/serial/service.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <set>
#include <thread>
#include <utility>

#include "core/base64.hpp"
#include "linux/serial/named_ports.hpp"
#include "linux/serial/port_holders.hpp"

namespace velmora::serial {
namespace {

// Also the answer when a chooser is already open or none can be shown, so the page cannot tell
// these cases from a user who cancelled.
const Error kNoPortSelected{"NotFoundError", "No port selected by the user."};
const Error kOpenFailed{"NetworkError", "Failed to open serial port."};
const Error kAlreadyOpen{"InvalidStateError", "The port is already open."};
const Error kAlreadyClosed{"InvalidStateError", "The port is already closed."};
const Error kPortClosed{"InvalidStateError", "The port is closed."};
const Error kUnknownPort{"NotFoundError", "The port is not known to this page."};
const Error kSetSignalsFailed{"NetworkError", "Failed to set control signals."};
const Error kGetSignalsFailed{"NetworkError", "Failed to get control signals."};
const Error kDeviceLost{"NetworkError", "The device has been lost."};
const Error kSaveBusy{"InvalidStateError", "A Save Log dialog is already open."};
const Error kSaveUnavailable{"NotSupportedError", "Saving is not available here."};
const Error kOpenBusy{"InvalidStateError", "An open dialog is already open."};
const Error kNoRecording{"InvalidStateError", "No recording is open."};

// Hands a reply made on a worker thread to the main loop. An idle source, not
// g_main_context_invoke: that would answer on the worker itself whenever the
// main context is free between two iterations.
void respond_on_main(Responder respond, CommandReply reply) {
  // Owned by the idle source: the destroy function passed below deletes it once the callback has
  // run, and also if the source is removed before it runs.
  struct Hand {
    Responder respond;
    CommandReply reply;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* hand = static_cast<Hand*>(data);
        hand->respond(std::move(hand->reply));
        return G_SOURCE_REMOVE;
      },
      new Hand{std::move(respond), std::move(reply)}, [](gpointer data) { delete static_cast<Hand*>(data); });
}

// The same device, not merely the same path: another adapter that took the
// name, or another terminal at a reused pseudo-terminal path, is not it.
bool same_device(const PortInfo& a, const PortInfo& b) {
  return a.path == b.path && a.kind == b.kind && a.usb_vendor_id == b.usb_vendor_id &&
         a.usb_product_id == b.usb_product_id && a.serial_number == b.serial_number &&
         a.device_number == b.device_number && a.record_pid == b.record_pid && a.inode == b.inode;
}

// The simulated receiver's writer holds its terminal by design: not a holder.
std::set<long> own_writer(const PortInfo& port) {
  if (port.kind == PortKind::simulated && port.record_pid > 0) return {port.record_pid};
  return {};
}

// The failure of an open refused because another program has the port, with
// whoever can be seen holding it (logged too).
CommandReply refused_as_held(const ClaimRoots& roots, const PortInfo& port, const std::vector<PortHolder>& holders) {
  std::string who;
  for (const auto& h : holders)
    who += (who.empty() ? "" : ", ") + h.program + " (pid " + std::to_string(h.pid) + ", " + h.via + ")";
  // Holders are joined with commas. When none can be seen, the reply carries the result of
  // running_suspects instead; with a known holder that list stays empty.
  g_message("%s is in use: %s", port.path.c_str(), who.empty() ? "by a process not visible to us" : who.c_str());
  return {false, held_failure(port.path, holders, holders.empty() ? running_suspects(roots.proc)
                                                                  : std::vector<RunningProgram>{})};
}

// One filter of serial_request_port, read out of its arguments so that the
// chooser keeps two numbers and never a copy of what the page sent.
struct PortFilter {
  std::optional<std::uint16_t> vendor;   // nothing: the filter matches no port
  bool any_product = true;
  std::optional<std::uint16_t> product;  // when not any_product; nothing matches no port
};

// A USB vendor or product number as the page sent it.
std::optional<std::uint16_t> usb_id(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  // The range test comes first because converting an out-of-range double to a 16-bit integer is
  // undefined. The last comparison refuses fractions: 1027.5 casts to 1027 and differs, while
  // 1027.0 passes.
  if (number < 0 || number > 0xFFFF || number != static_cast<std::uint16_t>(number)) return std::nullopt;
  return static_cast<std::uint16_t>(number);
}

// No filters (none sent, or not an array) show every port. A filter that is not
// an object or names no vendor matches nothing.
std::vector<PortFilter> read_filters(const Json& args) {
  std::vector<PortFilter> filters;
  const auto list = args.is_object() ? args.find("filters") : args.end();
  if (list == args.end() || !list->is_array()) return filters;
  for (const Json& f : *list) {
    // Starts without a vendor, which matches nothing. A malformed entry is still added in that
    // state, since leaving it out could empty the list, and an empty list shows every port.
    PortFilter filter;
    if (f.is_object()) {
      if (auto vendor = f.find("usbVendorId"); vendor != f.end()) filter.vendor = usb_id(*vendor);
      if (auto product = f.find("usbProductId"); product != f.end()) {
        filter.any_product = false;
        filter.product = usb_id(*product);
      }
    }
    filters.push_back(filter);
  }
  return filters;
}

// One matching filter is enough, but within a filter both vendor and product must fit. A port
// without a USB vendor number is therefore hidden as soon as there is a filter.
bool matches_filters(const PortInfo& port, const std::vector<PortFilter>& filters) {
  if (filters.empty()) return true;
  for (const PortFilter& f : filters) {
    // An empty filter vendor must be ruled out before the comparison: two empty optionals compare
    // equal, so a port without a vendor number would otherwise match an invalid filter. The
    // product test below does the same.
    if (!f.vendor || port.usb_vendor_id != f.vendor) continue;
    if (!f.any_product && (!f.product || port.usb_product_id != f.product)) continue;
    return true;
  }
  return false;
}

// Reads an optional integer member; false when present but not an integer in range.
bool int_member(const Json& args, const char* key, std::int64_t fallback, std::int64_t* out) {
  // contains() is also false when args is not an object, so such arguments yield the fallback. A
  // null member counts as absent too.
  if (!args.contains(key) || args[key].is_null()) {
    *out = fallback;
    return true;
  }
  // A number written with a fraction, such as 8.0, is held as floating point and is refused here,
  // unlike in usb_id.
  if (!args[key].is_number_integer() && !args[key].is_number_unsigned()) return false;
  *out = args[key].get<std::int64_t>();
  return true;
}

// An optional text member; a member of another type reads as "" (no valid value).
std::string text_member(const Json& args, const char* key, const char* fallback) {
  if (!args.contains(key) || args[key].is_null()) return fallback;
  return args[key].is_string() ? args[key].get<std::string>() : std::string();
}

// The bytes of a write as the page sent them: base64 text, at most
// PortSession::kMaxWrite bytes (the length is checked before decoding).
Result<std::string> write_data(const Json& args) {
  const Error not_base64{"TypeError", "The data to write is not base64 text."};
  const auto data = args.find("data");
  if (data == args.end() || !data->is_string()) return not_base64;
  const std::string& text = data->get_ref<const std::string&>();
  // Base64 turns each started group of three bytes into four characters, so the limit is rounded
  // up: for 10 bytes it would be (10 + 2) / 3 * 4 = 16 characters.
  if (text.size() > (PortSession::kMaxWrite + 2) / 3 * 4) return kWriteTooLarge;
  if (text.size() % 4 != 0) return not_base64;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // An equals sign may stand only last, or second to last with another after it. "AB==" passes;
    // "A=B=" fails at index 1, and "AB=C" fails at index 2 because a letter follows. GLib's
    // decoder skips characters it does not know, so this loop has to refuse them.
    const bool padding = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
    if (!g_ascii_isalnum(c) && c != '+' && c != '/' && !padding) return not_base64;
  }
  gsize size = 0;
  guchar* bytes = g_base64_decode(text.c_str(), &size);
  // The size is passed along because decoded data may contain zero bytes, which would end a plain
  // C string early.
  std::string out(reinterpret_cast<const char*>(bytes), size);
  g_free(bytes);
  return out;
}

// Empty when the member is absent or not a boolean, so a value of 1 counts as not given rather
// than as true.
std::optional<bool> bool_member(const Json& args, const char* key) {
  if (!args.contains(key) || !args[key].is_boolean()) return std::nullopt;
  return args[key].get<bool>();
}

}  // namespace

// Only a denied permission gets its own text, because the user can act on it; other failures share
// the general message.
Error open_failure(const OpenError& error, const std::string& path) {
  if (error.kind == OpenFailure::permission_denied) {
    return {"SecurityError", "Permission to open " + path +
                                 " was denied by the system. Add your user to the 'dialout' group "
                                 "(sudo usermod -aG dialout $USER), then log out and back in."};
  }
  return kOpenFailed;
}

// log_ reads its limit from hooks_, since the parameter has been moved from by then. This needs
// hooks_ to be declared before log_ in the class.
SerialService::SerialService(ServiceHooks hooks) : hooks_(std::move(hooks)), log_(hooks_.log_limit) {}

SerialService::~SerialService() {
  // Goes first, so that a dialog answering while it is dismissed below finds the pointer expired
  // and replies without touching members.
  alive_.reset();
  port_watch_.reset();
  presence_idle_.remove();
  if (dismiss_chooser_) dismiss_chooser_();
  if (dismiss_save_) dismiss_save_();
}

// The USB numbers are left out when unknown, so the page sees missing members rather than nulls.
Json SerialService::descriptor(int id, const Granted& g) const {
  Json d{{"id", id}, {"connected", g.connected}};
  if (g.info.usb_vendor_id) d["usbVendorId"] = *g.info.usb_vendor_id;
  if (g.info.usb_product_id) d["usbProductId"] = *g.info.usb_product_id;
  return d;
}

// Choosing a device that was granted before returns its existing id, so the page's earlier handle
// and an open session stay valid. A new device gets the next number.
int SerialService::grant(const PortInfo& info) {
  for (auto& [id, g] : ports_) {
    if (same_device(g.info, info)) {
      g.connected = true;
      return id;
    }
  }
  int id = next_id_++;
  ports_[id] = Granted{info, true, nullptr};
  // Must follow the insertion, because update_watch does nothing while ports_ is empty.
  update_watch();
  return id;
}

// Null when the id is missing, not an integer or not in ports_. Callers turn that into
// kUnknownPort; id_out is written only on success.
SerialService::Granted* SerialService::find(const Json& args, int* id_out) {
  if (!args.is_object() || !args.contains("id") || !args["id"].is_number_integer()) return nullptr;
  int id = args["id"].get<int>();
  auto it = ports_.find(id);
  if (it == ports_.end()) return nullptr;
  if (id_out) *id_out = id;
  return &it->second;
}

// The watch starts with the first granted port and is then kept; further calls return early
// because port_watch_ is set.
void SerialService::update_watch() {
  if (ports_.empty() || port_watch_ || !hooks_.watch_ports) return;
  std::weak_ptr<bool> alive = alive_;
  port_watch_ = hooks_.watch_ports([this, alive] {
    if (!alive.expired()) check_presence();
  });
}

// Requests made before the idle callback runs collapse into one check. Running it from the main
// loop also keeps the check out of the session callback that may have asked for it.
void SerialService::schedule_presence_check() {
  if (presence_idle_) return;
  presence_idle_ = gtk::SourceId(g_idle_add(
      [](gpointer self) -> gboolean {
        auto* service = static_cast<SerialService*>(self);
        // Returning G_SOURCE_REMOVE already ends the source, so the stored id has to be given up
        // and not removed a second time. Doing it before the check lets a request made during the
        // check schedule a new one.
        service->presence_idle_.release();
        service->check_presence();
        return G_SOURCE_REMOVE;
      },
      this));
}

// Takes one listing and compares every granted port against it. Only a change is emitted, so
// repeated calls with nothing new stay silent.
void SerialService::check_presence() {
  if (ports_.empty() || !hooks_.list_ports) return;
  const auto listed = hooks_.list_ports();
  for (auto& [id, g] : ports_) {
    bool now = present(g.info, listed);
    // A port whose device was lost stays disconnected until the page closes it.
    if (g.session && g.session->lost()) now = false;
    if (now == g.connected) continue;
    // Stored before the event goes out, so a handler that asks for the ports sees the new state.
    g.connected = now;
    if (hooks_.emit) hooks_.emit(kPortEvent, Json{{"id", id}, {"connected", now}});
  }
}

// Recordings and ports of kind other are asked about one by one and the listing is ignored for
// them; the remaining kinds must appear in it as the same device, not just under the same path.
bool SerialService::present(const PortInfo& info, const std::vector<PortInfo>& listed) const {
  if (info.kind == PortKind::recording || info.kind == PortKind::other)
    return hooks_.named_present ? hooks_.named_present(info) : named_port_present(info);
  for (const auto& p : listed)
    if (same_device(p, info)) return true;
  return false;
}

void SerialService::handle(const CommandRequest& request, Responder respond) {
  // Static because args is a reference: it must have something lasting to refer to when the
  // request carries no JSON.
  static const Json kEmpty = Json::object();
  const Json& args = std::holds_alternative<Json>(request.args) ? std::get<Json>(request.args) : kEmpty;
  const std::string& name = request.name;

  if (name == "serial_request_port") return request_port(args, std::move(respond));
  if (name == "serial_get_ports") {
    Json list = Json::array();
    for (const auto& [id, g] : ports_)
      if (g.connected) list.push_back(descriptor(id, g));
    return respond(CommandReply::success(Json{{"ports", list}}));
  }
  if (name == "serial_open") return open(args, std::move(respond));
  if (name == "save_log") return save_log(std::move(respond));
  if (name == "save_site_report") return save_site_report(args, std::move(respond));
  if (name == "open_recording") return open_recording_file(std::move(respond));
  if (name == "read_recording") return read_recording_part(args, std::move(respond));

  // The commands below act on a granted port, while those above need no id or look it up
  // themselves. An unknown command name with no valid id is therefore answered with kUnknownPort,
  // and reaches the last line only with a valid one.
  Granted* g = find(args);
  if (!g) return respond(CommandReply::failure(kUnknownPort));

  if (name == "serial_read") {
    // A closed port ends the stream as done instead of failing, the same result a waiting read
    // gets when the port is closed under it.
    if (!g->session) return respond(CommandReply::success(Json{{"done", true}}));
    return g->session->read(std::move(respond));
  }
  if (name == "serial_cancel_read") {
    if (g->session) g->session->cancel_read();
    return respond(CommandReply::success(Json::object()));
  }
  if (name == "serial_set_signals") {
    if (!g->session) return respond(CommandReply::failure(kPortClosed));
    OutputSignals s;
    s.data_terminal_ready = bool_member(args, "dataTerminalReady");
    s.request_to_send = bool_member(args, "requestToSend");
    s.brk = bool_member(args, "break");
    // Members that are not booleans were read as absent, so a request holding only such members
    // fails here as well.
    if (!s.data_terminal_ready && !s.request_to_send && !s.brk)
      return respond(CommandReply::failure(
          {"TypeError", "Signals dictionary must contain at least one member."}));
    if (!g->session->set_signals(s)) return respond(CommandReply::failure(kSetSignalsFailed));
    return respond(CommandReply::success(Json::object()));
  }
  if (name == "serial_get_signals") {
    if (!g->session) return respond(CommandReply::failure(kPortClosed));
    auto in = g->session->get_signals();
    if (!in) return respond(CommandReply::failure(kGetSignalsFailed));
    return respond(CommandReply::success(Json{{"dataCarrierDetect", in->data_carrier_detect},
                                              {"clearToSend", in->clear_to_send},
                                              {"ringIndicator", in->ring_indicator},
                                              {"dataSetReady", in->data_set_ready}}));
  }
  if (name == "serial_write") {
    if (!g->session) return respond(CommandReply::failure(kPortClosed));
    auto bytes = write_data(args);
    if (!bytes) return respond(CommandReply::failure(bytes.error()));
    return g->session->write(std::move(*bytes), std::move(respond));
  }
  if (name == "serial_abort_write") {
    // Like cancelling a read, this succeeds on a closed port, where there is nothing to abort;
    // closing twice is an error.
    if (g->session) g->session->abort_writes();
    return respond(CommandReply::success(Json::object()));
  }
  if (name == "serial_close") {
    if (!g->session) return respond(CommandReply::failure(kAlreadyClosed));
    g->session.reset();  // closes the device; a waiting read ends as done
    // With the session gone, lost() no longer holds the port as disconnected, so a device that has
    // been plugged in again can be reported as connected.
    schedule_presence_check();
    return respond(CommandReply::success(Json::object()));
  }
  respond(CommandReply::failure({"NotFoundError", "Command " + name + " not found"}));
}

void SerialService::request_port(const Json& args, Responder respond) {
  if (chooser_open_ || !hooks_.choose) return respond(CommandReply::failure(kNoPortSelected));
  // Passed as a function rather than a finished list, so the ports are read when the chooser asks
  // for them. The filters are parsed once and kept with it.
  auto list = [this, filters = read_filters(args)]() {
    std::vector<PortInfo> shown;
    if (!hooks_.list_ports) return shown;
    for (auto& p : hooks_.list_ports())
      if (matches_filters(p, filters)) shown.push_back(std::move(p));
    return shown;
  };
  // Set before the call because the chooser may answer inside it. The callback then clears the
  // flag, and the check after the call drops the dismiss function just returned, which would
  // belong to a finished dialog.
  chooser_open_ = true;
  std::weak_ptr<bool> alive = alive_;
  dismiss_chooser_ = hooks_.choose(list, [this, alive, respond](std::optional<PortInfo> choice) {
    if (alive.expired()) return respond(CommandReply::failure(kNoPortSelected));
    chooser_open_ = false;
    dismiss_chooser_ = nullptr;
    if (!choice) return respond(CommandReply::failure(kNoPortSelected));
    int id = grant(*choice);
    respond(CommandReply::success(Json{{"port", descriptor(id, ports_[id])}}));
  });
  if (!chooser_open_) dismiss_chooser_ = nullptr;  // the chooser answered at once
}

// Goes from cheap to costly: arguments first, then presence, then the lock and other holders, and
// only then the device. A refused request leaves the session unset, so the page can try again.
void SerialService::open(const Json& args, Responder respond) {
  int id = 0;
  Granted* g = find(args, &id);
  if (!g) return respond(CommandReply::failure(kUnknownPort));
  if (g->session) return respond(CommandReply::failure(kAlreadyOpen));

  std::int64_t baud = 0, data_bits = 8, stop_bits = 1;
  // The fallback of 0 makes a missing baud rate fail the same test as a bad one. The upper bound
  // keeps the cast to 32 bits below from losing digits.
  if (!int_member(args, "baudRate", 0, &baud) || baud <= 0 || baud > UINT32_MAX)
    return respond(CommandReply::failure({"TypeError", "Requested baud rate must be greater than zero."}));
  if (!int_member(args, "dataBits", 8, &data_bits) || (data_bits != 7 && data_bits != 8))
    return respond(CommandReply::failure({"TypeError", "Requested number of data bits must be 7 or 8."}));
  if (!int_member(args, "stopBits", 1, &stop_bits) || (stop_bits != 1 && stop_bits != 2))
    return respond(CommandReply::failure({"TypeError", "Requested number of stop bits must be 1 or 2."}));
  LineSettings settings;
  settings.baud_rate = static_cast<std::uint32_t>(baud);
  settings.data_bits = static_cast<int>(data_bits);
  settings.stop_bits = static_cast<int>(stop_bits);
  // A value of the wrong type comes back as an empty string, matches none of the names and ends in
  // the TypeError, whereas a missing one means "none".
  std::string parity = text_member(args, "parity", "none");
  if (parity == "even") settings.parity = Parity::even;
  else if (parity == "odd") settings.parity = Parity::odd;
  else if (parity != "none")
    return respond(CommandReply::failure(
        {"TypeError", "The provided value '" + parity + "' is not a valid enum value of type ParityType."}));
  std::string flow = text_member(args, "flowControl", "none");
  if (flow != "none" && flow != "hardware")
    return respond(CommandReply::failure(
        {"TypeError", "The provided value '" + flow + "' is not a valid enum value of type FlowControlType."}));
  settings.hardware_flow_control = flow == "hardware";
  // The page's own reopen at another baud rate (a receiver moved to a new
  // rate) goes on with what Save Log has kept; any other open starts afresh.
  const bool keep_log = bool_member(args, "keepLog").value_or(false);

  // A grant is for the device it was given for. Another device that has
  // taken its path since (a new terminal at a reused pseudo-terminal path,
  // another adapter named ttyUSB0 now) is not opened.
  if (!present(g->info, hooks_.list_ports ? hooks_.list_ports() : std::vector<PortInfo>{})) {
    // Lets the page learn of the loss through the port event as well, after this reply.
    schedule_presence_check();
    return respond(CommandReply::failure(kDeviceLost));
  }

  // A recording is read at the line rate of the chosen baud rate (ten bits a
  // byte); it has no lock and nobody else to share it with.
  if (g->info.kind == PortKind::recording) {
    auto recording = open_recording(g->info);
    if (!recording) {
      g_message("%s", recording.error().detail.c_str());
      // The file can vanish between the presence test and this open, so a missing one counts as a
      // lost device and not as a failed open.
      if (recording.error().kind == OpenFailure::not_found) {
        schedule_presence_check();
        return respond(CommandReply::failure(kDeviceLost));
      }
      return respond(CommandReply::failure(kOpenFailed));
    }
    // At 9600 baud this gives 960 bytes a second. The empty lock stands for none taken.
    start_session(g, std::move(*recording), PortLock{}, static_cast<double>(settings.baud_rate) / 10.0, keep_log);
    return respond(CommandReply::success(Json::object()));
  }

  // Another program has the port: a live lock file, or another process
  // holding the device open without one.
  PortLock lock;
  // The holders are looked up even when the lock was refused, so that the reply can name them.
  const bool locked = PortLock::take(hooks_.claim.lock_dir, g->info.path, &lock);
  auto holders = port_holders(hooks_.claim, g->info.path, own_writer(g->info));
  if (!locked || !holders.empty()) return respond(refused_as_held(hooks_.claim, g->info, holders));

  auto device = Device::open(g->info.path, settings);
  // Another program can take the port between the search above and this open, so the holders are
  // looked up afresh for the message.
  if (!device && device.error().kind == OpenFailure::busy)
    return respond(
        refused_as_held(hooks_.claim, g->info, port_holders(hooks_.claim, g->info.path, own_writer(g->info))));
  if (!device) return respond(CommandReply::failure(open_failure(device.error(), g->info.path)));
  struct stat st {};
  // Checks the descriptor actually opened, not the path, since the path may have come to name
  // another device after the presence test. fstat runs first, so st is read only once it is
  // filled.
  if (g->info.device_number &&
      (fstat(device->fd(), &st) != 0 || static_cast<std::uint64_t>(st.st_rdev) != *g->info.device_number)) {
    schedule_presence_check();
    return respond(CommandReply::failure(kDeviceLost));
  }

  // The lock moves into the session along with the device, so both are held for as long as the
  // port is open. A pace of 0 means none is set.
  start_session(g, std::move(*device), std::move(lock), 0, keep_log);
  respond(CommandReply::success(Json::object()));
}

void SerialService::start_session(Granted* g, Device device, PortLock lock, double paced_bytes_per_second, bool keep_log) {
  std::weak_ptr<bool> alive = alive_;
  g->session = std::make_unique<PortSession>(
      std::move(device),
      [this, alive]() {
        if (!alive.expired()) schedule_presence_check();
      },
      std::move(lock));
  // Save Log keeps what this open receives; a later open starts afresh
  // unless it asks to keep it.
  if (!keep_log) log_.clear();
  // Only the newest session feeds the log. If port A opens as generation 1 and port B then as
  // generation 2, the tap of A no longer matches and its bytes are left out.
  const unsigned generation = ++log_generation_;
  g->session->set_tap([this, alive, generation](const std::uint8_t* data, std::size_t size) {
    if (alive.expired() || generation != log_generation_) return;
    // Compared before and after the append, so the event is sent only by the append that first
    // makes the log drop bytes, not by each one after it.
    const bool trimmed = log_.dropped() > 0;
    log_.append(data, size);
    if (!trimmed && log_.dropped() > 0 && hooks_.emit)
      hooks_.emit(kLogTrimmedEvent, Json{{"limit", log_.limit()}});
  });
  if (paced_bytes_per_second > 0) g->session->pace(paced_bytes_per_second);
  g->connected = true;
}

void SerialService::save_log(Responder respond) {
  if (!hooks_.save_as) return respond(CommandReply::failure(kSaveUnavailable));
  // A set dismiss_save_ doubles as the mark of an open dialog. Both save commands use it, so only
  // one of their dialogs can be open at a time.
  if (dismiss_save_) return respond(CommandReply::failure(kSaveBusy));
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  localtime_r(&now, &local);
  std::weak_ptr<bool> alive = alive_;
  // Shared with the callback, which may run before save_as returns. It then tells the code after
  // the call that the dialog is already finished.
  auto answered = std::make_shared<bool>(false);
  auto dismiss = hooks_.save_as(default_log_name(local), [this, alive, respond, answered](std::optional<std::string> path) {
    *answered = true;
    if (!alive.expired()) dismiss_save_ = nullptr;
    if (!path || alive.expired()) return respond(CommandReply::success(Json{{"saved", false}}));
    // What was received up to the moment the user confirmed; the file is
    // written off the main loop, which keeps reading meanwhile.
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(log_.copy());
    // The thread holds the copied bytes, the path and the responder but not the service, so it can
    // finish after the service is gone.
    std::thread([bytes, path = *path, respond] {
      auto written = write_log_file(path, *bytes);
      respond_on_main(respond, written ? CommandReply::success(Json{{"saved", true}, {"path", path}, {"bytes", bytes->size()}})
                                       : CommandReply::failure(written.error()));
    }).detach();
  });
  // Storing it after an immediate answer would leave saving marked busy with no dialog open. An
  // empty function stands in when the hook returns none, so that the busy test still works.
  if (!*answered) dismiss_save_ = dismiss ? std::move(dismiss) : [] {};
}

void SerialService::save_site_report(const Json& args, Responder respond) {
  if (!hooks_.save_as) return respond(CommandReply::failure(kSaveUnavailable));
  if (dismiss_save_) return respond(CommandReply::failure(kSaveBusy));
  // Read before the dialog is shown, so bad arguments fail without asking the user for a place.
  auto request = read_site_report_args(args);
  if (!request) return respond(CommandReply::failure(request.error()));
  // Shared so that copies of the callback and the worker thread use one set of files, which lives
  // until the last of them is done.
  auto files = std::make_shared<std::vector<SiteReportFile>>(std::move(request->files));
  std::weak_ptr<bool> alive = alive_;
  auto answered = std::make_shared<bool>(false);
  const auto& save_as = hooks_.save_report_as ? hooks_.save_report_as : hooks_.save_as;
  auto dismiss = save_as(request->name, [this, alive, respond, answered, files](
                                                                      std::optional<std::string> path) {
    *answered = true;
    if (!alive.expired()) dismiss_save_ = nullptr;
    if (!path || alive.expired()) return respond(CommandReply::success(Json{{"saved", false}}));
    // The chosen path is split into a folder and a stem: /home/me/report.html gives /home/me and
    // report.
    gchar* folder_c = g_path_get_dirname(path->c_str());
    gchar* base_c = g_path_get_basename(path->c_str());
    std::string folder = folder_c;
    std::string stem = base_c;
    g_free(folder_c);
    g_free(base_c);
    // The length must exceed 5, so a file named just .html keeps its name instead of leaving an
    // empty stem.
    if (stem.size() > 5 && stem.compare(stem.size() - 5, 5, ".html") == 0) stem.resize(stem.size() - 5);
    std::thread([files, folder, stem, respond] {
      auto written = write_site_report(folder, stem, *files);
      respond_on_main(respond, written ? CommandReply::success(Json{{"saved", true}, {"folder", folder}, {"files", *written}})
                                       : CommandReply::failure(written.error()));
    }).detach();
  });
  if (!*answered) dismiss_save_ = dismiss ? std::move(dismiss) : [] {};
}

void SerialService::open_recording_file(Responder respond) {
  if (!hooks_.open_as) return respond(CommandReply::failure(kSaveUnavailable));
  if (dismiss_open_) return respond(CommandReply::failure(kOpenBusy));
  // The earlier recording is forgotten as soon as a new dialog is asked for, so cancelling leaves
  // none open.
  recording_.reset();
  std::weak_ptr<bool> alive = alive_;
  auto answered = std::make_shared<bool>(false);
  auto dismiss = hooks_.open_as([this, alive, respond, answered](std::optional<std::string> path) {
    *answered = true;
    if (alive.expired()) return respond(CommandReply::success(Json{{"opened", false}}));
    dismiss_open_ = nullptr;
    if (!path) return respond(CommandReply::success(Json{{"opened", false}}));
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return respond(CommandReply::failure({"NotReadableError", "Could not read " + *path + ": " +
                                                                    std::strerror(errno ? errno : EINVAL)}));
    }
    // Only the path is kept, not a descriptor: each part opens the file anew. The size in the
    // reply is the one at the time of choosing.
    recording_ = *path;
    gchar* base = g_path_get_basename(path->c_str());
    std::string name = base;
    g_free(base);
    respond(CommandReply::success(Json{{"opened", true}, {"name", name}, {"size", static_cast<std::uint64_t>(st.st_size)}}));
  });
  if (!*answered) dismiss_open_ = dismiss ? std::move(dismiss) : [] {};
}

// The page fetches a recording piece by piece and names the offset itself, so no read position is
// kept here and a part can be asked for again until the end is reached.
void SerialService::read_recording_part(const Json& args, Responder respond) {
  if (!args.contains("offset") || !args["offset"].is_number_integer() || args["offset"].get<std::int64_t>() < 0) {
    return respond(CommandReply::failure(
        {"TypeError", "invalid args `offset` for command `read_recording`: expected a whole number of bytes"}));
  }
  if (!recording_) return respond(CommandReply::failure(kNoRecording));
  const auto offset = args["offset"].get<std::int64_t>();
  const int fd = ::open(recording_->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return respond(CommandReply::failure({"NotReadableError", "Could not read " + *recording_ + ": " + std::strerror(errno)}));
  std::vector<std::uint8_t> part(kRecordingPartBytes);
  std::size_t got = 0;
  int error = 0;
  // pread may return fewer bytes than asked, so the loop runs until the part is full, the file
  // ends or an error comes. An interrupted call is repeated.
  while (got < part.size()) {
    const ssize_t n = ::pread(fd, part.data() + got, part.size() - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // Saved at once, because close may change errno before the message is built.
    if (n < 0) error = errno;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (error != 0) return respond(CommandReply::failure({"NotReadableError", "Could not read " + *recording_ + ": " + std::strerror(error)}));
  // A short part marks the end and closes the recording, so a further read gets kNoRecording. A
  // file of exactly two full parts needs a third read, which returns no data. After a read error
  // the recording stays open.
  if (got < part.size()) recording_.reset();
  respond(CommandReply::success(Json{{"data", base64_encode(part.data(), got)}}));
}

// Ends what belonged to the page: dialogs, sessions, the recording and the log. The entries in
// ports_ stay, so the next page can still list the connected ones and open them.
void SerialService::document_gone() {
  if (dismiss_chooser_) {
    // Moved out before the call because the dialog's answer may clear the member, which would
    // destroy the function while it is running. The other two dialogs are handled the same way.
    auto dismiss = std::move(dismiss_chooser_);
    dismiss_chooser_ = nullptr;
    dismiss();
  }
  for (auto& [id, g] : ports_) g.session.reset();
  if (dismiss_save_) {
    auto dismiss = std::move(dismiss_save_);
    dismiss_save_ = nullptr;
    dismiss();
  }
  if (dismiss_open_) {
    auto dismiss = std::move(dismiss_open_);
    dismiss_open_ = nullptr;
    dismiss();
  }
  recording_.reset();
  // The next page starts with nothing received.
  log_.clear();
  // Makes the tap of an earlier session stale, so a late delivery cannot add to the log just
  // cleared.
  ++log_generation_;
}

}  // namespace velmora::serial
