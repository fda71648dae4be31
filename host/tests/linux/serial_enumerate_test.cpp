// Port enumeration over a fake sysfs and /dev tree, and the names the chooser
// shows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "linux/serial/chooser.hpp"
#include "linux/serial/enumerate.hpp"
#include "records/receiver_folder.hpp"
#include "tests/support/temp_folder.hpp"

namespace fs = std::filesystem;

namespace velmora::serial {
namespace {

using namespace velmora::records;

using harness::write_file;

void link(const fs::path& target, const fs::path& at) {
  fs::create_directories(at.parent_path());
  fs::create_symlink(target, at);
}

class FakeTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp.ok());
    root = temp.path();
    roots.sysfs = (root / "sys").string();
    roots.dev = (root / "dev").string();
    roots.by_id = (root / "dev/serial/by-id").string();
    roots.receivers = (root / "receivers").string();
    fs::create_directories(roots.receivers);
  }

  // A USB device with one tty below it; `port_level` adds the usb-serial port
  // folder that ttyUSB devices have between the interface and the tty.
  void usb_tty(const std::string& name, const std::string& usb, const std::string& driver,
               const std::string& vid, const std::string& pid, const std::string& maker,
               const std::string& product, const std::string& serial, bool port_level, bool node = true) {
    fs::path dev_dir = root / "sys/devices/pci0000:00/usb1" / usb;
    write_file(dev_dir / "idVendor", vid + "\n");
    write_file(dev_dir / "idProduct", pid + "\n");
    if (!maker.empty()) write_file(dev_dir / "manufacturer", maker + "\n");
    if (!product.empty()) write_file(dev_dir / "product", product + "\n");
    if (!serial.empty()) write_file(dev_dir / "serial", serial + "\n");
    fs::path device = dev_dir / (usb + ":1.0");
    if (port_level) device /= name;
    fs::create_directories(device);
    link(root / "sys/bus/drivers" / driver, device / "driver");
    fs::create_directories(root / "sys/class/tty" / name);
    link(device, root / "sys/class/tty" / name / "device");
    if (node) write_file(root / "dev" / name, "");
  }

  void onboard_tty(const std::string& name, const std::string& type) {
    fs::path device = root / "sys/devices/platform/serial8250" / name;
    fs::create_directories(device);
    link(root / "sys/bus/drivers/serial8250", device / "driver");
    write_file(root / "sys/class/tty" / name / "type", type + "\n");
    link(device, root / "sys/class/tty" / name / "device");
    write_file(root / "dev" / name, "");
  }

  harness::TempFolder temp{"velmora-enum"};
  fs::path root;
  EnumerateRoots roots;
};

