/*
 * Keeps the newest bytes of a stream in a queue of blocks. Appending fills the last block, opens
 * new ones as needed, then trims the front back to the limit. The front offset marks how much of
 * the first block is already gone, and copying skips that part.
 */
#include "core/byte_log.hpp"

#include <algorithm>
#include <cstdio>

namespace velmora {

// The block size is held between 1 and the limit; with 0, append would open blocks forever without
// storing a byte.
ByteLog::ByteLog(std::size_t limit, std::size_t block)
    : limit_(limit), block_(std::max<std::size_t>(1, std::min(block, std::max<std::size_t>(1, limit)))) {}

void ByteLog::append(const std::uint8_t* data, std::size_t size) {
  if (limit_ == 0) {
    dropped_ += size;
    return;
  }
  // Only the newest `limit_` bytes of a long run can be kept at all.
  if (size > limit_) {
    dropped_ += size - limit_;
    data += size - limit_;
    size = limit_;
  }
  while (size > 0) {
    if (blocks_.empty() || blocks_.back().size() == block_) {
      blocks_.emplace_back();
      blocks_.back().reserve(block_);
    }
    auto& last = blocks_.back();
    const std::size_t n = std::min(size, block_ - last.size());
    last.insert(last.end(), data, data + n);
    data += n;
    size -= n;
    size_ += n;
  }
  // With limit 10 and block 4, appending 10 bytes and then 3 leaves an offset of 3 in the first
  // block; one more byte empties that block and frees it.
  while (size_ > limit_) {
    const std::size_t in_front = blocks_.front().size() - front_offset_;
    const std::size_t n = std::min(size_ - limit_, in_front);
    front_offset_ += n;
    size_ -= n;
    dropped_ += n;
    if (front_offset_ == blocks_.front().size()) {
      blocks_.pop_front();
      front_offset_ = 0;
    }
  }
}

void ByteLog::clear() {
  blocks_.clear();
  front_offset_ = 0;
  size_ = 0;
  dropped_ = 0;
}

std::vector<std::uint8_t> ByteLog::copy() const {
  std::vector<std::uint8_t> out;
  out.reserve(size_);
  bool first = true;
  for (const auto& block : blocks_) {
    out.insert(out.end(), block.begin() + static_cast<std::ptrdiff_t>(first ? front_offset_ : 0), block.end());
    first = false;
  }
  return out;
}

std::string default_log_name(const std::tm& when) {
  char name[64];
  std::snprintf(name, sizeof name, "velmora-%04d%02d%02d-%02d%02d%02d.nmea", when.tm_year + 1900,
                when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
  return name;
}

}  // namespace velmora
