#include "core/receiver_record.hpp"

#include <string>

namespace velmora::records {
namespace {

// The number as std::stol reads it, when it uses the whole text; otherwise 0.
long whole_number(std::string_view text) {
  const std::string digits(text);
  try {
    std::size_t used = 0;
    const long value = std::stol(digits, &used);
    return used == digits.size() ? value : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace

std::string receiver_record_file(const std::string& folder, long pid) {
  return folder + "/receiver-" + std::to_string(pid);
}

std::string format_receiver_record(const ReceiverRecord& record) {
  return "path=" + record.path + "\nname=" + record.name + "\npid=" + std::to_string(record.pid) +
         "\n";
}

std::optional<ReceiverRecord> parse_receiver_record(std::string_view text) {
  ReceiverRecord record;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "path") record.path = value;
    else if (key == "name") record.name = value;
    else if (key == "pid") record.pid = whole_number(value);
  }
  if (record.path.empty() || record.path[0] != '/' || record.pid <= 0) return std::nullopt;
  if (record.name.empty()) record.name = "Simulated receiver";
  return record;
}

}  // namespace velmora::records
