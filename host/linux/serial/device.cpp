/*
 * Opens a serial device exclusively, sets it to raw mode and moves bytes and modem-control signals
 * over it without blocking. Device::open goes from descriptor to lock to line settings to baud
 * rate, and a failure at any step returns an OpenError while the half-built Device closes its
 * descriptor. Reads and writes turn errno into a status, so that callers can tell "try later" from
 * "device gone". A Device is the sole owner of its descriptor, with -1 meaning closed.
 */
#include "linux/serial/device.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace velmora::serial {
namespace {

struct StandardRate {
  std::uint32_t rate;
  speed_t code;
};

constexpr StandardRate kStandardRates[] = {
    {50, B50},         {75, B75},           {110, B110},         {134, B134},
    {150, B150},       {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},     {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},     {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// Matches exactly, without rounding to a neighbour: 115200 gives B115200, while 250000 is not in
// the table and sends apply_baud_rate to the custom path.
std::optional<speed_t> standard_code(std::uint32_t rate) {
  for (const auto& r : kStandardRates)
    if (r.rate == rate) return r.code;
  return std::nullopt;
}

std::optional<std::uint32_t> standard_rate(speed_t code) {
  for (const auto& r : kStandardRates)
    if (r.code == code) return r.rate;
  return std::nullopt;
}

OpenFailure classify_open_errno(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
    case EROFS:
      return OpenFailure::permission_denied;
    case EBUSY:
    case EWOULDBLOCK:
      return OpenFailure::busy;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
      return OpenFailure::not_found;
    case ENOTTY:
    case EINVAL:
      return OpenFailure::unsupported;
    default:
      return OpenFailure::other;
  }
}

// Builds a message such as "open /dev/ttyUSB0: Permission denied". The errno comes in as an
// argument because later calls may overwrite the global one.
OpenError fail(OpenFailure kind, int e, std::string detail) {
  return {kind, e, std::move(detail) + ": " + std::strerror(e)};
}

}  // namespace

int apply_baud_rate(int fd, std::uint32_t rate) {
  if (auto code = standard_code(rate)) {
    // The current settings are read first, so that changing the rate leaves framing and flow
    // control as they were.
    termios tio {};
    if (tcgetattr(fd, &tio) != 0) return errno;
    if (cfsetispeed(&tio, *code) != 0 || cfsetospeed(&tio, *code) != 0) return errno;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) return errno;
    return 0;
  }
  return apply_custom_baud_rate(fd, rate);
}

std::optional<std::uint32_t> current_baud_rate(int fd) {
  termios tio {};
  if (tcgetattr(fd, &tio) != 0) return std::nullopt;
  // A rate set through termios2 has no standard code (it reads as BOTHER).
  if (auto rate = standard_rate(cfgetospeed(&tio))) return rate;
  return read_custom_baud_rate(fd);
}

Device::~Device() { close(); }

// The source is left with -1, so its destructor does not close the descriptor that has moved here.
Device::Device(Device&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), terminal_(other.terminal_) {}

Device& Device::operator=(Device&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far would leak if it were overwritten without being closed.
    close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    terminal_ = other.terminal_;
  }
  return *this;
}

Result<Device, OpenError> Device::open(const std::string& path, const LineSettings& settings) {
  Device dev;
  // O_NOCTTY keeps the port from becoming the controlling terminal, O_NONBLOCK keeps open from
  // waiting for a carrier, and O_CLOEXEC keeps launched programs from inheriting the descriptor
  // and, with it, the lock.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    return fail(classify_open_errno(e), e, "open " + path);
  }
  // Stored at once, so that each failure return below closes the descriptor through the
  // destructor.
  dev.fd_ = fd;
  dev.path_ = path;

  // This call both shows that the path is a terminal and loads the settings that are edited below.
  termios tio {};
  if (tcgetattr(fd, &tio) != 0) {
    int e = errno;
    return fail(OpenFailure::unsupported, e, path + " is not a terminal");
  }
  // A second holder is refused whoever it is: TIOCEXCL stops other users'
  // opens, the lock stops everyone else who asks for it (root included).
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    return fail(e == EWOULDBLOCK ? OpenFailure::busy : OpenFailure::other, e, "lock " + path);
  }
  ioctl(fd, TIOCEXCL);

  cfmakeraw(&tio);
  // CLOCAL ignores the carrier line, which many devices do not drive; CREAD enables the receiver.
  tio.c_cflag |= CLOCAL | CREAD;
  // Settings left by an earlier user of the port persist, so these fields are cleared before being
  // set. For example, 7 data bits, even parity and 2 stop bits end as CS7, PARENB and CSTOPB, with
  // PARODD clear.
  tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
  tio.c_cflag |= settings.data_bits == 7 ? CS7 : CS8;
  if (settings.stop_bits == 2) tio.c_cflag |= CSTOPB;
  if (settings.parity != Parity::none) {
    tio.c_cflag |= PARENB;
    if (settings.parity == Parity::odd) tio.c_cflag |= PARODD;
  }
  if (settings.hardware_flow_control) tio.c_cflag |= CRTSCTS;
  // With software flow control on, the XON and XOFF bytes in binary data would be taken as
  // commands instead of being delivered.
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  // With VMIN at 1, an empty queue makes a non-blocking read fail with EAGAIN. At 0 it would
  // return 0, which read() takes for a hang-up.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    int e = errno;
    return fail(classify_open_errno(e), e, "configure " + path);
  }
  // The rate is a separate step after the other settings because a custom one cannot go through
  // termios.
  if (int e = apply_baud_rate(fd, settings.baud_rate); e != 0) {
    return fail(OpenFailure::unsupported, e,
                "set " + std::to_string(settings.baud_rate) + " baud on " + path);
  }
  // What arrived before the port was opened belongs to nobody.
  tcflush(fd, TCIFLUSH);
  dev.terminal_ = true;
  return dev;
}

