// The termios layer on pseudo-terminal pairs: rates, raw settings, reads,
// exclusive access, modem lines, hang-up, and how open failures are told.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <poll.h>

#include "linux/serial/device.hpp"
#include "linux/serial/service.hpp"
#include "tests/support/pty.hpp"

namespace velmora::serial {
namespace {

using harness::Pty;

// Gathers bytes until the line falls quiet. The first wait lasts up to timeout_ms, and after each
// chunk it shrinks to 50 ms, so data that comes in pieces is joined without a full second's delay
// at the end. If nothing arrives, the result is empty.
std::string read_all_available(Device& dev, int timeout_ms = 1000) {
  std::string out;
  pollfd p{dev.fd(), POLLIN, 0};
  while (poll(&p, 1, timeout_ms) > 0) {
    std::uint8_t buf[512];
    ReadResult r = dev.read(buf, sizeof buf);
    // After a hang-up poll keeps returning at once, so leaving on every status but data keeps this
    // loop from spinning.
    if (r.status != ReadStatus::data) break;
    out.append(reinterpret_cast<char*>(buf), r.count);
    timeout_ms = 50;
  }
  return out;
}

TEST(SerialDevice, OpensRawAtEveryRate) {
  // The page's four rates, then rates that need the arbitrary-rate interface.
  for (std::uint32_t rate : {4800u, 9600u, 38400u, 115200u, 250000u, 31250u}) {
    SCOPED_TRACE("rate " + std::to_string(rate));
    Pty pty;
    ASSERT_TRUE(pty.ok());
    auto opened = Device::open(pty.path, LineSettings{rate});
    ASSERT_TRUE(opened) << opened.error().detail;
    Device& dev = *opened;
    EXPECT_EQ(current_baud_rate(dev.fd()), rate);

    termios tio {};
    ASSERT_EQ(tcgetattr(dev.fd(), &tio), 0);
    // CSIZE covers several bits, so the whole field is compared with CS8.
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    // CLOCAL makes the terminal ignore the carrier line, and CREAD enables receiving.
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    // Flow control would take the XON and XOFF bytes out of the stream, and the other two flags
    // would rewrite line ends.
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR), 0u);
    // ICANON would hold bytes back until a line is complete, ECHO would send them back to the
    // sender, and ISIG would turn bytes such as 0x03 into signals.
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_NE(fcntl(dev.fd(), F_GETFL) & O_NONBLOCK, 0);
  }
}

TEST(SerialDevice, ReadsChunksUnchangedAndInOrder) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  auto opened = Device::open(pty.path, LineSettings{9600});
  ASSERT_TRUE(opened) << opened.error().detail;
  Device& dev = *opened;

  std::uint8_t buf[64];
  // This has to run before anything is written: an idle line must report would_block instead of
  // stalling the caller.
  EXPECT_EQ(dev.read(buf, sizeof buf).status, ReadStatus::would_block);

  // CR LF and CR must pass as they are: the port is raw.
  const std::string chunks[] = {"$GPGGA,1234", "56.00,4807.0", "38,N*47\r\nA\rB\n\xFF\xFE"};
  std::string expected;
  for (const auto& c : chunks) {
    pty.write(c);
    expected += c;
  }
  // Only the joined bytes are compared, since reads need not return the same pieces that were
  // written.
  EXPECT_EQ(read_all_available(dev), expected);
}

TEST(SerialDevice, OpeningDiscardsWhatArrivedBefore) {
  // Bytes that waited in the line before an open (sent at another rate, say)
  // are not read as the new connection's; the receiver keeps its own end of
  // the line open, so the line keeps them between two opens.
  Pty pty;
  ASSERT_TRUE(pty.ok());
  // This plain descriptor stands for the receiver's own end and stays open through both rounds.
  // O_NOCTTY keeps the terminal from becoming the test's controlling terminal.
  const int held = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  pty.write("queued before the first open\n");
  // The 9600 round must drop the text queued above, and the 115200 round the text queued at the
  // end of the first. What is written after each open must still arrive, so round one reads
  // exactly "at 9600\n".
  for (std::uint32_t rate : {9600u, 115200u}) {
    SCOPED_TRACE("rate " + std::to_string(rate));
    auto opened = Device::open(pty.path, LineSettings{rate});
    ASSERT_TRUE(opened) << opened.error().detail;
    pty.write("at " + std::to_string(rate) + "\n");
    EXPECT_EQ(read_all_available(*opened), "at " + std::to_string(rate) + "\n");
    // Without this close the next round's open would be refused as busy.
    opened->close();
    pty.write("queued while closed\n");
  }
  ::close(held);
}

