// The serial ports present now: USB serial adapters and CDC ACM devices found
// through sysfs (with their USB identity and /dev/serial/by-id names),
// on-board UARTs that really exist, and running simulated receivers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::serial {

// `recording`: a file the user picked, played as a port; `other`: a device
// path the user typed (neither is listed by enumerate_ports).
enum class PortKind { usb, simulated, onboard, recording, other };

struct PortInfo {
  std::string path;          // the device node to open, e.g. /dev/ttyUSB0
  PortKind kind = PortKind::onboard;
  std::string by_id;         // /dev/serial/by-id/... pointing at it, if any
  std::optional<std::uint16_t> usb_vendor_id;
  std::optional<std::uint16_t> usb_product_id;
  std::string manufacturer;  // USB strings, empty when the device has none
  std::string product;
  std::string serial_number;
  std::string driver;        // kernel driver name (cp210x, cdc_acm, serial8250, ...)
  std::string name;          // simulated receivers: the name they publish
  // What makes this the same device as before, beside the fields above: the
  // node's device number (major:minor), and for a simulated receiver the
  // process whose record listed it.
  // For a recording, the device number of its file system and its inode.
  std::optional<std::uint64_t> device_number;
  long record_pid = 0;
  std::optional<std::uint64_t> inode;
};

// Where to look; tests point these at a fake tree.
struct EnumerateRoots {
  std::string sysfs = "/sys";
  std::string dev = "/dev";
  std::string by_id = "/dev/serial/by-id";
  // Folder of simulated-receiver records; empty: the per-user default.
  std::string receivers;
  // Where the processes' open files are read (a simulated receiver's writer
  // must still hold its terminal).
  std::string proc = "/proc";
};

// USB first (by device path), then simulated receivers, then on-board ports.
std::vector<PortInfo> enumerate_ports(const EnumerateRoots& roots = {});

// What the port chooser shows first: maker and product, or for a simulated
// receiver the name it publishes and its pid ("Simulated receiver, 9600 baud,
// pid 4242"); the device path follows it on its own line.
std::string port_title(const PortInfo& port);

}  // namespace velmora::serial
