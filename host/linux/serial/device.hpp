// One open serial device on Linux (termios): opening with exclusive access and
// raw line settings, non-blocking reads and writes, waiting for written bytes
// to leave, the modem-control lines, closing.
// Plain POSIX; the main-loop integration lives in port_session.*.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace velmora::serial {

enum class Parity { none, even, odd };

struct LineSettings {
  std::uint32_t baud_rate = 9600;
  int data_bits = 8;      // 7 or 8
  int stop_bits = 1;      // 1 or 2
  Parity parity = Parity::none;
  bool hardware_flow_control = false;
};

enum class OpenFailure {
  busy,               // another holder has it (lock refused, EBUSY)
  permission_denied,  // EACCES / EPERM: the user may not open the device
  not_found,          // the device is gone or never existed
  unsupported,        // not a terminal, or the settings were refused
  other,
};

struct OpenError {
  OpenFailure kind = OpenFailure::other;
  int error = 0;        // errno of the failing call
  std::string detail;   // what failed, for logs and messages
};

enum class ReadStatus { data, would_block, gone, error };

enum class WriteStatus { written, would_block, gone, error };

struct WriteResult {
  WriteStatus status = WriteStatus::would_block;
  std::size_t count = 0;  // bytes taken when status == written (maybe fewer than given)
  int error = 0;          // errno when status == error or gone
};

struct ReadResult {
  ReadStatus status = ReadStatus::would_block;
  std::size_t count = 0;  // bytes read when status == data
  int error = 0;          // errno when status == error or gone
};

// Modem-control lines to change; unset members are left as they are.
struct OutputSignals {
  std::optional<bool> data_terminal_ready;
  std::optional<bool> request_to_send;
  std::optional<bool> brk;
};

struct InputSignals {
  bool data_carrier_detect = false;
  bool clear_to_send = false;
  bool ring_indicator = false;
  bool data_set_ready = false;
};

class Device {
 public:
  Device() = default;
  ~Device();
  Device(Device&& other) noexcept;
  Device& operator=(Device&& other) noexcept;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // O_RDWR|O_NOCTTY|O_NONBLOCK, TIOCEXCL plus an advisory exclusive lock (the
  // kernel lets root past TIOCEXCL, the lock stops every second holder), then
  // raw mode with `settings` and pending input discarded.
  static Result<Device, OpenError> open(const std::string& path, const LineSettings& settings);

  // Takes ownership of an open descriptor that is no terminal (a recording).
  static Device adopt(int fd, std::string path);

  bool is_open() const { return fd_ >= 0; }
  // Opened as a terminal (a recording is not, and takes no writes).
  bool is_terminal() const { return terminal_; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  ReadResult read(std::uint8_t* buffer, std::size_t size);

  // One non-blocking write: as many of `size` bytes as the kernel takes now.
  WriteResult write(const std::uint8_t* data, std::size_t size);

  // DTR and RTS are changed together in one TIOCMSET request (break with
  // TIOCSBRK/TIOCCBRK). A failure is the errno of the failing request.
  Result<void, int> set_signals(const OutputSignals& signals);
  Result<InputSignals, int> get_signals();

  // Drops received bytes not read yet (kernel queue).
  void discard_input();

  // Drops written bytes not sent yet (kernel queue); a waiting drain ends.
  void discard_output();

  void close();

 private:
  int fd_ = -1;
  std::string path_;
  bool terminal_ = false;
};

// Waits until every byte written to the terminal `fd` has been sent (tcdrain,
// resumed after signals). Blocks: call it off the main loop. Returns 0 or an
// errno.
int drain_output(int fd);

// Applies `rate` to an open terminal: a standard Bxxx constant when there is
// one, else the kernel's arbitrary-rate interface. Returns 0 or an errno.
int apply_baud_rate(int fd, std::uint32_t rate);

// The output rate the kernel holds for the terminal (arbitrary rates
// included), or nothing when it cannot be read.
std::optional<std::uint32_t> current_baud_rate(int fd);

// Arbitrary-rate interface (termios2 with BOTHER); in its own translation
// unit because <asm/termbits.h> and <termios.h> cannot be included together.
int apply_custom_baud_rate(int fd, std::uint32_t rate);
std::optional<std::uint32_t> read_custom_baud_rate(int fd);

}  // namespace velmora::serial
