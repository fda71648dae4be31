// The serial port layer as a component of the command bridge: its page script
// gives the page navigator.serial, its commands reach SerialService.
#include <memory>
#include <optional>
#include <string>

#include "core/embedded_scripts.hpp"
#include "linux/components.hpp"
#include "linux/host_services.hpp"
#include "linux/serial/chooser.hpp"
#include "linux/serial/file_dialogs.hpp"
#include "linux/serial/named_ports.hpp"
#include "linux/serial/recent_devices.hpp"
#include "linux/serial/port_monitor.hpp"
#include "linux/serial/service.hpp"

namespace velmora::gtk {

Component make_serial_ports(std::optional<std::string> profile) {
  // Lives as long as the process: the service and the chooser hold its
  // subscriptions only while a port is granted or the chooser is open.
  static serial::PortMonitor* const monitor = new serial::PortMonitor;
  serial::ServiceHooks hooks;
  hooks.list_ports = [] { return serial::enumerate_ports(); };
  hooks.watch_ports = monitor->watcher();
  // Typed device paths are remembered in the profile folder, beside the web
  // view's own data.
  std::optional<std::string> recent_file;
  if (profile) recent_file = *profile + "/" + serial::kRecentDevicesFile;
  hooks.choose = [recent_file](std::function<std::vector<serial::PortInfo>()> list,
                               std::function<void(std::optional<serial::PortInfo>)> done) -> std::function<void()> {
    serial::ChooserExtras extras;
    extras.recording = [](const std::string& path, std::string* error) {
      return serial::recording_port(path, error);
    };
    extras.device = [recent_file](const std::string& path, std::string* error) {
      auto port = serial::typed_port(path, serial::enumerate_ports(), error);
      if (port && recent_file && !serial::remember_device(*recent_file, path))
        g_message("could not remember %s in %s", path.c_str(), recent_file->c_str());
      return port;
    };
    if (recent_file) extras.recent_devices = serial::load_recent_devices(*recent_file);
    auto dialog = std::make_shared<GtkWidget*>(nullptr);
    *dialog = serial::show_chooser(main_window(), std::move(list),
                                   [dialog, done = std::move(done)](std::optional<serial::PortInfo> choice) {
                                     *dialog = nullptr;
                                     done(std::move(choice));
                                   },
                                   monitor->watcher(), std::move(extras));
    return [dialog] {
      if (*dialog) serial::close_chooser(*dialog);
    };
  };
  hooks.emit = [](std::string_view event, const Json& payload) { emit_to_page(event, payload); };
  hooks.save_as = [](const std::string& name, std::function<void(std::optional<std::string>)> done) {
    return serial::show_save_dialog(main_window(), name, std::move(done));
  };
  auto service = std::make_shared<serial::SerialService>(std::move(hooks));

  Component c;
  c.name = "serial";
  c.page_script = std::string(embedded_script("serial.js"));
  c.commands = serial::service_commands();
  // It stands in for the engine's own serial interface: no grant of its own,
  // the dispatcher still refuses requests from other origins.
  c.needs_grant = false;
  c.handle = [service](const CommandRequest& request, Responder respond) {
    service->handle(request, std::move(respond));
  };
  c.on_document_gone = [service] { service->document_gone(); };
  return c;
}

}  // namespace velmora::gtk
