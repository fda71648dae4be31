// velmora-demo-receiver: a simulated GPS receiver on a pseudo-terminal.
// It streams NMEA at 1 Hz, paced as a serial line at the chosen rate, and
// publishes itself so the program's port chooser lists it as
// "Simulated receiver" with its rate and pid. Faults can be switched on at start or at run time.
// With --replay it plays a recording (a saved log) instead of its own sky.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "binary_frames.hpp"
#include "nmea_sky.hpp"
#include "records/receiver_folder.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using velmora::records::ReceiverRecord;

enum class Mode { normal, garbage, silence, no_newlines };

const char* mode_name(Mode m) {
  switch (m) {
    case Mode::normal: return "normal";
    case Mode::garbage: return "garbage";
    case Mode::silence: return "silence";
    case Mode::no_newlines: return "no-newlines";
  }
  return "?";
}

constexpr const char* kUsage =
    "Usage: velmora-demo-receiver [options]\n"
    "\n"
    "A simulated GPS receiver: opens a pseudo-terminal, streams NMEA 0183\n"
    "(GGA, RMC, GSA, GSV from GPS, GLONASS, Galileo, BeiDou) once a second and\n"
    "publishes itself so " VELMORA_PRODUCT_NAME " lists it as \"Simulated\n"
    "receiver\" with its rate and pid in its port chooser. It prints its pid\n"
    "and its pseudo-terminal at start.\n"
    "\n"
    "Options:\n"
    "  --baud N            line rate to pace the output at (bytes/s = N/10);\n"
    "                      4800, 9600 (default), 38400, 115200 or any rate.\n"
    "                      A program that opens the port at another rate\n"
    "                      receives garbage, as with a real receiver.\n"
    "  --any-baud          send clean data whatever rate the port is opened at\n"
    "  --fault MODE        garbage | silence | no-newlines | unplug\n"
    "  --fault-after S     switch the fault on after S seconds (default 0;\n"
    "                      for unplug 10)\n"
    "  --seed N            another sky (default 1)\n"
    "  --multiband         NMEA 4.11 multi-band output: two signals per system\n"
    "                      (GPS L1 C/A + L5, GLONASS L1 + L2, Galileo E1 + E5a,\n"
    "                      BeiDou B1I + B2a), a GSV series per signal with its\n"
    "                      signal ID, a GNGSA per system with its system ID,\n"
    "                      satellites numbered 1-36 in every system (GPS 1-32).\n"
    "                      A whole epoch (up to about 1,900 bytes) fits from\n"
    "                      38400 baud up; on a slower line whole GSV series are\n"
    "                      dropped\n"
    "  --replay FILE       send the bytes of FILE (a saved log) instead of its\n"
    "                      own sky, unchanged, at the line rate of --baud; at\n"
    "                      its end the receiver unplugs itself (replug starts\n"
    "                      the recording again)\n"
    "  --loop              with --replay: start again at the end instead\n"
    "  --ubx               UBX frames between the NMEA sentences: NAV-PVT after\n"
    "                      RMC; NAV-SAT, NAV-SIG, NAV-DOP and NAV-STATUS at the\n"
    "                      end of each second, MON-RF every 5 s, MON-VER at the\n"
    "                      start and every 30 s\n"
    "  --ubx-only          the same UBX frames only, no NMEA\n"
    "  --rtcm              an RTCM 3 stream too: 1005 and 1033 every fifth\n"
    "                      second, MSM7 (1077, 1087, 1097, 1127) every second,\n"
    "                      ahead of the rest\n"
    "                      (binary frames go first within the line's budget;\n"
    "                      at a wrong rate they are garbled like the rest)\n"
    "  --dump N            write N seconds of output to stdout at once and\n"
    "                      exit (no pseudo-terminal)\n"
    "  --help              this text\n"
    "\n"
    "While it runs, type a command and Enter: normal, garbage, silence,\n"
    "no-newlines, unplug, replug (first letter is enough; \"o\" for normal).\n"
    "Signals: SIGUSR1 unplugs (or plugs back in), SIGUSR2 steps through\n"
    "normal, garbage, silence, no-newlines.\n";

volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_toggle_plug = 0;
volatile std::sig_atomic_t g_next_mode = 0;

void on_signal(int sig) {
  if (sig == SIGUSR1) g_toggle_plug = 1;
  else if (sig == SIGUSR2) g_next_mode = 1;
  else g_stop = 1;
}

