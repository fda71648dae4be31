#include "linux/serial/port_session.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>
#include <utility>

namespace velmora::serial {

const Error kWriteTooLarge{"DataError", "A write may carry at most 4096 bytes."};

namespace {

const Error kDeviceLost{"NetworkError", "The device has been lost."};
const Error kWriteToClosedPort{"InvalidStateError", "The port is closed."};
const Error kWriteAborted{"AbortError", "The write was aborted."};
const Error kWriteFailed{"UnknownError", "An unknown system error has occurred."};
const Error kRecordingNotWritable{"NotSupportedError", "A recording cannot be written to."};

Json failure_json(const ReadFailure& f) {
  return Json{{"error", {{"name", f.error.name}, {"message", f.error.message}, {"fatal", f.fatal}}}};
}

bool device_gone(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

}  // namespace

PortSession::PortSession(Device device, std::function<void()> on_lost, PortLock lock)
    : device_(std::move(device)), lock_(std::move(lock)), path_(device_.path()), on_lost_(std::move(on_lost)) {
  watch();
}

PortSession::~PortSession() { close(); }

// A paced port reads this often: small steps, as a line delivers its bytes.
constexpr guint kPaceTickMs = 50;

void PortSession::pace(double bytes_per_second) {
  unwatch();
  rate_ = bytes_per_second > 0 ? bytes_per_second : 0;
  credit_ = 0;
  watch();
}

void PortSession::watch() {
  if (watch_ || !device_.is_open()) return;
  if (rate_ > 0) {
    // Time spent unwatched (the page behind) earns no burst afterwards.
    last_tick_ = g_get_monotonic_time();
    watch_ = gtk::SourceId(g_timeout_add(kPaceTickMs, &PortSession::on_tick, this));
    return;
  }
  watch_ = gtk::SourceId(g_unix_fd_add(device_.fd(),
                                       static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                       &PortSession::on_ready, this));
}

void PortSession::unwatch() { watch_.remove(); }

gboolean PortSession::on_ready(gint, GIOCondition condition, gpointer self) {
  // pump() may remove this source (g_source_remove is safe inside its own
  // callback) and may add a new one; either way the return value is moot then.
  static_cast<PortSession*>(self)->pump(condition);
  return G_SOURCE_CONTINUE;
}

gboolean PortSession::on_tick(gpointer self) {
  static_cast<PortSession*>(self)->pump(G_IO_IN);
  return G_SOURCE_CONTINUE;
}

// How many bytes the next read may take: all it can, or what the pace has
// earned since the last tick (at most a second's worth).
std::size_t PortSession::allowance() {
  if (rate_ <= 0) return SIZE_MAX;
  const gint64 now = g_get_monotonic_time();
  credit_ = std::min(credit_ + static_cast<double>(now - last_tick_) / G_USEC_PER_SEC * rate_, std::max(rate_, 1.0));
  last_tick_ = now;
  return static_cast<std::size_t>(credit_);
}

void PortSession::pump(GIOCondition condition) {
  std::uint8_t chunk[65536];
  bool got_data = false;
  std::size_t allowed = allowance();
  for (;;) {
    if (buffer_.size() >= kBufferLimit) {
      // The page is behind: leave the rest in the kernel's buffer for now.
      unwatch();
      break;
    }
    if (allowed == 0) break;
    ReadResult r = device_.read(chunk, std::min(sizeof chunk, allowed));
    if (r.status == ReadStatus::data) {
      buffer_.append(reinterpret_cast<const char*>(chunk), r.count);
      if (tap_) tap_(chunk, r.count);
      if (rate_ > 0) {
        allowed -= r.count;
        credit_ -= static_cast<double>(r.count);
      }
      got_data = true;
      continue;
    }
    if (r.status == ReadStatus::gone ||
        (r.status == ReadStatus::would_block && (condition & (G_IO_HUP | G_IO_ERR)))) {
      mark_lost();
      break;
    }
    if (r.status == ReadStatus::error) {
      // Recoverable: the stream errors, the next stream goes on reading. The
      // watch waits for that stream so a persisting error cannot spin.
      failure_ = ReadFailure{{"UnknownError", "An unknown system error has occurred."}, false};
      paused_after_error_ = true;
      unwatch();
      break;
    }
    break;  // would block: wait for the next wake-up
  }
  if (got_data || failure_) deliver();
}

void PortSession::mark_lost() {
  if (lost_) return;
  lost_ = true;
  failure_ = ReadFailure{kDeviceLost, true};
  unwatch();
  room_watch_.remove();
  drain_.reset();
  device_.close();
  lock_.release();
  fail_writes(kDeviceLost);
  if (on_lost_) on_lost_();
}

gboolean PortSession::on_spaced(gpointer self) {
  auto* session = static_cast<PortSession*>(self);
  session->spacing_.release();
  session->deliver();
  return G_SOURCE_REMOVE;
}

void PortSession::deliver() {
  if (!pending_) return;
  if (!buffer_.empty()) {
    const gint64 now = g_get_monotonic_time();
    const gint64 wait = last_reply_ + kReplySpacingUs - now;
    if (wait > 0 && buffer_.size() < kPromptReply && !failure_) {
      // More is likely on its way: the reply goes when the spacing is over.
      if (!spacing_) spacing_ = gtk::SourceId(g_timeout_add(static_cast<guint>((wait + 999) / 1000),
                                                            &PortSession::on_spaced, this));
      return;
    }
    spacing_.remove();
    last_reply_ = now;
    std::size_t n = std::min(buffer_.size(), kMaxReply);
    g_autofree gchar* data = g_base64_encode(reinterpret_cast<const guchar*>(buffer_.data()), n);
    Json reply{{"data", data}};
    buffer_.erase(0, n);
    auto respond = std::move(*pending_);
    pending_.reset();
    if (!watch_ && !paused_after_error_ && !lost_) watch();  // resume after a full buffer
    respond(CommandReply::success(std::move(reply)));
    return;
  }
  if (failure_) {
    Json reply = failure_json(*failure_);
    if (!failure_->fatal) failure_.reset();
    auto respond = std::move(*pending_);
    pending_.reset();
    respond(CommandReply::success(std::move(reply)));
  }
}

void PortSession::read(Responder respond) {
  if (pending_) {
    auto previous = std::move(*pending_);
    pending_.reset();
    previous(CommandReply::success(Json{{"done", true}}));
  }
  if (!device_.is_open() && !lost_) {
    respond(CommandReply::success(Json{{"done", true}}));
    return;
  }
  pending_ = std::move(respond);
  if (paused_after_error_ && !failure_) {
    paused_after_error_ = false;
    watch();
  }
  deliver();
}

void PortSession::cancel_read() {
  spacing_.remove();
  buffer_.clear();
  device_.discard_input();
  if (!lost_ && !paused_after_error_) watch();
  if (pending_) {
    auto respond = std::move(*pending_);
    pending_.reset();
    respond(CommandReply::success(Json{{"done", true}}));
  }
}

void PortSession::close() {
  unwatch();
  spacing_.remove();
  // What was written and not sent yet is dropped; a drain waiting on it ends.
  device_.discard_output();
  room_watch_.remove();
  drain_.reset();
  device_.close();
  lock_.release();
  buffer_.clear();
  if (pending_) {
    auto respond = std::move(*pending_);
    pending_.reset();
    respond(CommandReply::success(Json{{"done", true}}));
  }
  fail_writes(kWriteToClosedPort);
}

void PortSession::write(std::string bytes, Responder respond) {
  if (lost_) return respond(CommandReply::failure(kDeviceLost));
  if (!device_.is_open()) return respond(CommandReply::failure(kWriteToClosedPort));
  if (!device_.is_terminal()) return respond(CommandReply::failure(kRecordingNotWritable));
  if (bytes.size() > kMaxWrite) return respond(CommandReply::failure(kWriteTooLarge));
  waiting_.push_back(PendingWrite{std::move(bytes), 0, std::move(respond)});
  admit();
  pump_writes();
}

// Waiting writes join the queue, oldest first, while they fit; the first
// always does, whatever its size.
void PortSession::admit() {
  while (!waiting_.empty() &&
         (writes_.empty() || queued_ + waiting_.front().bytes.size() <= kWriteQueueLimit)) {
    queued_ += waiting_.front().bytes.size();
    writes_.push_back(std::move(waiting_.front()));
    waiting_.pop_front();
  }
}

gboolean PortSession::on_room(gint, GIOCondition condition, gpointer self) {
  static_cast<PortSession*>(self)->pump_writes(condition);
  return G_SOURCE_CONTINUE;
}

// Sends the head write's bytes as far as the device takes them. Once all are
// taken the head drains; the next write starts only after it is answered.
void PortSession::pump_writes(GIOCondition condition) {
  while (!writes_.empty() && !drain_) {
    PendingWrite& head = writes_.front();
    bool failed = false;
    while (head.sent < head.bytes.size()) {
      const auto* data = reinterpret_cast<const std::uint8_t*>(head.bytes.data()) + head.sent;
      WriteResult r = device_.write(data, head.bytes.size() - head.sent);
      if (r.status == WriteStatus::written && r.count > 0) {
        head.sent += r.count;
        queued_ -= r.count;
        continue;
      }
      if (r.status == WriteStatus::gone ||
          (r.status != WriteStatus::error && (condition & (G_IO_HUP | G_IO_ERR)))) {
        mark_lost();
        return;
      }
      if (r.status == WriteStatus::error) {
        failed = true;
        break;
      }
      // No room now (or nothing taken): wait until the device has some.
      if (!room_watch_)
        room_watch_ = gtk::SourceId(g_unix_fd_add(device_.fd(),
                                                  static_cast<GIOCondition>(G_IO_OUT | G_IO_HUP | G_IO_ERR),
                                                  &PortSession::on_room, this));
      return;
    }
    room_watch_.remove();
    if (!failed) {
      start_drain();
      return;
    }
    // A system error fails this write only; the ones after it go on.
    PendingWrite done = std::move(writes_.front());
    writes_.pop_front();
    queued_ -= done.bytes.size() - done.sent;
    admit();
    done.respond(CommandReply::failure(kWriteFailed));
  }
}

// tcdrain blocks until the bytes have gone out at the line's rate, so it runs
// on a worker with its own descriptor (closing the port cannot hand the
// number to someone else meanwhile). Its answer comes back to the main loop
// and counts only while this drain is still the session's: close, abort and
// loss drop it, and they flush the output, which ends the wait.
void PortSession::start_drain() {
  const int copy = fcntl(device_.fd(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    drained(errno);
    return;
  }
  auto token = std::make_shared<bool>(true);
  drain_ = token;
  std::weak_ptr<bool> current = token;
  std::thread([copy, current, self = this] {
    struct Done {
      std::weak_ptr<bool> current;
      PortSession* self;
      int error;
    };
    const int error = drain_output(copy);
    ::close(copy);
    // An idle source, not g_main_context_invoke: that runs the function right
    // here whenever it can take the context, which is free between two
    // iterations of the loop.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* done = static_cast<Done*>(data);
          if (auto token = done->current.lock()) done->self->drained(done->error);
          return G_SOURCE_REMOVE;
        },
        new Done{current, self, error}, [](gpointer data) { delete static_cast<Done*>(data); });
  }).detach();
}

void PortSession::drained(int error) {
  drain_.reset();
  if (writes_.empty()) return;
  if (device_gone(error)) {
    mark_lost();
    return;
  }
  PendingWrite done = std::move(writes_.front());
  writes_.pop_front();
  admit();
  pump_writes();
  done.respond(error == 0 ? CommandReply::success(Json::object()) : CommandReply::failure(kWriteFailed));
}

void PortSession::abort_writes() {
  device_.discard_output();
  fail_writes(kWriteAborted);
}

void PortSession::fail_writes(const Error& error) {
  room_watch_.remove();
  drain_.reset();
  std::deque<PendingWrite> failed = std::move(writes_);
  for (auto& w : waiting_) failed.push_back(std::move(w));
  writes_.clear();
  waiting_.clear();
  queued_ = 0;
  for (auto& w : failed) w.respond(CommandReply::failure(error));
}

}  // namespace velmora::serial
