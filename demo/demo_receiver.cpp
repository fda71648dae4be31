// velmora-demo-receiver: a simulated GPS receiver on a pseudo-terminal.
// It streams NMEA at 1 Hz, paced as a serial line at the chosen rate, and
// publishes itself so the program's port chooser lists it as
// "Simulated receiver" with its rate and pid. Faults can be switched on at start or at run time.
// With --replay it plays a recording (a saved log) instead of its own sky.
// It answers what a program writes to it as the chosen family of receivers
// does: acknowledgements, its identity, another epoch rate, another line
// rate, restarts.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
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
#include "receiver_family.hpp"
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
    "  --static            the antenna stands still (the default): its fix\n"
    "                      scatters by a metre or so, speed a few hundredths\n"
    "                      of a knot, no course over ground\n"
    "  --moving            the antenna drives round a circle of 320 m radius at\n"
    "                      about 6.5 knots; RMC's course is the direction it\n"
    "                      moves\n"
    "  --sky-speed N       satellites move N times faster than the real sky\n"
    "                      (default 1: a pass takes hours, elevations change by\n"
    "                      under a degree a minute); for tests and demos, e.g.\n"
    "                      60 for an hour's sky in a minute\n"
    "  --multiband         NMEA 4.11 multi-band output: two signals per system\n"
    "                      (GPS L1 C/A + L5, GLONASS L1 + L2, Galileo E1 + E5a,\n"
    "                      BeiDou B1I + B2a), a GSV series per signal with its\n"
    "                      signal ID, a GNGSA per system with its system ID,\n"
    "                      GLONASS satellites numbered 65-96 as receivers send\n"
    "                      them, the others from 1 in every system (GPS 1-32,\n"
    "                      Galileo and BeiDou 1-36).\n"
    "                      A whole epoch (up to about 1,650 bytes) fits from\n"
    "                      19200 baud up; on a slower line whole GSV series are\n"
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
    "  --family F          answer commands written to the port as this family\n"
    "                      of receivers does: ublox (the default; generation\n"
    "                      9, UBX CFG-VALSET and the older CFG messages),\n"
    "                      ublox8 (CFG-RATE, CFG-PRT; CFG-VALSET refused), mtk\n"
    "                      ($PMTK sentences) or pair ($PAIR sentences). It\n"
    "                      acknowledges what it takes and refuses what it does\n"
    "                      not know, answers the identity query (UBX MON-VER,\n"
    "                      PMTK605, PAIR021), changes its epoch rate (up to\n"
    "                      10 Hz and more; whole GSV series are dropped when an\n"
    "                      epoch does not fit the line), switches its line rate\n"
    "                      about 50 ms after acknowledging it (a program still\n"
    "                      at the old rate then reads garbage) and, on a\n"
    "                      restart, drops its fix until it has found it again.\n"
    "                      Commands sent at a wrong rate arrive garbled and are\n"
    "                      not taken\n"
    "  --ignore-baud       acknowledge a change of line rate but keep the rate,\n"
    "                      as receivers sometimes do\n"
    "  --ttff-cold S       seconds to a fix after a cold start (default 26): no\n"
    "                      satellite in view meanwhile\n"
    "  --ttff-warm S       after a warm start (default 8) and\n"
    "  --ttff-hot S        after a hot start (default 1): satellites in view,\n"
    "                      none tracked meanwhile\n"
    "  --sky-mask AZ1-AZ2:EL\n"
    "                      an obstruction: satellites from azimuth AZ1\n"
    "                      clockwise to AZ2 (degrees; 300-60 crosses north) and\n"
    "                      below elevation EL are in view but not tracked (GSV\n"
    "                      and NAV-SAT report them with no C/N0); repeatable\n"
    "  --cn0-offset DB     add DB to every C/N0 (e.g. -15 for a poor antenna or\n"
    "                      a long cable; never below 0): fewer satellites are\n"
    "                      strong enough to be used\n"
    "  --time-scale N      the receiver's clock runs N times faster than the\n"
    "                      wall clock (default 1): N epochs a second, each a\n"
    "                      second later in UTC, for tests that need minutes\n"
    "                      of receiver time (10 with --baud 115200 fits a\n"
    "                      single-band sky)\n"
    "  --dump N            write N seconds of output to stdout at once and\n"
    "                      exit (no pseudo-terminal)\n"
    "  --dump-from UTC     with --dump: the first second's time, as\n"
    "                      YYYY-MM-DDTHH:MM:SSZ (default: now), e.g. an hour\n"
    "                      before midnight to cross it\n"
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
  unsigned baud() const { return baud_; }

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
    publish();
    std::printf("Simulated receiver on %s at %u baud, pid %ld", path_.c_str(), baud_, static_cast<long>(getpid()));
    if (folder_) std::printf(" (listed through %s)", velmora::records::receiver_record_file(*folder_, getpid()).c_str());
    else std::printf(" (could not publish it for the port chooser; open %s directly)", path_.c_str());
    std::printf("\n");
    std::fflush(stdout);
    return true;
  }

  // The record the port chooser lists, with the rate the receiver talks at.
  void publish() {
    if (!folder_) return;
    // The chooser adds the pid; the rate tells two receivers apart too.
    ReceiverRecord record{path_, "Simulated receiver, " + std::to_string(baud_) + " baud", static_cast<long>(getpid())};
    if (!velmora::records::write_receiver_record(*folder_, record)) folder_.reset();
  }

  // Talks at `baud` from about 50 ms after everything queued so far (the
  // acknowledgement of the change last) has gone out at the old rate.
  void switch_baud_after_queued(unsigned baud) {
    next_baud_ = baud;
    switch_after_ = pending_.size();
    switch_at_ = {};
  }

  // What the program on the other end wrote. Written at a rate other than
  // the receiver's, it arrives garbled: nothing of it is handed on.
  std::string take_incoming() {
    std::string in;
    if (!plugged()) return in;
    char buf[512];
    ssize_t n;
    while ((n = ::read(master_, buf, sizeof buf)) > 0) in.append(buf, static_cast<std::size_t>(n));
    if (!rate_matches()) in.clear();
    return in;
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
    if (pending_.size() > baud_ / 10) {  // more than a second behind: the line overran
      pending_.clear();
      switch_after_ = 0;
    }
    pending_ += bytes;
  }

  // Sends what the line rate allows by `now` (bytes/s = baud / 10). Whether
  // the bytes arrive readable is decided here, as they go out, from the rate
  // the other end has set at this moment: bytes queued before it changed its
  // rate arrive as they would on a real line.
  void pace(Clock::time_point now) {
    if (!plugged()) return;
    if (next_baud_ != 0 && switch_after_ == 0) {
      // The acknowledgement has gone: a pause, then the new rate.
      if (switch_at_ == Clock::time_point{}) switch_at_ = now + std::chrono::milliseconds(50);
      if (now < switch_at_) {
        last_send_ = now;
        carry_ = 0.0;
        return;
      }
      baud_ = next_baud_;
      next_baud_ = 0;
      std::printf("Line rate now %u baud\n", baud_);
      std::fflush(stdout);
      publish();
    }
    double allowed = std::chrono::duration<double>(now - last_send_).count() * baud_ / 10.0 + carry_;
    last_send_ = now;
    std::size_t n = std::min<std::size_t>(pending_.size(), static_cast<std::size_t>(allowed));
    carry_ = pending_.empty() ? 0.0 : std::min(allowed - static_cast<double>(n), baud_ / 10.0);
    if (n == 0) return;
    std::size_t sent = 0;
    if (!rate_matches()) {
      // Garbled bytes that do not fit into the line are lost as noise.
      const std::string noise = velmora::demo::garble(pending_.substr(0, n), &garble_state_);
      if (::write(master_, noise.data(), noise.size()) > 0 || errno == EAGAIN || errno == EWOULDBLOCK) sent = n;
    } else {
      ssize_t w = ::write(master_, pending_.data(), n);
      if (w > 0) sent = static_cast<std::size_t>(w);
      else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) sent = n;  // nobody reads: lost
    }
    pending_.erase(0, sent);
    switch_after_ -= std::min(switch_after_, sent);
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
  unsigned next_baud_ = 0;        // a rate to switch to (0: none)
  std::size_t switch_after_ = 0;  // bytes still to go out at the old rate
  Clock::time_point switch_at_{};
};

