#include "linux/serial/enumerate.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "records/receiver_folder.hpp"

namespace fs = std::filesystem;

namespace velmora::serial {
namespace {

using records::process_alive;
using records::read_receiver_record_file;
using records::receiver_folder;

std::string read_attribute(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

std::optional<std::uint16_t> read_hex16(const fs::path& file) {
  std::string text = read_attribute(file);
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<std::uint16_t>(value);
}

std::string link_name(const fs::path& link) {
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  if (ec) return {};
  return target.filename().string();
}

fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  return ec ? p : r;
}

// The USB device that a tty's device folder belongs to: the nearest ancestor
// with an idVendor attribute (ttyUSB: port -> interface -> device; ttyACM:
// interface -> device), searched a few levels up at most.
std::optional<fs::path> usb_device_of(fs::path dir, const fs::path& sysfs_root) {
  for (int level = 0; level < 4 && !dir.empty(); ++level) {
    std::error_code ec;
    if (fs::exists(dir / "idVendor", ec)) return dir;
    if (dir == sysfs_root || dir == dir.root_path()) break;
    dir = dir.parent_path();
  }
  return std::nullopt;
}

// A serial-core port with no UART behind it reports type 0 (PORT_UNKNOWN):
// the kernel registers such placeholders (ttyS1..ttyS31) on most PCs. The
// `type` attribute is the value TIOCGSERIAL reports, read without opening the
// device (opening a serial port raises its DTR and RTS lines, which resets
// some boards). Ports without the attribute are not UARTs of the serial core.
bool onboard_port_exists(const fs::path& class_dir) {
  std::string type = read_attribute(class_dir / "type");
  return !type.empty() && type != "0";
}

std::map<std::string, std::string> by_id_names(const std::string& by_id_dir) {
  std::map<std::string, std::string> names;  // resolved device node -> by-id path
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(by_id_dir, ec)) {
    fs::path target = resolved(entry.path());
    auto [it, inserted] = names.emplace(target.string(), entry.path().string());
    if (!inserted && entry.path().string() < it->second) it->second = entry.path().string();
  }
  return names;
}

// The record's writer still has its terminal open. A record left behind by a
// process that was killed may name a pid that now belongs to another program.
bool holds_terminal(const std::string& proc_root, long pid, const std::string& path) {
  std::error_code ec;
  const fs::path target = resolved(path);
  for (const auto& fd : fs::directory_iterator(proc_root + "/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    fs::path link = fs::read_symlink(fd.path(), link_ec);
    if (!link_ec && (link == path || link == target)) return true;
  }
  return false;
}

// The kernel's "major:minor" of a tty (its sysfs `dev` attribute).
std::optional<std::uint64_t> sysfs_device_number(const fs::path& class_dir) {
  unsigned major_number = 0, minor_number = 0;
  char tail = 0;
  const std::string text = read_attribute(class_dir / "dev");
  if (std::sscanf(text.c_str(), "%u:%u%c", &major_number, &minor_number, &tail) != 2) return std::nullopt;
  return static_cast<std::uint64_t>(makedev(major_number, minor_number));
}

std::optional<std::uint64_t> node_device_number(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_rdev);
}

std::vector<PortInfo> simulated_receivers(const std::string& folder_hint, const std::string& proc_root) {
  std::vector<PortInfo> out;
  std::string folder = folder_hint;
  if (folder.empty()) {
    auto f = receiver_folder(false);
    if (!f) return out;
    folder = *f;
  }
  std::error_code ec;
  std::set<std::string> seen;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind("receiver-", 0) != 0 || file.ends_with(".tmp")) continue;
    auto record = read_receiver_record_file(entry.path().string());
    if (!record || !process_alive(record->pid) || !holds_terminal(proc_root, record->pid, record->path)) continue;
    std::error_code exists_ec;
    if (!fs::exists(record->path, exists_ec) || !seen.insert(record->path).second) continue;
    PortInfo port;
    port.path = record->path;
    port.kind = PortKind::simulated;
    port.name = record->name;
    port.record_pid = record->pid;
    port.device_number = node_device_number(record->path);
    out.push_back(std::move(port));
  }
  std::sort(out.begin(), out.end(), [](const PortInfo& a, const PortInfo& b) { return a.path < b.path; });
  return out;
}

}  // namespace

