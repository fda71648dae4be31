// The folder of the simulated receivers' records (core/receiver_record.hpp),
// shared by the host, which lists the receivers, and the simulated receiver
// (demo/), which publishes itself there. The folder is derived from the user
// id: no root, no environment variables. A simulated receiver keeps its end of
// the terminal open while it runs; the enumerator lists only records whose
// writer is alive and still holds that terminal.
#pragma once

#include <optional>
#include <string>

#include "core/receiver_record.hpp"

namespace velmora::records {

// A folder is trusted only when it is a real directory owned by this user and
// closed to others (a folder in /tmp could have been planted by someone else).
bool receiver_folder_trusted(const std::string& folder);

// /run/user/<uid>/velmora-gps when the user's runtime folder exists, else
// /tmp/velmora-gps-<uid>. With `create`, the folder is made (mode 0700).
// Returns nothing when the folder is missing or cannot be trusted.
std::optional<std::string> receiver_folder(bool create);

// Reads one record file without following a link and without blocking: only a
// regular file of at most kMaxReceiverRecordBytes is read. A FIFO, a device,
// a link (to /dev/zero, say) or an oversized file gives nothing.
std::optional<ReceiverRecord> read_receiver_record_file(const std::string& file);

// Written to a temporary name and renamed, so a reader never sees half a record.
bool write_receiver_record(const std::string& folder, const ReceiverRecord& record);

// The process exists (possibly another user's).
bool process_alive(long pid);

}  // namespace velmora::records
