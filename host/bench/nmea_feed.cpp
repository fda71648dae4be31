// A receiver for the running-cost benchmark and the soak run (cost_bench.py):
//   velmora_nmea_feed [--copy PATH] [--log PATH]
// Opens a pseudo-terminal, publishes it for the port chooser as
// "Simulated receiver" and prints "pty <path>". Then it takes one
// command per line on standard input and answers each with one line:
//   silent   nothing is sent
//   1hz      one epoch (GGA, RMC, GSA and GSV from GPS, GLONASS, Galileo,
//            BeiDou; about 25 lines) every second
//   10hz     GGA and RMC ten times a second, GSA and GSV once a second
//   line     epochs back to back, as many as the line carries
//   stop     as silent, once everything queued is sent; answers "sent N"
//   quit
// Bytes leave at the 115200-baud line rate (11,520 bytes/s), a few dozen
// every 5 ms as a real line delivers them. Every byte written into the
// terminal is also written, in the same pieces, to --copy (a FIFO the
// Chromium side reads, so both pages get one stream) and to --log.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "nmea_sky.hpp"
#include "records/receiver_folder.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kBytesPerSecond = 11520.0;

enum class Mode { silent, one_hz, ten_hz, line, stopping };

std::string g_record;

void on_signal(int) {
  if (!g_record.empty()) ::unlink(g_record.c_str());
  std::_Exit(1);
}

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// "hhmmss.00" in a GGA or RMC sentence becomes "hhmmss.t0" for the tenth
// `tenth` of the second (checksum recomputed).
std::string at_tenth(const std::string& line, int tenth) {
  std::string body = line.substr(1, line.find('*') - 1);
  const std::size_t dot = body.find(".00,");
  if (dot != std::string::npos) body[dot + 1] = static_cast<char>('0' + tenth);
  return velmora::demo::sentence(body);
}

}  // namespace

int main(int argc, char** argv) {
  std::string copy_path, log_path;
  bool multiband = false;   // NMEA 4.11 multi-band epochs (two signals per system)
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--multiband") multiband = true;
    else if (arg == "--copy" && i + 1 < argc) copy_path = argv[++i];
    else if (arg == "--log" && i + 1 < argc) log_path = argv[++i];
  }
  const int copy = copy_path.empty() ? -1 : ::open(copy_path.c_str(), O_RDWR | O_CLOEXEC);
  const int log = log_path.empty() ? -1 : ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if ((!copy_path.empty() && copy < 0) || (!log_path.empty() && log < 0)) {
    std::perror("velmora_nmea_feed: --copy or --log");
    return 2;
  }

  int master = -1, slave = -1;
  char name[256] = {};
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  termios tio {};
  tcgetattr(slave, &tio);
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  cfsetispeed(&tio, B115200);
  cfsetospeed(&tio, B115200);
  tcsetattr(slave, TCSANOW, &tio);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);

  auto folder = velmora::records::receiver_folder(true);
  if (!folder || !velmora::records::write_receiver_record(
                     *folder, {name, "Simulated receiver", static_cast<long>(getpid())})) {
    std::fprintf(stderr, "velmora_nmea_feed: could not publish the terminal\n");
    return 1;
  }
  g_record = velmora::records::receiver_record_file(*folder, getpid());
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, on_signal);
  std::signal(SIGPIPE, SIG_IGN);
  std::printf("pty %s\n", name);
  std::fflush(stdout);

  const velmora::demo::Sky sky(1);
  const std::time_t start_utc = std::time(nullptr);
  const auto start = Clock::now();
  Mode mode = Mode::silent;
  std::string pending, command;
  long sent_lines = 0;
  double carry = 0.0;
  auto last_send = start;
  long next_tick = 0;       // tenths of a second since start, for 1hz and 10hz
  long line_epoch = 0;      // epochs sent in line mode
  bool running = true;

  while (running) {
    const auto now = Clock::now();
    const double t = std::chrono::duration<double>(now - start).count();
    if (mode == Mode::one_hz || mode == Mode::ten_hz) {
      while (next_tick <= static_cast<long>(t * 10)) {
        const long second = next_tick / 10;
        const int tenth = static_cast<int>(next_tick % 10);
        auto epoch = multiband ? sky.multiband_epoch(static_cast<double>(second), start_utc + second)
                               : sky.epoch(static_cast<double>(second), start_utc + second);
        if (tenth == 0) {
          for (const auto& s : epoch) pending += s;
        } else if (mode == Mode::ten_hz) {
          pending += at_tenth(epoch[0], tenth) + at_tenth(epoch[1], tenth);
        }
        ++next_tick;
      }
    } else if (mode == Mode::line) {
      while (pending.size() < 4096) {
        for (const auto& s : sky.epoch(static_cast<double>(line_epoch), start_utc + line_epoch)) pending += s;
        ++line_epoch;
      }
    }

    // The line rate: what has had time to go since the last piece.
    double allowed = std::chrono::duration<double>(now - last_send).count() * kBytesPerSecond + carry;
    last_send = now;
    std::size_t n = std::min<std::size_t>(pending.size(), static_cast<std::size_t>(allowed));
    carry = pending.empty() ? 0.0 : std::min(allowed - static_cast<double>(n), 64.0);
    if (n > 0) {
      ssize_t w = ::write(master, pending.data(), n);
      if (w > 0) {
        const auto done = static_cast<std::size_t>(w);
        if (copy >= 0) write_all(copy, pending.data(), done);
        if (log >= 0) write_all(log, pending.data(), done);
        for (std::size_t i = 0; i < done; ++i) sent_lines += pending[i] == '\n';
        pending.erase(0, done);
      }
    }
    char sink[256];
    while (::read(master, sink, sizeof sink) > 0) {
    }
    if (mode == Mode::stopping && pending.empty()) {
      mode = Mode::silent;
      std::printf("sent %ld\n", sent_lines);
      std::fflush(stdout);
    }

    pollfd in{0, POLLIN, 0};
    if (poll(&in, 1, 5) > 0) {
      char buf[256];
      ssize_t r = ::read(0, buf, sizeof buf);
      if (r <= 0) break;
      for (ssize_t i = 0; i < r; ++i) {
        if (buf[i] != '\n') {
          command += buf[i];
          continue;
        }
        const double at = std::chrono::duration<double>(Clock::now() - start).count();
        if (command == "silent") mode = Mode::silent;
        else if (command == "1hz" || command == "10hz") {
          mode = command == "1hz" ? Mode::one_hz : Mode::ten_hz;
          next_tick = (static_cast<long>(at) + 1) * 10;  // from the next whole second
        } else if (command == "line") mode = Mode::line;
        else if (command == "stop") mode = Mode::stopping;
        else if (command == "quit") running = false;
        if (command != "stop") {
          if (mode == Mode::silent) pending.clear();
          std::printf("ok %s\n", command.c_str());
          std::fflush(stdout);
        }
        command.clear();
      }
    }
  }
  ::unlink(g_record.c_str());
  return 0;
}