std::vector<PortInfo> enumerate_ports(const EnumerateRoots& roots) {
  std::vector<PortInfo> usb, onboard;
  const fs::path sysfs_root = resolved(roots.sysfs);
  const auto by_id = by_id_names(roots.by_id);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(roots.sysfs) / "class" / "tty", ec)) {
    const std::string name = entry.path().filename().string();
    const fs::path device_link = entry.path() / "device";
    std::error_code link_ec;
    if (!fs::exists(device_link, link_ec)) continue;  // virtual terminals, ptmx, console
    const std::string devnode = roots.dev + "/" + name;
    if (!fs::exists(devnode, link_ec)) continue;
    const fs::path device_dir = resolved(device_link);

    PortInfo port;
    port.path = devnode;
    port.driver = link_name(device_dir / "driver");
    port.device_number = sysfs_device_number(entry.path());
    if (auto it = by_id.find(resolved(devnode).string()); it != by_id.end()) port.by_id = it->second;

    if (auto usb_dir = usb_device_of(device_dir, sysfs_root)) {
      port.kind = PortKind::usb;
      port.usb_vendor_id = read_hex16(*usb_dir / "idVendor");
      port.usb_product_id = read_hex16(*usb_dir / "idProduct");
      port.manufacturer = read_attribute(*usb_dir / "manufacturer");
      port.product = read_attribute(*usb_dir / "product");
      port.serial_number = read_attribute(*usb_dir / "serial");
      usb.push_back(std::move(port));
    } else if (onboard_port_exists(entry.path())) {
      port.kind = PortKind::onboard;
      onboard.push_back(std::move(port));
    }
  }
  auto by_path = [](const PortInfo& a, const PortInfo& b) { return a.path < b.path; };
  std::sort(usb.begin(), usb.end(), by_path);
  std::sort(onboard.begin(), onboard.end(), by_path);

  std::vector<PortInfo> all = std::move(usb);
  for (auto& p : simulated_receivers(roots.receivers, roots.proc)) all.push_back(std::move(p));
  for (auto& p : onboard) all.push_back(std::move(p));
  return all;
}

std::string port_title(const PortInfo& port) {
  switch (port.kind) {
    case PortKind::simulated: {
      // Its pid, from the record the running receiver was checked against,
      // tells two of them apart and is what its signals are sent to.
      std::string title = port.name.empty() ? "Simulated receiver" : port.name;
      if (port.record_pid > 0) title += ", pid " + std::to_string(port.record_pid);
      return title;
    }
    case PortKind::onboard:
      return "On-board serial port";
    case PortKind::recording:
      return "Recording " + port.name;
    case PortKind::other:
      return "Serial device";
    case PortKind::usb:
      break;
  }
  std::string title;
  if (!port.manufacturer.empty() && !port.product.empty()) {
    // Many products repeat the maker's name ("FTDI" + "FTDI USB Serial").
    title = port.product.rfind(port.manufacturer, 0) == 0 ? port.product
                                                          : port.manufacturer + " " + port.product;
  } else if (!port.product.empty()) {
    title = port.product;
  } else if (!port.manufacturer.empty()) {
    title = port.manufacturer + " USB serial device";
  } else {
    title = "USB serial device";
  }
  if (port.manufacturer.empty() && port.usb_vendor_id && port.usb_product_id) {
    char ids[16];
    std::snprintf(ids, sizeof ids, " (%04x:%04x)", *port.usb_vendor_id, *port.usb_product_id);
    title += ids;
  }
  return title;
}

}  // namespace velmora::serial