TEST_F(FakeTree, ListsPresentPortsInOrderWithTheirIdentity) {
  usb_tty("ttyUSB0", "1-2", "cp210x", "10c4", "ea60", "Silicon Labs", "CP2102 USB to UART Bridge Controller",
          "0001", true);
  usb_tty("ttyACM0", "1-1", "cdc_acm", "1546", "01a8", "u-blox AG - www.u-blox.com", "u-blox GNSS receiver", "",
          false);
  usb_tty("ttyUSB1", "1-3", "ftdi_sio", "0403", "6001", "", "", "", true, /*node=*/false);
  onboard_tty("ttyS0", "4");
  onboard_tty("ttyS1", "0");  // a placeholder with no UART behind it
  fs::create_directories(root / "sys/class/tty/tty1");  // a virtual terminal: no device
  write_file(root / "dev/tty1", "");
  link("../../ttyUSB0", root / "dev/serial/by-id/usb-Silicon_Labs_CP2102-if00-port0");
  write_file(root / "sys/class/tty/ttyUSB0/dev", "188:0\n");

  // Simulated receivers: one alive (this process holds its terminal), one
  // whose writer is gone, one whose terminal is gone, one whose pid is alive
  // but holds no such terminal (a pid reused after a crash), a half-written
  // record and a malformed one.
  write_file(root / "dev/pts/5", "");
  write_file(root / "dev/pts/6", "");
  write_file(root / "dev/pts/7", "");
  const int held = ::open((root / "dev/pts/5").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  write_receiver_record(roots.receivers, {(root / "dev/pts/5").string(), "Simulated receiver", getpid()});
  write_file(fs::path(roots.receivers) / ("receiver-" + std::to_string(dead)),
             format_receiver_record({(root / "dev/pts/6").string(), "Simulated receiver", dead}));
  write_file(fs::path(roots.receivers) / "receiver-1",
             format_receiver_record({(root / "dev/pts/99").string(), "Simulated receiver", 1}));
  write_file(fs::path(roots.receivers) / "receiver-7.tmp",
             format_receiver_record({(root / "dev/pts/6").string(), "Simulated receiver", getpid()}));
  write_file(fs::path(roots.receivers) / "receiver-8", "garbage");
  write_file(fs::path(roots.receivers) / "receiver-9",
             format_receiver_record({(root / "dev/pts/7").string(), "Simulated receiver", getppid()}));

  auto ports = enumerate_ports(roots);
  ::close(held);
  struct Expected {
    std::string path, title, by_id, driver;
    PortKind kind;
    std::optional<std::uint16_t> vid, pid;
  } expected[] = {
      {(root / "dev/ttyACM0").string(), "u-blox AG - www.u-blox.com u-blox GNSS receiver", "", "cdc_acm",
       PortKind::usb, 0x1546, 0x01a8},
      {(root / "dev/ttyUSB0").string(), "Silicon Labs CP2102 USB to UART Bridge Controller",
       (root / "dev/serial/by-id/usb-Silicon_Labs_CP2102-if00-port0").string(), "cp210x", PortKind::usb, 0x10c4,
       0xea60},
      {(root / "dev/pts/5").string(), "Simulated receiver, pid " + std::to_string(getpid()), "", "",
       PortKind::simulated, std::nullopt, std::nullopt},
      {(root / "dev/ttyS0").string(), "On-board serial port", "", "serial8250", PortKind::onboard, std::nullopt,
       std::nullopt},
  };
  ASSERT_EQ(ports.size(), std::size(expected));
  for (std::size_t i = 0; i < ports.size(); ++i) {
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(ports[i].path, expected[i].path);
    EXPECT_EQ(port_title(ports[i]), expected[i].title);
    EXPECT_EQ(ports[i].by_id, expected[i].by_id);
    EXPECT_EQ(ports[i].driver, expected[i].driver);
    EXPECT_EQ(ports[i].kind, expected[i].kind);
    EXPECT_EQ(ports[i].usb_vendor_id, expected[i].vid);
    EXPECT_EQ(ports[i].usb_product_id, expected[i].pid);
  }
  EXPECT_EQ(ports[1].serial_number, "0001");
  // What makes a grant hold for this very device: its device number, and for
  // a simulated receiver the process whose record listed it.
  EXPECT_EQ(ports[1].device_number, static_cast<std::uint64_t>(makedev(188, 0)));
  EXPECT_EQ(ports[0].device_number, std::nullopt);  // no dev attribute in this tree
  EXPECT_EQ(ports[2].record_pid, static_cast<long>(getpid()));
  EXPECT_EQ(chooser_row_detail(ports[1]), ports[1].path + "  (" + ports[1].by_id + ")");
  EXPECT_EQ(chooser_row_detail(ports[0]), ports[0].path);
}

// Only small regular files are read as records. A FIFO would block the reader,
// a link to /dev/zero would never end, a huge file would take seconds per pass:
// all are skipped. The enumeration runs in a child process with a bounded
// address space and an alarm, so a blocked or bloating reader fails the test
// instead of hanging it.
TEST_F(FakeTree, RecordFilesThatAreNotSmallRegularFilesAreSkipped) {
  write_file(root / "dev/pts/5", "");
  const int held = ::open((root / "dev/pts/5").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const std::string valid = format_receiver_record({(root / "dev/pts/5").string(), "Simulated receiver", getpid()});
  const fs::path folder = roots.receivers;
  ASSERT_EQ(mkfifo((folder / "receiver-1").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", folder / "receiver-2");
  write_file(root / "elsewhere", valid);
  fs::create_symlink(root / "elsewhere", folder / "receiver-3");
  write_file(folder / "receiver-4", valid + "name=" + std::string(8 << 20, 'x') + "\n");
  write_file(folder / "receiver-5", valid);

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  if (child == 0) {
    // Room for the enumeration, far from what reading /dev/zero would take.
    unsigned long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (256u << 20);
    rlimit limit{room, room};
    setrlimit(RLIMIT_AS, &limit);
    alarm(30);
    std::string listed;
    for (const auto& p : enumerate_ports(roots)) listed += p.path + "|" + std::to_string(p.record_pid) + "\n";
    if (::write(out[1], listed.data(), listed.size()) < 0) _exit(3);
    _exit(0);
  }
  ::close(out[1]);
  std::string listed;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) listed.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ::close(held);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "enumeration blocked or ran out of memory (status " << status << ")";
  EXPECT_EQ(listed, (root / "dev/pts/5").string() + "|" + std::to_string(getpid()) + "\n");

  // The reader itself: the same rule, file by file.
  struct Row {
    const char* name;
    const char* file;
    bool read;
  } rows[] = {{"FIFO", "receiver-1", false},      {"link to /dev/zero", "receiver-2", false},
              {"link to a record", "receiver-3", false}, {"oversized", "receiver-4", false},
              {"small regular file", "receiver-5", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(read_receiver_record_file((folder / row.file).string()).has_value(), row.read);
  }
}

TEST(PortTitle, NamesMakerAndProductReadably) {
  auto usb = [](std::string maker, std::string product) {
    PortInfo p;
    p.kind = PortKind::usb;
    p.manufacturer = std::move(maker);
    p.product = std::move(product);
    p.usb_vendor_id = 0x0403;
    p.usb_product_id = 0x6001;
    return p;
  };
  struct Row {
    const char* name;
    PortInfo port;
    std::string title;
  } rows[] = {
      {"maker and product", usb("Prolific", "USB-Serial Controller"), "Prolific USB-Serial Controller"},
      {"product repeats maker", usb("FTDI", "FTDI USB Serial"), "FTDI USB Serial"},
      {"product only", usb("", "GNSS receiver"), "GNSS receiver (0403:6001)"},
      {"maker only", usb("FTDI", ""), "FTDI USB serial device"},
      {"no strings", usb("", ""), "USB serial device (0403:6001)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(port_title(row.port), row.title);
  }
}

}  // namespace
}  // namespace velmora::serial
