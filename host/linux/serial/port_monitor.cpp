/*
 * Turns udev events for tty devices and changes in the receiver records folder into calls to
 * subscribed listeners. Both event sources end in one scheduling step, which queues a single idle
 * pass over the listeners on the main loop. Subscribing starts the watches, and dropping the last
 * handle stops them. GLib callbacks carry a raw pointer to the shared state, so the watches must
 * be stopped before that state is freed.
 */
#include "linux/serial/port_monitor.hpp"

#include <gio/gio.h>
#include <gudev/gudev.h>

#include <utility>
#include <vector>

#include "linux/glib_owned.hpp"
#include "records/receiver_folder.hpp"

namespace velmora::serial {

using gtk::GObjectRef;
using gtk::SignalConnection;
using gtk::SourceId;
using records::receiver_folder;

struct PortMonitor::State {
  std::string records_folder;
  std::map<unsigned, std::function<void()>> listeners;
  unsigned next_id = 1;
  GObjectRef<GUdevClient> udev;
  GObjectRef<GFileMonitor> records;
  SignalConnection udev_events, record_changes;
  SourceId pending;

  void start();
  void stop();
  void schedule();
  void run_listeners();
};

namespace {

void on_uevent(GUdevClient*, const gchar*, GUdevDevice*, gpointer state) {
  static_cast<PortMonitor::State*>(state)->schedule();
}

void on_record_change(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer state) {
  // Attribute changes (times, modes) say nothing about the records.
  if (event == G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED) return;
  static_cast<PortMonitor::State*>(state)->schedule();
}

}  // namespace

// Runs on every subscription and sets up only what is absent, so a folder that could not be
// watched earlier is tried again with the next subscriber.
void PortMonitor::State::start() {
  if (!udev) {
    static const gchar* const kSubsystems[] = {"tty", nullptr};
    udev = GObjectRef<GUdevClient>::adopt(g_udev_client_new(kSubsystems));
    udev_events = SignalConnection(udev.get(), g_signal_connect(udev.get(), "uevent",
                                                                G_CALLBACK(on_uevent), this));
  }
  if (!records) {
    std::string folder = records_folder;
    if (folder.empty()) folder = receiver_folder(true).value_or("");
    if (!folder.empty()) {
      g_autoptr(GFile) dir = g_file_new_for_path(folder.c_str());
      records = GObjectRef<GFileMonitor>::adopt(
          g_file_monitor_directory(dir, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr));
      if (records) {
        record_changes = SignalConnection(
            records.get(),
            g_signal_connect(records.get(), "changed", G_CALLBACK(on_record_change), this));
      }
    }
  }
}

// Also removes a queued pass, which would otherwise run later with a pointer to state that may be
// gone.
void PortMonitor::State::stop() {
  udev_events.disconnect();
  udev.reset();
  record_changes.disconnect();
  if (records) g_file_monitor_cancel(records.get());
  records.reset();
  pending.remove();
}

void PortMonitor::State::schedule() {
  // Three events before the idle runs queue one pass: the first sets pending, the other two return
  // here.
  if (pending || listeners.empty()) return;
  pending = SourceId(g_idle_add(
      [](gpointer self) -> gboolean {
        auto* state = static_cast<State*>(self);
        // Cleared before the listeners run, so a change reported from inside one queues a further
        // pass.
        state->pending.release();
        state->run_listeners();
        return G_SOURCE_REMOVE;
      },
      this));
}

void PortMonitor::State::run_listeners() {
  // A listener may subscribe or unsubscribe: run over a copy of the ids.
  std::vector<unsigned> ids;
  for (const auto& [id, listener] : listeners) ids.push_back(id);
  for (unsigned id : ids) {
    auto it = listeners.find(id);
    // With ids 1, 2 and 3, if listener 1 drops 2 and adds 4, this pass runs 1 and 3 only.
    if (it == listeners.end()) continue;
    // The copy keeps the function alive if the listener drops its own handle, which erases the map
    // entry.
    auto listener = it->second;
    listener();
  }
}

PortMonitor::PortMonitor(std::string records_folder) : state_(std::make_shared<State>()) {
  state_->records_folder = std::move(records_folder);
}

PortMonitor::~PortMonitor() {
  state_->listeners.clear();
  state_->stop();
}

std::shared_ptr<void> PortMonitor::subscribe(std::function<void()> changed) {
  const unsigned id = state_->next_id++;
  state_->listeners.emplace(id, std::move(changed));
  state_->start();
  std::weak_ptr<State> weak = state_;
  return std::shared_ptr<void>(new unsigned(id), [weak](void* p) {
    auto* id = static_cast<unsigned*>(p);
    // A handle may outlive the monitor; then only its id is freed.
    if (auto state = weak.lock()) {
      state->listeners.erase(*id);
      if (state->listeners.empty()) state->stop();
    }
    delete id;
  });
}

void PortMonitor::changed() { state_->schedule(); }

bool PortMonitor::watching() const { return state_->udev || state_->records; }

WatchPorts PortMonitor::watcher() {
  std::weak_ptr<State> weak = state_;
  return [this, weak](std::function<void()> changed) -> std::shared_ptr<void> {
    if (weak.expired()) return nullptr;
    return subscribe(std::move(changed));
  };
}

}  // namespace velmora::serial
