// An open port on the main loop: the device's descriptor is watched with a
// GLib source, bytes are read as they come into a buffer, and the page takes
// them with long-poll read requests (one outstanding at a time). Writes go
// out in the order they came, non-blocking with a watch for room, and each is
// answered once its bytes have left the port (the drain runs on a worker
// thread, on its own copy of the descriptor).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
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

// The failure of a write over PortSession::kMaxWrite bytes.
extern const Error kWriteTooLarge;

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

  // Sends `bytes` (at most kMaxWrite) after every write before it and
  // answers {} once they have left the port. A write that would take the
  // bytes queued here past kWriteQueueLimit waits until earlier ones have
  // gone to the device. Fails with the error the page's write rejects with:
  // the port closed, the device lost, a recording, a system error.
  void write(std::string bytes, Responder respond);

  // Drops every write not answered yet and what the device has not sent; the
  // writes fail as aborted.
  void abort_writes();

  // Closes the device; a waiting read ends as done, unanswered writes fail.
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

  // Bytes of admitted writes not handed to the device yet, and writes
  // waiting for room in that queue (for tests).
  std::size_t queued() const { return queued_; }
  std::size_t waiting_writes() const { return waiting_.size(); }

  // Upper bound of one reply, and the buffer level at which reading from the
  // device pauses until the page has taken some (the kernel buffers the rest).
  static constexpr std::size_t kMaxReply = 256 * 1024;
  // Replies to a port that keeps delivering are spaced at least this far
  // apart, so a receiver's burst of small reads reaches the page in a few
  // messages instead of one per read. The first bytes after a quiet moment,
  // a backlog of kPromptReply bytes or more, and failures go at once.
  static constexpr gint64 kReplySpacingUs = 15 * 1000;
  static constexpr std::size_t kPromptReply = 4096;
  static constexpr std::size_t kBufferLimit = 4 * 1024 * 1024;
  // The largest single write, and the bound of the write queue.
  static constexpr std::size_t kMaxWrite = 4 * 1024;
  static constexpr std::size_t kWriteQueueLimit = 64 * 1024;

 private:
  static gboolean on_ready(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_tick(gpointer self);
  static gboolean on_spaced(gpointer self);
  std::size_t allowance();
  void watch();
  void unwatch();
  void pump(GIOCondition condition);
  void mark_lost();
  void deliver();

  struct PendingWrite {
    std::string bytes;
    std::size_t sent = 0;
    Responder respond;
  };
  static gboolean on_room(gint fd, GIOCondition condition, gpointer self);
  void admit();
  void pump_writes(GIOCondition condition = G_IO_OUT);
  void start_drain();
  void drained(int error);
  void fail_writes(const Error& error);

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
  gint64 last_reply_ = 0;   // when the last bytes went to the page (monotonic, µs)
  gtk::SourceId spacing_;   // a reply held back until the spacing has passed

  std::deque<PendingWrite> writes_;   // admitted, oldest first; the head is being sent
  std::deque<PendingWrite> waiting_;  // not admitted yet: the queue had no room
  std::size_t queued_ = 0;            // bytes of admitted writes not given to the device
  gtk::SourceId room_watch_;          // waits for the device to take more
  std::shared_ptr<bool> drain_;       // the head's drain on its worker, while it runs
};

}  // namespace velmora::serial
