// The simulated receiver's record: how a running simulated receiver (demo/)
// tells the port enumerator where it is. Pure text in, record out; the folder
// that holds the records and the checks on it are in records/receiver_folder.
//
// Record file "<folder>/receiver-<pid>", plain text, one key=value per line:
//   path=/dev/pts/7
//   name=Simulated receiver
//   pid=12345
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::records {

struct ReceiverRecord {
  std::string path;  // the pseudo-terminal a program opens to read from it
  std::string name;  // shown in the port chooser
  long pid = 0;      // the process that writes into the pseudo-terminal
};

// A record is a few lines; anything larger is not one.
inline constexpr std::size_t kMaxReceiverRecordBytes = 4096;

// "<folder>/receiver-<pid>".
std::string receiver_record_file(const std::string& folder, long pid);

std::string format_receiver_record(const ReceiverRecord& record);

// Nothing unless the text has a path starting with "/" and a positive pid. A
// record without a name is called "Simulated receiver".
std::optional<ReceiverRecord> parse_receiver_record(std::string_view text);

}  // namespace velmora::records