struct RateCode {
  unsigned rate;
  speed_t code;
};
constexpr RateCode kRates[] = {{1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
                               {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
                               {230400, B230400}, {460800, B460800}, {921600, B921600}};

std::optional<unsigned> standard_rate(speed_t code) {
  for (const auto& r : kRates)
    if (r.code == code) return r.rate;
  return std::nullopt;
}

std::optional<speed_t> standard_code(unsigned rate) {
  for (const auto& r : kRates)
    if (r.rate == rate) return r.code;
  return std::nullopt;
}

class Receiver {
 public:
  Receiver(unsigned baud, bool any_baud, unsigned seed) : baud_(baud), any_baud_(any_baud), garble_state_(seed) {}
  ~Receiver() { unplug(false); }

  bool plugged() const { return master_ >= 0; }
  const std::string& path() const { return path_; }

  bool plug() {
    if (plugged()) return true;
    int slave = -1;
    char name[256] = {};
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) {
      std::perror("openpty");
      master_ = -1;
      return false;
    }
    // The receiver keeps its own end of the line open, raw and at its rate,
    // so the line stays up between programs that open and close it.
    slave_ = slave;
    termios tio {};
    tcgetattr(slave_, &tio);
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    if (auto code = standard_code(baud_)) {
      cfsetispeed(&tio, *code);
      cfsetospeed(&tio, *code);
    }
    tcsetattr(slave_, TCSANOW, &tio);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    path_ = name;
    chmod(name, 0660);

    folder_ = velmora::records::receiver_folder(true);
    if (folder_) {
      // The chooser adds the pid; the rate tells two receivers apart too.
      ReceiverRecord record{path_, "Simulated receiver, " + std::to_string(baud_) + " baud",
                            static_cast<long>(getpid())};
      if (!velmora::records::write_receiver_record(*folder_, record)) folder_.reset();
    }
    std::printf("Simulated receiver on %s at %u baud, pid %ld", path_.c_str(), baud_, static_cast<long>(getpid()));
    if (folder_) std::printf(" (listed through %s)", velmora::records::receiver_record_file(*folder_, getpid()).c_str());
    else std::printf(" (could not publish it for the port chooser; open %s directly)", path_.c_str());
    std::printf("\n");
    std::fflush(stdout);
    return true;
  }

  void unplug(bool announce = true) {
    if (!plugged()) return;
    if (folder_) std::remove(velmora::records::receiver_record_file(*folder_, getpid()).c_str());
    ::close(master_);
    ::close(slave_);
    master_ = slave_ = -1;
    pending_.clear();
    if (announce) {
      std::printf("Unplugged %s\n", path_.c_str());
      std::fflush(stdout);
    }
  }

  // The rate the program on the other end opened the line at matches ours.
  bool rate_matches() const {
    if (any_baud_ || slave_ < 0) return true;
    termios tio {};
    if (tcgetattr(slave_, &tio) != 0) return true;
    auto rate = standard_rate(cfgetispeed(&tio));
    return rate && *rate == baud_;
  }

  // Bytes that can be queued now without overrunning the line.
  std::size_t room() const { return pending_.size() >= baud_ / 10 ? 0 : baud_ / 10 - pending_.size(); }
  // Everything queued has been sent and read by the program on the other end
  // (bytes still in the line's buffer would be lost with an unplug).
  bool drained() const {
    int unread = 0;
    return pending_.empty() && (slave_ < 0 || ioctl(slave_, TIOCINQ, &unread) != 0 || unread == 0);
  }

  void queue(const std::string& bytes) {
    if (pending_.size() > baud_ / 10) pending_.clear();  // more than a second behind: the line overran
    pending_ += bytes;
  }

  // Sends what the line rate allows by `now` (bytes/s = baud / 10). Whether
  // the bytes arrive readable is decided here, as they go out, from the rate
  // the other end has set at this moment: bytes queued before it changed its
  // rate arrive as they would on a real line.
  void pace(Clock::time_point now) {
    if (!plugged()) return;
    double allowed = std::chrono::duration<double>(now - last_send_).count() * baud_ / 10.0 + carry_;
    last_send_ = now;
    std::size_t n = std::min<std::size_t>(pending_.size(), static_cast<std::size_t>(allowed));
    carry_ = pending_.empty() ? 0.0 : std::min(allowed - static_cast<double>(n), baud_ / 10.0);
    if (n == 0) return;
    if (!rate_matches()) {
      // Garbled bytes that do not fit into the line are lost as noise.
      const std::string noise = velmora::demo::garble(pending_.substr(0, n), &garble_state_);
      if (::write(master_, noise.data(), noise.size()) > 0 || errno == EAGAIN || errno == EWOULDBLOCK)
        pending_.erase(0, n);
    } else {
      ssize_t w = ::write(master_, pending_.data(), n);
      if (w > 0) pending_.erase(0, static_cast<std::size_t>(w));
      else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) pending_.erase(0, n);  // nobody reads: lost
    }
    // Whatever a program sends to the receiver is read and ignored.
    char sink[256];
    while (::read(master_, sink, sizeof sink) > 0) {
    }
  }

  int master() const { return master_; }

 private:
  unsigned baud_;
  bool any_baud_;
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::optional<std::string> folder_;
  std::string pending_;
  Clock::time_point last_send_ = Clock::now();
  double carry_ = 0.0;
  unsigned garble_state_;
};

