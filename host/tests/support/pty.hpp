// The open pseudo-terminal the serial tests stand a device in with: its slave
// side is opened by path, as a program opens a serial device; the test writes
// into the master side. And the base64 the serial layer sends bytes in.
#pragma once

#include <glib.h>
#include <pty.h>
#include <unistd.h>

#include <string>

namespace velmora::harness {

struct Pty {
  int master = -1;
  std::string path;

  Pty() {
    int slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) == 0) {
      path = name;
      ::close(slave);
    }
  }
  ~Pty() { unplug(); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return master >= 0 && !path.empty(); }
  void write(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  // Closing the master side is what the program sees as the device going away.
  void unplug() {
    if (master >= 0) ::close(master);
    master = -1;
  }
};

inline std::string base64_decode(const std::string& text) {
  gsize size = 0;
  guchar* bytes = g_base64_decode(text.c_str(), &size);
  std::string out(reinterpret_cast<const char*>(bytes), size);
  g_free(bytes);
  return out;
}

}  // namespace velmora::harness
