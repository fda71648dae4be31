// The native side of the page's navigator.serial: the commands that its page
// script (host/scripts/serial.js) sends over the command bridge. Main thread
// only. The chooser, the port list and the page events are hooks, so the
// whole protocol can be driven without a display.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge.hpp"
#include "core/byte_log.hpp"
#include "core/result.hpp"
#include "core/site_report.hpp"
#include "linux/glib_owned.hpp"
#include "linux/serial/device.hpp"
#include "linux/serial/enumerate.hpp"
#include "linux/serial/port_claim.hpp"
#include "linux/serial/port_monitor.hpp"
#include "linux/serial/port_session.hpp"

namespace velmora::serial {

// Commands, all with a JSON object of arguments:
//   serial_request_port {filters?}      -> {port: descriptor}; the chooser decides
//   serial_get_ports {}                 -> {ports: [descriptor...]} granted and present
//   serial_open {id, baudRate, dataBits, stopBits, parity, flowControl}
//   serial_read {id}                    -> long poll, see PortSession::read
//   serial_cancel_read {id}
//   serial_set_signals {id, dataTerminalReady?, requestToSend?, break?}
//   serial_get_signals {id}             -> {dataCarrierDetect, clearToSend, ringIndicator, dataSetReady}
//   serial_write {id, data: base64}     -> {} once the bytes have left the port,
//                                          see PortSession::write
//   serial_abort_write {id}             -> {}; drops the writes not answered yet
//   serial_close {id}
//   save_log {}                         -> {saved: false} when the dialog was
//                                          cancelled, {saved: true, path, bytes}
//   save_site_report {name, files: [{suffix, text}...]}
//                                       -> {saved: false} when the dialog was
//                                          cancelled, {saved: true, folder, files}
//   open_recording {}                   -> {opened: false}, or {opened: true, name, size}
//   read_recording {offset}             -> {data: base64}, at most
//                                          kRecordingPartBytes from `offset` on
// Save Report asks for the report's name (`name` proposed) and writes each
// file as that name's stem plus the file's suffix, one of
// site_report_suffixes(), into the folder chosen; a name that would leave
// the folder is refused (SecurityError), and a failed write is an
// OperationError naming the file, with the files written before it left in
// place. Analyse Recording picks a file and reads it part by part.
// Save Log writes every byte read from the port opened last, since it was
// opened (at most ByteLog's limit, the newest kept), into the file the user
// picks; a failed write is an OperationError with the system's message. Event "save_log_trimmed"
// {limit} tells the page once per open that the oldest bytes are dropped.
// A descriptor is {id, connected, usbVendorId?, usbProductId?}. Failures are
// {name, message}, which the page script turns into the error the Web Serial
// API would raise; an open refused because another program holds the device
// adds `port` (its path), `holders` and maybe `suspects` (see port_holders.hpp). Event "serial_port_event" {id, connected}
// tells the page that a granted port was plugged in or out.
inline const std::vector<std::string>& service_commands() {
  static const std::vector<std::string> names = {
      "serial_request_port", "serial_get_ports",   "serial_open",
      "serial_read",         "serial_cancel_read", "serial_set_signals",
      "serial_get_signals",  "serial_write",       "serial_abort_write",
      "serial_close",        "save_log",           "save_site_report",
      "open_recording",      "read_recording"};
  return names;
}

inline constexpr const char* kPortEvent = "serial_port_event";
inline constexpr const char* kLogTrimmedEvent = "save_log_trimmed";

struct ServiceHooks {
  std::function<std::vector<PortInfo>()> list_ports;
  // Shows a chooser over `list`; calls `done` once. Returns a function that
  // dismisses the chooser (as cancelled) if it is still open.
  std::function<std::function<void()>(std::function<std::vector<PortInfo>()> list,
                                      std::function<void(std::optional<PortInfo>)> done)>
      choose;
  std::function<void(std::string_view event, const Json& payload)> emit;
  // Hotplug events: while any port is granted, presence is re-checked after
  // each change. Without it, only after the service's own changes.
  WatchPorts watch_ports;
  // Lock files and other processes' open files.
  ClaimRoots claim;
  // Shows a save dialog proposing `name`; calls `done` once with the chosen
  // path or nothing. Returns a function that dismisses it (as cancelled).
  std::function<std::function<void()>(const std::string& name,
                                      std::function<void(std::optional<std::string>)> done)>
      save_as;
  // The same for Save Report (its own title); save_as when not given.
  std::function<std::function<void()>(const std::string& name,
                                      std::function<void(std::optional<std::string>)> done)>
      save_report_as;
  // Shows an open dialog; calls `done` once with the chosen path or nothing.
  // Returns a function that dismisses it (as cancelled).
  std::function<std::function<void()>(std::function<void(std::optional<std::string>)> done)> open_as;
  // Whether a recording's file or a typed device is still where it was
  // chosen (neither is in list_ports). Defaults to named_port_present.
  std::function<bool(const PortInfo&)> named_present;
  // How many of the newest received bytes Save Log keeps.
  std::size_t log_limit = ByteLog::kDefaultLimit;
};

// The failure for a port that could not be opened. A refused permission gets
// its own message naming the device and the fix; everything else is the
// engine's "NetworkError".
Error open_failure(const OpenError& error, const std::string& path);

class SerialService {
 public:
  explicit SerialService(ServiceHooks hooks);
  ~SerialService();

  void handle(const CommandRequest& request, Responder respond);

  // The page went away (reload, navigation): every port it held is closed,
  // waiting reads end, an open chooser is dismissed. Grants stay.
  void document_gone();

  // Re-checks which granted ports are present and tells the page of changes.
  void check_presence();

 private:
  struct Granted {
    PortInfo info;
    bool connected = true;
    std::unique_ptr<PortSession> session;
  };

  Json descriptor(int id, const Granted& g) const;
  int grant(const PortInfo& info);
  Granted* find(const Json& args, int* id_out = nullptr);
  void update_watch();
  void schedule_presence_check();

  void request_port(const Json& args, Responder respond);
  void open(const Json& args, Responder respond);
  bool present(const PortInfo& info, const std::vector<PortInfo>& listed) const;
  void start_session(Granted* g, Device device, PortLock lock, double paced_bytes_per_second, bool keep_log);
  void save_log(Responder respond);
  void save_site_report(const Json& args, Responder respond);
  void open_recording_file(Responder respond);
  void read_recording_part(const Json& args, Responder respond);

  ServiceHooks hooks_;
  std::map<int, Granted> ports_;
  int next_id_ = 1;
  std::function<void()> dismiss_chooser_;
  bool chooser_open_ = false;
  std::shared_ptr<void> port_watch_;
  gtk::SourceId presence_idle_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  ByteLog log_;
  unsigned log_generation_ = 0;  // which open the log belongs to
  std::function<void()> dismiss_save_;
  std::function<void()> dismiss_open_;
  std::optional<std::string> recording_;   // the file Analyse Recording reads
};

// Writes `bytes` to `path` through a temporary file beside it, so a failed
// write leaves any earlier file there as it was. A failure is an
// OperationError with the system's message and the path.
Result<void> write_log_file(const std::string& path, const std::vector<std::uint8_t>& bytes);

inline constexpr std::size_t kRecordingPartBytes = 3u * 1024 * 1024;

// Writes each file as `folder`/`stem``suffix`, in order, never through a
// link and never outside `folder`; returns the names written. A failure
// names the file and why; the files written before it stay.
Result<std::vector<std::string>> write_site_report(const std::string& folder, const std::string& stem,
                                                   const std::vector<SiteReportFile>& files);

}  // namespace velmora::serial
