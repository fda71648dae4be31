// The bytes received since a port was opened, in arrival order, for Save Log.
// Bounded: past the limit the oldest bytes are dropped, so what is kept is
// always the newest `limit` bytes. Kept in fixed blocks, so appending never
// moves what is already held and dropping frees whole blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

namespace velmora {

class ByteLog {
 public:
  static constexpr std::size_t kDefaultLimit = 64u * 1024 * 1024;  // 64 MiB

  explicit ByteLog(std::size_t limit = kDefaultLimit, std::size_t block = 1024 * 1024);

  void append(const std::uint8_t* data, std::size_t size);
  void clear();

  std::size_t size() const { return size_; }
  // Bytes dropped from the front since the last clear().
  std::uint64_t dropped() const { return dropped_; }
  std::size_t limit() const { return limit_; }

  // What is kept, as one contiguous copy.
  std::vector<std::uint8_t> copy() const;

 private:
  std::size_t limit_;
  std::size_t block_;
  std::deque<std::vector<std::uint8_t>> blocks_;
  std::size_t front_offset_ = 0;  // bytes of the first block already dropped
  std::size_t size_ = 0;
  std::uint64_t dropped_ = 0;
};

// "velmora-20261215-101500.nmea" for the local time `when`.
std::string default_log_name(const std::tm& when);

}  // namespace velmora
