// Tells when the set of serial ports may have changed, from events only: udev
// events of the tty subsystem (USB adapters plugged in or out, through GUdev)
// and changes in the simulated receivers' record folder (inotify, through a
// GFileMonitor). It watches only while someone listens, and nothing of it runs
// between events, so an idle program does no periodic work.
//
// Pseudo-terminals have no udev events: a simulated receiver is seen coming and
// going through its record file; an open port sees its hang-up by reading.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace velmora::serial {

// What the service and the chooser are given: calls `changed` after each
// change until the returned handle is dropped.
using WatchPorts = std::function<std::shared_ptr<void>(std::function<void()> changed)>;

class PortMonitor {
 public:
  // `records_folder`: the simulated receivers' folder; empty: the per-user
  // default, made when missing so that it can be watched.
  explicit PortMonitor(std::string records_folder = {});
  ~PortMonitor();
  PortMonitor(const PortMonitor&) = delete;
  PortMonitor& operator=(const PortMonitor&) = delete;

  // `changed` runs on the main loop after a change, until the handle is
  // dropped. The first subscriber starts the watches, the last one stops them.
  std::shared_ptr<void> subscribe(std::function<void()> changed);

  // What an event does: one pass over the listeners on the next main-loop
  // iteration, however many events came in meanwhile.
  void changed();

  bool watching() const;

  WatchPorts watcher();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velmora::serial
