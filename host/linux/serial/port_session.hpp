// An open port on the main loop: the device's descriptor is watched with a
// GLib source, bytes are read as they come into a buffer, and the page takes
// them with long-poll read requests (one outstanding at a time).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <glib.h>

#include "core/bridge.hpp"
#include "linux/glib_owned.hpp"
#include "linux/serial/device.hpp"
#include "linux/serial/port_claim.hpp"

namespace velmora::serial {

struct ReadFailure {
  Error error;          // what the page's stream errors with
  bool fatal = false;   // the device is gone: no further stream is offered
};

class PortSession {
 public:
  // `on_lost` runs once, on the main loop, when the device goes away. `lock`
  // (the port's lock file, if one was taken) is kept until the port is closed
  // or lost.
  PortSession(Device device, std::function<void()> on_lost, PortLock lock = {});
  ~PortSession();
  PortSession(const PortSession&) = delete;
  PortSession& operator=(const PortSession&) = delete;

  // Answers with {"data": base64} as soon as bytes are buffered, with
  // {"error": {name, message, fatal}} after a failure, or {"done": true} when
  // the read was cancelled or the port closed. A read still waiting when a new
  // one arrives is answered as done.
  void read(Responder respond);

  // Ends the waiting read as done and discards what was received but not
  // taken yet (the stream was cancelled).
  void cancel_read();

  Result<void, int> set_signals(const OutputSignals& signals) { return device_.set_signals(signals); }
  Result<InputSignals, int> get_signals() { return device_.get_signals(); }

  // Closes the device; a waiting read ends as done.
  void close();

  bool lost() const { return lost_; }
  bool closed() const { return !device_.is_open() && !lost_; }
  const std::string& path() const { return path_; }

  // Sees every byte read from the device, in arrival order, as it is read.
  void set_tap(std::function<void(const std::uint8_t*, std::size_t)> tap) { tap_ = std::move(tap); }

  // Reads at most `bytes_per_second` (a recording played at a line rate)
  // instead of whenever the descriptor is ready: a timer paces the reads.
  void pace(double bytes_per_second);

  // Bytes buffered and not yet taken by the page (for tests).
  std::size_t buffered() const { return buffer_.size(); }

  // Upper bound of one reply, and the buffer level at which reading from the
  // device pauses until the page has taken some (the kernel buffers the rest).
  static constexpr std::size_t kMaxReply = 256 * 1024;
  static constexpr std::size_t kBufferLimit = 4 * 1024 * 1024;

 private:
  static gboolean on_ready(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_tick(gpointer self);
  std::size_t allowance();
  void watch();
  void unwatch();
  void pump(GIOCondition condition);
  void mark_lost();
  void deliver();

  Device device_;
  PortLock lock_;
  std::string path_;
  std::function<void()> on_lost_;
  std::string buffer_;
  std::optional<Responder> pending_;
  std::optional<ReadFailure> failure_;
  gtk::SourceId watch_;  // the descriptor watch (a paced port: its timer), while reading
  bool lost_ = false;
  bool paused_after_error_ = false;
  std::function<void(const std::uint8_t*, std::size_t)> tap_;
  double rate_ = 0;         // bytes per second when paced, 0 otherwise
  double credit_ = 0;       // bytes the pace allows and not yet read
  gint64 last_tick_ = 0;
};

}  // namespace velmora::serial