bool parse_unsigned(const char* text, unsigned* out) {
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text, &end, 10);
  if (errno != 0 || !end || *end != '\0' || end == text || v == 0 || v > 4000000) return false;
  *out = static_cast<unsigned>(v);
  return true;
}

// "YYYY-MM-DDTHH:MM:SSZ" (the Z may be left out) as a UTC time.
bool parse_utc(const char* text, std::time_t* out) {
  int y, mo, d, h, mi, s, used = 0;
  if (std::sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6) return false;
  if (text[used] == 'Z') ++used;
  if (text[used] != '\0' || y < 1980 || y > 2099 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) {
    return false;
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  *out = timegm(&tm);
  return true;
}

bool parse_number(const char* text, double low, double high, double* out) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !(v >= low && v <= high)) return false;
  *out = v;
  return true;
}

const char* restart_name(velmora::demo::Restart r) {
  switch (r) {
    case velmora::demo::Restart::hot: return "hot";
    case velmora::demo::Restart::warm: return "warm";
    case velmora::demo::Restart::cold: return "cold";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  unsigned baud = 9600, seed = 1, fault_after = 0;
  bool any_baud = false, fault_after_given = false, loop = false, multiband = false;
  velmora::demo::SkyOptions sky_options;
  velmora::demo::BinaryOutput binary;
  unsigned dump_seconds = 0;
  std::optional<std::time_t> dump_from;
  unsigned time_scale = 1;
  std::string fault, replay_path;
  velmora::demo::Family family = velmora::demo::Family::ublox;
  bool ignore_baud = false;
  double ttff_seconds[3] = {1, 8, 26};  // hot, warm, cold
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
    } else if (arg == "--static" || arg == "--moving") {
      sky_options.moving = arg == "--moving";
    } else if (arg == "--sky-speed") {
      const char* v = value("--sky-speed");
      char* end = nullptr;
      errno = 0;
      const double speed = std::strtod(v, &end);
      if (errno != 0 || end == v || *end != '\0' || !(speed > 0 && speed <= 100000)) {
        std::fprintf(stderr, "velmora-demo-receiver: --sky-speed wants a factor above 0, up to 100000\n");
        return 2;
      }
      sky_options.sky_speed = speed;
    } else if (arg == "--multiband") {
      multiband = true;
    } else if (arg == "--replay") {
      replay_path = value("--replay");
    } else if (arg == "--loop") {
      loop = true;
    } else if (arg == "--ubx" || arg == "--ubx-only" || arg == "--rtcm") {
      (arg == "--ubx" ? binary.ubx : arg == "--rtcm" ? binary.rtcm : binary.ubx_only) = true;
    } else if (arg == "--family") {
      const char* v = value("--family");
      auto f = velmora::demo::family_named(v);
      if (!f) {
        std::fprintf(stderr, "velmora-demo-receiver: unknown family '%s' (ublox, ublox8, mtk, pair)\n", v);
        return 2;
      }
      family = *f;
    } else if (arg == "--ignore-baud") {
      ignore_baud = true;
    } else if (arg == "--ttff-hot" || arg == "--ttff-warm" || arg == "--ttff-cold") {
      double* out = &ttff_seconds[arg == "--ttff-hot" ? 0 : arg == "--ttff-warm" ? 1 : 2];
      if (!parse_number(value(arg.c_str()), 0, 3600, out)) {
        std::fprintf(stderr, "velmora-demo-receiver: %s wants seconds from 0 to 3600\n", arg.c_str());
        return 2;
      }
    } else if (arg == "--sky-mask") {
      const char* v = value("--sky-mask");
      auto mask = velmora::demo::parse_sky_mask(v);
      if (!mask) {
        std::fprintf(stderr,
                     "velmora-demo-receiver: --sky-mask wants AZ1-AZ2:EL, azimuths 0-360 and an elevation 0-90 "
                     "(e.g. 90-180:30), not '%s'\n",
                     v);
        return 2;
      }
      sky_options.masks.push_back(*mask);
    } else if (arg == "--cn0-offset") {
      double db = 0;
      if (!parse_number(value("--cn0-offset"), -60, 60, &db)) {
        std::fprintf(stderr, "velmora-demo-receiver: --cn0-offset wants dB from -60 to 60\n");
        return 2;
      }
      sky_options.cn0_offset_db = static_cast<int>(std::lround(db));
    } else if (arg == "--time-scale") {
      if (!parse_unsigned(value("--time-scale"), &time_scale) || time_scale < 1 || time_scale > 100) {
        std::fprintf(stderr, "velmora-demo-receiver: --time-scale wants a whole number from 1 to 100\n");
        return 2;
      }
    } else if (arg == "--dump") {
      if (!parse_unsigned(value("--dump"), &dump_seconds)) {
        std::fprintf(stderr, "velmora-demo-receiver: --dump wants a number of seconds\n");
        return 2;
      }
    } else if (arg == "--dump-from") {
      std::time_t from = 0;
      if (!parse_utc(value("--dump-from"), &from)) {
        std::fprintf(stderr, "velmora-demo-receiver: --dump-from wants a UTC time as YYYY-MM-DDTHH:MM:SSZ\n");
        return 2;
      }
      dump_from = from;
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
  if (dump_from && dump_seconds == 0) {
    std::fprintf(stderr, "velmora-demo-receiver: --dump-from goes with --dump N\n");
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

  velmora::demo::Sky sky(seed, sky_options);
  unsigned garble_state = seed;
  // One epoch of the receiver's own output as a line of `baud` carries it
  // in `interval_ms`.
  auto epoch_bytes = [&](double t, std::time_t utc, int hundredths, unsigned baud, unsigned interval_ms, bool garbled,
                         bool no_newlines) {
    auto all = multiband ? sky.multiband_epoch(t, utc, hundredths) : sky.epoch(t, utc, hundredths);
    const std::size_t budget = static_cast<std::size_t>(baud / 10 * 9 / 10) * interval_ms / 1000;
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
    const std::time_t start_utc = dump_from.value_or(std::time(nullptr));
    for (unsigned i = 0; i < dump_seconds; ++i) {
      std::string bytes = epoch_bytes(i, start_utc + i, 0, baud, 1000, fault == "garbage", fault == "no-newlines");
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
  const std::time_t start_utc = std::time(nullptr);
  // Epochs at whole multiples of the interval since start.
  unsigned interval_ms = 1000;
  long long next_epoch_ms = 0;
  long long fix_at_ms = 0;  // after a restart: the first epoch with a fix again
  velmora::demo::MessageSplitter splitter;
  auto since_start_ms = [&](Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at - start).count() * time_scale;
  };
  // What a program wrote: the family's answer, and what it changes.
  auto take_commands = [&](Clock::time_point now) {
    for (const auto& message : splitter.feed(receiver.take_incoming())) {
      const velmora::demo::Settings settings{interval_ms, receiver.baud()};
      const velmora::demo::Answer a = velmora::demo::answer(family, message, settings);
      if (a.restart) {
        sky.set_search(*a.restart == velmora::demo::Restart::cold ? velmora::demo::Search::blank_sky
                                                                    : velmora::demo::Search::known_sky);
        const double ttff = ttff_seconds[static_cast<int>(*a.restart)];
        fix_at_ms = since_start_ms(now) + std::llround(ttff * 1000);
        std::printf("Restart (%s): a fix again in %g s\n", restart_name(*a.restart), ttff);
      }
      if (!a.reply.empty()) receiver.queue(a.reply);
      if (a.epoch_ms && *a.epoch_ms != interval_ms) {
        // The next epoch at the new pace, none in the past.
        interval_ms = *a.epoch_ms;
        next_epoch_ms = (since_start_ms(now) / interval_ms + 1) * interval_ms;
        std::printf("Epoch every %u ms\n", interval_ms);
      }
      if (a.baud) {
        if (ignore_baud) {
          std::printf("Asked for %u baud: acknowledged, staying at %u baud\n", *a.baud, receiver.baud());
        } else {
          receiver.switch_baud_after_queued(*a.baud);
          std::printf("Switching to %u baud\n", *a.baud);
        }
      }
      std::fflush(stdout);
    }
  };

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
    } else if (since_start_ms(now) >= next_epoch_ms) {
      const long long epoch_ms = next_epoch_ms;
      next_epoch_ms += interval_ms;
      if (sky.search() != velmora::demo::Search::done && epoch_ms >= fix_at_ms) {
        sky.set_search(velmora::demo::Search::done);
        std::printf("Fix again\n");
        std::fflush(stdout);
      }
      if (receiver.plugged() && mode != Mode::silence) {
        receiver.queue(epoch_bytes(static_cast<double>(epoch_ms) / 1000.0,
                                   start_utc + static_cast<std::time_t>(epoch_ms / 1000),
                                   static_cast<int>(epoch_ms % 1000 / 10), receiver.baud(), interval_ms,
                                   mode == Mode::garbage, mode == Mode::no_newlines));
      }
    }
    take_commands(now);
    receiver.pace(now);

    pollfd fds[2] = {{stdin_open ? 0 : -1, POLLIN, 0}, {receiver.master(), POLLIN, 0}};
    if (poll(fds, 2, 5) > 0 && (fds[0].revents & (POLLIN | POLLHUP))) {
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