bool parse_unsigned(const char* text, unsigned* out) {
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text, &end, 10);
  if (errno != 0 || !end || *end != '\0' || end == text || v == 0 || v > 4000000) return false;
  *out = static_cast<unsigned>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned baud = 9600, seed = 1, fault_after = 0;
  bool any_baud = false, fault_after_given = false, loop = false, multiband = false;
  velmora::demo::BinaryOutput binary;
  unsigned dump_seconds = 0;
  std::string fault, replay_path;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char* what) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "velmora-demo-receiver: %s needs a value (see --help)\n", what);
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--baud") {
      if (!parse_unsigned(value("--baud"), &baud)) {
        std::fprintf(stderr, "velmora-demo-receiver: --baud wants a rate from 1 to 4000000\n");
        return 2;
      }
    } else if (arg == "--any-baud") {
      any_baud = true;
    } else if (arg == "--fault") {
      fault = value("--fault");
      if (fault != "garbage" && fault != "silence" && fault != "no-newlines" && fault != "unplug") {
        std::fprintf(stderr, "velmora-demo-receiver: unknown fault '%s' (garbage, silence, no-newlines, unplug)\n",
                     fault.c_str());
        return 2;
      }
    } else if (arg == "--fault-after") {
      unsigned s = 0;
      const char* v = value("--fault-after");
      if (std::strcmp(v, "0") != 0 && !parse_unsigned(v, &s)) {
        std::fprintf(stderr, "velmora-demo-receiver: --fault-after wants whole seconds\n");
        return 2;
      }
      fault_after = s;
      fault_after_given = true;
    } else if (arg == "--seed") {
      if (!parse_unsigned(value("--seed"), &seed)) {
        std::fprintf(stderr, "velmora-demo-receiver: --seed wants a positive number\n");
        return 2;
      }
    } else if (arg == "--multiband") {
      multiband = true;
    } else if (arg == "--replay") {
      replay_path = value("--replay");
    } else if (arg == "--loop") {
      loop = true;
    } else if (arg == "--ubx" || arg == "--ubx-only" || arg == "--rtcm") {
      (arg == "--ubx" ? binary.ubx : arg == "--rtcm" ? binary.rtcm : binary.ubx_only) = true;
    } else if (arg == "--dump") {
      if (!parse_unsigned(value("--dump"), &dump_seconds)) {
        std::fprintf(stderr, "velmora-demo-receiver: --dump wants a number of seconds\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "velmora-demo-receiver: unknown option '%s' (see --help)\n", arg.c_str());
      return 2;
    }
  }
  if (fault == "unplug" && !fault_after_given) fault_after = 10;
  if (dump_seconds > 0 && !replay_path.empty()) {
    std::fprintf(stderr, "velmora-demo-receiver: --dump writes the receiver's own sky, not a recording\n");
    return 2;
  }
  if (loop && replay_path.empty()) {
    std::fprintf(stderr, "velmora-demo-receiver: --loop goes with --replay FILE\n");
    return 2;
  }
  int replay = -1;
  if (!replay_path.empty()) {
    replay = ::open(replay_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (replay < 0) {
      std::fprintf(stderr, "velmora-demo-receiver: cannot read %s: %s\n", replay_path.c_str(), std::strerror(errno));
      return 2;
    }
  }

  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) sigaction(sig, &sa, nullptr);
  std::signal(SIGTTIN, SIG_IGN);  // started in the background of a shell: stdin reads fail instead of stopping
  std::signal(SIGPIPE, SIG_IGN);

  velmora::demo::Sky sky(seed);
  unsigned garble_state = seed;
  // One second of the receiver's own output as the line carries it.
  auto epoch_bytes = [&](double t, std::time_t utc, bool garbled, bool no_newlines) {
    auto all = multiband ? sky.multiband_epoch(t, utc) : sky.epoch(t, utc);
    const std::size_t budget = baud / 10 * 9 / 10;
    std::string bytes;
    if (binary.any()) {
      bytes = velmora::demo::epoch_with_frames(all, binary, t, utc, budget, no_newlines && !garbled);
    } else {
      for (const auto& s : velmora::demo::fit_to_budget(all, budget)) bytes += s;
      if (no_newlines && !garbled) std::erase_if(bytes, [](char c) { return c == '\r' || c == '\n'; });
    }
    return garbled ? velmora::demo::garble(bytes, &garble_state) : bytes;
  };
  if (dump_seconds > 0) {
    const std::time_t start_utc = std::time(nullptr);
    for (unsigned i = 0; i < dump_seconds; ++i) {
      std::string bytes = epoch_bytes(i, start_utc + i, fault == "garbage", fault == "no-newlines");
      std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
  }

  Receiver receiver(baud, any_baud, seed);
  if (!receiver.plug()) return 1;

  Mode mode = Mode::normal;
  bool fault_pending = !fault.empty();
  bool stdin_open = true;
  std::string command;
  const auto start = Clock::now();
  auto next_epoch = start;
  const std::time_t start_utc = std::time(nullptr);

  auto set_mode = [&](Mode m) {
    mode = m;
    std::printf("Output: %s\n", mode_name(m));
    std::fflush(stdout);
  };
  // A recording starts from its beginning each time the receiver is plugged in.
  Clock::time_point ended{};          // when the end of the recording was reached
  Clock::time_point drained_since{};  // since when the other side has read everything
  auto plug_in = [&] {
    if (receiver.plugged()) return;
    ended = drained_since = {};
    if (replay >= 0) ::lseek(replay, 0, SEEK_SET);
    receiver.plug();
  };
  auto run_command = [&](const std::string& c) {
    if (c.empty()) return;
    if (c == "normal" || c == "o") set_mode(Mode::normal);
    else if (c == "garbage" || c == "g") set_mode(Mode::garbage);
    else if (c == "silence" || c == "s") set_mode(Mode::silence);
    else if (c == "no-newlines" || c == "n") set_mode(Mode::no_newlines);
    else if (c == "unplug" || c == "u") receiver.unplug();
    else if (c == "replug" || c == "r") plug_in();
    else std::printf("Unknown command '%s': normal, garbage, silence, no-newlines, unplug, replug\n", c.c_str());
    std::fflush(stdout);
  };

  while (!g_stop) {
    auto now = Clock::now();
    double t = std::chrono::duration<double>(now - start).count();
    if (fault_pending && t >= fault_after) {
      fault_pending = false;
      if (fault == "unplug") receiver.unplug();
      else run_command(fault);
    }
    if (g_toggle_plug) {
      g_toggle_plug = 0;
      if (receiver.plugged()) receiver.unplug();
      else plug_in();
    }
    if (g_next_mode) {
      g_next_mode = 0;
      set_mode(static_cast<Mode>((static_cast<int>(mode) + 1) % 4));
    }
    if (replay >= 0) {
      // The recording's bytes as they are, topped up as the line sends them.
      if (receiver.plugged() && mode != Mode::silence && receiver.room() > 0) {
        std::string bytes(std::min<std::size_t>(receiver.room(), 4096), '\0');
        const ssize_t n = ::read(replay, bytes.data(), bytes.size());
        if (n > 0) {
          bytes.resize(static_cast<std::size_t>(n));
          if (mode == Mode::garbage) bytes = velmora::demo::garble(bytes, &garble_state);
          else if (mode == Mode::no_newlines) std::erase_if(bytes, [](char c) { return c == '\r' || c == '\n'; });
          receiver.queue(bytes);
        } else if (n == 0 && loop) {
          ::lseek(replay, 0, SEEK_SET);
        } else if (n == 0) {
          // The end: once the other side has read it all for a moment (the
          // kernel hands written bytes on a little later), or nobody reads.
          if (ended == Clock::time_point{}) ended = now;
          if (!receiver.drained()) drained_since = {};
          else if (drained_since == Clock::time_point{}) drained_since = now;
          if ((drained_since != Clock::time_point{} && now - drained_since > std::chrono::milliseconds(300)) ||
              now - ended > std::chrono::seconds(5)) {
            std::printf("End of recording %s\n", replay_path.c_str());
            receiver.unplug();
          }
        }
      }
    } else if (now >= next_epoch) {
      next_epoch += std::chrono::seconds(1);
      if (receiver.plugged() && mode != Mode::silence) {
        auto whole = static_cast<std::time_t>(t + 0.5);
        receiver.queue(epoch_bytes(t, start_utc + whole, mode == Mode::garbage, mode == Mode::no_newlines));
      }
    }
    receiver.pace(now);

    pollfd fds[1] = {{stdin_open ? 0 : -1, POLLIN, 0}};
    if (poll(fds, 1, 5) > 0 && (fds[0].revents & (POLLIN | POLLHUP))) {
      char buf[256];
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n <= 0) {
        stdin_open = false;  // no terminal (or it went away): signals still work
      } else {
        for (ssize_t i = 0; i < n; ++i) {
          if (buf[i] == '\n') {
            run_command(command);
            command.clear();
          } else if (buf[i] != '\r') {
            command += buf[i];
          }
        }
      }
    }
  }
  receiver.unplug(false);
  return 0;
}
