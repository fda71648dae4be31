#include "linux/serial/port_session.hpp"

#include <glib-unix.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace velmora::serial {
namespace {

Json failure_json(const ReadFailure& f) {
  return Json{{"error", {{"name", f.error.name}, {"message", f.error.message}, {"fatal", f.fatal}}}};
}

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
  failure_ = ReadFailure{{"NetworkError", "The device has been lost."}, true};
  unwatch();
  device_.close();
  lock_.release();
  if (on_lost_) on_lost_();
}

void PortSession::deliver() {
  if (!pending_) return;
  if (!buffer_.empty()) {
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
  device_.close();
  lock_.release();
  buffer_.clear();
  if (pending_) {
    auto respond = std::move(*pending_);
    pending_.reset();
    respond(CommandReply::success(Json{{"done", true}}));
  }
}

}  // namespace velmora::serial
