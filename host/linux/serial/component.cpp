// The serial port layer as a component of the command bridge: its page script
// gives the page navigator.serial, its commands reach SerialService.
#include <memory>

#include "core/embedded_scripts.hpp"
#include "linux/serial/component.hpp"
#include "linux/serial/chooser.hpp"
#include "linux/serial/port_monitor.hpp"
#include "linux/serial/service.hpp"

namespace velmora::serial {

Component make_serial_ports(const gtk::HostServices& services) {
  // Lives as long as the process: the service and the chooser hold its
  // subscriptions only while a port is granted or the chooser is open.
  static PortMonitor* const monitor = new PortMonitor;
  ServiceHooks hooks;
  hooks.list_ports = [] { return enumerate_ports(); };
  hooks.watch_ports = monitor->watcher();
  hooks.choose = [main_window = services.main_window](
                     std::function<std::vector<PortInfo>()> list,
                     std::function<void(std::optional<PortInfo>)> done) -> std::function<void()> {
    auto dialog = std::make_shared<GtkWidget*>(nullptr);
    *dialog = show_chooser(main_window ? main_window() : nullptr, std::move(list),
                           [dialog, done = std::move(done)](std::optional<PortInfo> choice) {
                             *dialog = nullptr;
                             done(std::move(choice));
                           },
                           monitor->watcher());
    return [dialog] {
      if (*dialog) close_chooser(*dialog);
    };
  };
  hooks.emit = services.emit_to_page;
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
