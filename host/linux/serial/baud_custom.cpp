// Arbitrary baud rates through termios2 (TCGETS2/TCSETS2 with BOTHER).
// <asm/termbits.h> redefines what <termios.h> and <sys/ioctl.h> declare, so
// this file includes neither and declares ioctl itself.
#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "linux/serial/device.hpp"

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace velmora::serial {

int apply_custom_baud_rate(int fd, std::uint32_t rate) {
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) return errno;
  tio.c_cflag &= ~CBAUD;
  tio.c_cflag |= BOTHER;
  tio.c_cflag &= ~(CBAUD << IBSHIFT);  // input rate follows the output rate
  tio.c_ispeed = rate;
  tio.c_ospeed = rate;
  if (ioctl(fd, TCSETS2, &tio) != 0) return errno;
  return 0;
}

std::optional<std::uint32_t> read_custom_baud_rate(int fd) {
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) return std::nullopt;
  return tio.c_ospeed;
}

}  // namespace velmora::serial