// Takes no lock and leaves terminal_ false, which makes discard_output do nothing.
Device Device::adopt(int fd, std::string path) {
  Device dev;
  dev.fd_ = fd;
  dev.path_ = std::move(path);
  return dev;
}

// size must be above zero, since a zero-byte read returns 0 and would be reported as gone. The end
// of a recording also gives gone, with error 0.
ReadResult Device::read(std::uint8_t* buffer, std::size_t size) {
  ReadResult r;
  if (fd_ < 0) {
    r.status = ReadStatus::gone;
    r.error = EBADF;
    return r;
  }
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n > 0) {
      r.status = ReadStatus::data;
      r.count = static_cast<std::size_t>(n);
      return r;
    }
    if (n == 0) {  // the other side hung up
      r.status = ReadStatus::gone;
      return r;
    }
    int e = errno;
    if (e == EINTR) continue;
    if (e == EAGAIN || e == EWOULDBLOCK) {
      r.status = ReadStatus::would_block;
      return r;
    }
    r.error = e;
    // These codes mean the device itself has vanished, as when a USB adapter is unplugged.
    r.status = (e == EIO || e == ENXIO || e == ENODEV) ? ReadStatus::gone : ReadStatus::error;
    return r;
  }
}

Result<void, int> Device::set_signals(const OutputSignals& s) {
  if (fd_ < 0) return EBADF;
  if (s.data_terminal_ready || s.request_to_send) {
    int bits = 0;
    // The lines are read first so that an unset member keeps its state: with RTS on and just DTR
    // requested, both bits are written back. A request for break alone skips this step.
    if (ioctl(fd_, TIOCMGET, &bits) != 0) return errno;
    auto apply = [&bits](const std::optional<bool>& v, int bit) {
      if (!v) return;
      if (*v) bits |= bit;
      else bits &= ~bit;
    };
    apply(s.data_terminal_ready, TIOCM_DTR);
    apply(s.request_to_send, TIOCM_RTS);
    if (ioctl(fd_, TIOCMSET, &bits) != 0) return errno;
  }
  if (s.brk) {
    if (ioctl(fd_, *s.brk ? TIOCSBRK : TIOCCBRK) != 0) return errno;
  }
  return {};
}

Result<InputSignals, int> Device::get_signals() {
  if (fd_ < 0) return EBADF;
  int bits = 0;
  if (ioctl(fd_, TIOCMGET, &bits) != 0) return errno;
  InputSignals in;
  in.data_carrier_detect = bits & TIOCM_CAR;
  in.clear_to_send = bits & TIOCM_CTS;
  in.ring_indicator = bits & TIOCM_RNG;
  in.data_set_ready = bits & TIOCM_DSR;
  return in;
}

void Device::discard_input() {
  if (fd_ >= 0) tcflush(fd_, TCIFLUSH);
}

void Device::discard_output() {
  if (fd_ >= 0 && terminal_) tcflush(fd_, TCOFLUSH);
}

// May take fewer bytes than given: if 60 of 100 are taken, count is 60 and the caller has to offer
// the remaining 40 again.
WriteResult Device::write(const std::uint8_t* data, std::size_t size) {
  WriteResult r;
  if (fd_ < 0) {
    r.status = WriteStatus::gone;
    r.error = EBADF;
    return r;
  }
  for (;;) {
    ssize_t n = ::write(fd_, data, size);
    if (n >= 0) {
      r.status = WriteStatus::written;
      r.count = static_cast<std::size_t>(n);
      return r;
    }
    int e = errno;
    if (e == EINTR) continue;
    if (e == EAGAIN || e == EWOULDBLOCK) {
      r.status = WriteStatus::would_block;
      return r;
    }
    r.error = e;
    r.status = (e == EIO || e == ENXIO || e == ENODEV || e == EPIPE) ? WriteStatus::gone : WriteStatus::error;
    return r;
  }
}

int drain_output(int fd) {
  for (;;) {
    if (tcdrain(fd) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// A second call does nothing, which the destructor relies on after an explicit close or a move.
void Device::close() {
  if (fd_ < 0) return;
  ioctl(fd_, TIOCNXCL);
  flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace velmora::serial