TEST(SerialDevice, SecondHolderIsRefusedUntilClosed) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  auto first = Device::open(pty.path, LineSettings{9600});
  ASSERT_TRUE(first) << first.error().detail;

  auto second = Device::open(pty.path, LineSettings{9600});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, OpenFailure::busy) << second.error().detail;
  // The kind tells busy apart, but the resulting Error carries only the general text.
  EXPECT_EQ(open_failure(second.error(), pty.path), (Error{"NetworkError", "Failed to open serial port."}));

  first->close();
  // A different rate shows that the new holder can also configure the port after the first one
  // lets go.
  auto again = Device::open(pty.path, LineSettings{4800});
  ASSERT_TRUE(again) << again.error().detail;
  pty.write("after reopen\n");
  EXPECT_EQ(read_all_available(*again), "after reopen\n");
}

TEST(SerialDevice, ModemLinesOnPseudoTerminalAreReportedUnsupported) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  auto dev = Device::open(pty.path, LineSettings{9600});
  ASSERT_TRUE(dev);
  OutputSignals low{false, false, std::nullopt};
  const auto set = dev->set_signals(low);
  ASSERT_FALSE(set);
  // Linux pseudo-terminals have no modem lines, so the request fails with ENOTTY, and that errno
  // value must reach the caller.
  EXPECT_EQ(set.error(), ENOTTY);
  const auto got = dev->get_signals();
  ASSERT_FALSE(got);
  EXPECT_NE(got.error(), 0);
}

TEST(SerialDevice, HangUpIsSeenAsGone) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  auto opened = Device::open(pty.path, LineSettings{9600});
  ASSERT_TRUE(opened);
  Device& dev = *opened;
  pty.write("last words\n");
  // The line is drained first, so the read after the unplug has no data left to return and must
  // report the hang-up.
  EXPECT_EQ(read_all_available(dev), "last words\n");
  pty.unplug();
  std::uint8_t buf[16];
  EXPECT_EQ(dev.read(buf, sizeof buf).status, ReadStatus::gone);
}

// /dev/null exists and can be opened, so its failure comes from not being a terminal. Both kinds
// end in the same Error; only the kind differs.
TEST(SerialDevice, OpenFailuresAreClassified) {
  struct Row {
    const char* name;
    const char* path;
    OpenFailure kind;
  } rows[] = {
      {"missing node", "/dev/velmora-no-such-port", OpenFailure::not_found},
      {"not a terminal", "/dev/null", OpenFailure::unsupported},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto dev = Device::open(row.path, LineSettings{9600});
    ASSERT_FALSE(dev);
    EXPECT_EQ(dev.error().kind, row.kind) << dev.error().detail;
    EXPECT_EQ(open_failure(dev.error(), row.path), (Error{"NetworkError", "Failed to open serial port."}));
  }
}

// A user outside the device's group: run the open in a child that drops to
// "nobody", against a node only root may open.
TEST(SerialDevice, PermissionRefusedGetsItsOwnMessage) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
  Pty pty;
  ASSERT_TRUE(pty.ok());
  // Root ownership with mode 0600 leaves group and others no access, so the child's open has to
  // fail on permissions.
  ASSERT_EQ(chown(pty.path.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(pty.path.c_str(), 0600), 0);

  // Giving up root cannot be undone within a process, so a child does it and the test process
  // keeps its rights.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The order matters: once setuid has dropped root, the process may no longer change its
    // groups. Clearing the supplementary groups keeps an inherited one from granting access.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    auto dev = Device::open(pty.path, LineSettings{9600});
    if (dev) _exit(4);
    // The child reports through its exit status: 3 means the user switch failed, 4 that the open
    // succeeded, 5 that the failure was of another kind. _exit skips the test framework's exit
    // handlers copied by fork.
    if (dev.error().kind != OpenFailure::permission_denied) _exit(5);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The wording is checked on a hand-built error, so the path in the message can be a typical USB
  // port instead of the pseudo-terminal.
  OpenError denied{OpenFailure::permission_denied, EACCES, "open"};
  const Error failure = open_failure(denied, "/dev/ttyUSB0");
  EXPECT_EQ(failure.name, "SecurityError");
  const std::string& text = failure.message;
  EXPECT_NE(text.find("/dev/ttyUSB0"), std::string::npos) << text;
  EXPECT_NE(text.find("dialout"), std::string::npos) << text;
  EXPECT_EQ(text.find("already open"), std::string::npos) << text;
}

}  // namespace
}  // namespace velmora::serial
