// The serial port layer as a component of the command bridge: its page script
// gives the page navigator.serial, its commands reach SerialService.
#include <memory>
#include <optional>
#include <string>

#include "core/embedded_scripts.hpp"
#include "linux/serial/component.hpp"
#include "linux/serial/chooser.hpp"
#include "linux/serial/file_dialogs.hpp"
#include "linux/serial/named_ports.hpp"
#include "linux/serial/recent_devices.hpp"
#include "linux/serial/port_monitor.hpp"
#include "linux/serial/service.hpp"

namespace velmora::serial {

Component make_serial_ports(const gtk::HostServices& services, std::optional<std::string> profile) {
  // Lives as long as the process: the service and the chooser hold its
  // subscriptions only while a port is granted or the chooser is open.
  static PortMonitor* const monitor = new PortMonitor;
  ServiceHooks hooks;
  hooks.list_ports = [] { return enumerate_ports(); };
  hooks.watch_ports = monitor->watcher();
  // Typed device paths are remembered in the profile folder, beside the web
  // view's own data.
  std::optional<std::string> recent_file;
  if (profile) recent_file = *profile + "/" + kRecentDevicesFile;
  hooks.choose = [main_window = services.main_window, recent_file](
                     std::function<std::vector<PortInfo>()> list,
                     std::function<void(std::optional<PortInfo>)> done) -> std::function<void()> {
    ChooserExtras extras;
    extras.recording = [](const std::string& path, std::string* error) { return recording_port(path, error); };
    extras.device = [recent_file](const std::string& path, std::string* error) {
      auto port = typed_port(path, enumerate_ports(), error);
      if (port && recent_file && !remember_device(*recent_file, path))
        g_message("could not remember %s in %s", path.c_str(), recent_file->c_str());
      return port;
    };
    if (recent_file) extras.recent_devices = load_recent_devices(*recent_file);
    auto dialog = std::make_shared<GtkWidget*>(nullptr);
    *dialog = show_chooser(main_window ? main_window() : nullptr, std::move(list),
                           [dialog, done = std::move(done)](std::optional<PortInfo> choice) {
                             *dialog = nullptr;
                             done(std::move(choice));
                           },
                           monitor->watcher(), std::move(extras));
    return [dialog] {
      if (*dialog) close_chooser(*dialog);
    };
  };
  hooks.emit = services.emit_to_page;
  hooks.save_as = [main_window = services.main_window](const std::string& name,
                                                       std::function<void(std::optional<std::string>)> done) {
    return show_save_dialog(main_window ? main_window() : nullptr, name, std::move(done));
  };
  hooks.save_report_as = [main_window = services.main_window](const std::string& name,
                                                              std::function<void(std::optional<std::string>)> done) {
    return show_save_dialog(main_window ? main_window() : nullptr, name, std::move(done), kSaveReportTitle);
  };
  hooks.open_as = [main_window = services.main_window](std::function<void(std::optional<std::string>)> done) {
    return show_open_dialog(main_window ? main_window() : nullptr, std::move(done), kAnalyseRecordingTitle);
  };
  auto service = std::make_shared<SerialService>(std::move(hooks));

  Component c;
  c.name = "serial";
  c.page_script = std::string(embedded_script("serial.js"));
  c.commands = service_commands();
  // It stands in for the engine's own serial interface: no grant of its own,
  // the dispatcher still refuses requests from other origins.
  c.needs_grant = false;
  c.handle = [service](const CommandRequest& request, Responder respond) {
    service->handle(request, std::move(respond));
  };
  c.on_document_gone = [service] { service->document_gone(); };
  return c;
}

}  // namespace velmora::serial
