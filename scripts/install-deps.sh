#!/usr/bin/env bash
# Installs what the build, the program and the tests need on Debian 12.
#   install-deps.sh          everything: building, running and every test
#                            (page tests in Chromium, whole-program tests, the
#                            fuzz build, packaging checks, the Windows
#                            cross-build and Wine)
#   install-deps.sh --run    only what building and running the program and
#                            the simulated receiver need
#   --list                   prints the chosen packages, one a line, and
#                            installs nothing
# Safe to run again: apt-get and npm ci skip what is already in place.
set -euo pipefail
cd "$(dirname "$0")/.."

run_only=0
list_only=0
for arg in "$@"; do
  case "$arg" in
    --run) run_only=1 ;;
    --list) list_only=1 ;;
    *) echo "install-deps.sh: unknown option '$arg' (--run, --list)" >&2; exit 2 ;;
  esac
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# Building and running: compilers and CMake, GTK and WebKitGTK, the page's
# build (Node for Tailwind, the Inter font subset), the menu icons, and Xvfb
# for starting without a display.
RUN_PKGS=(
  build-essential cmake pkg-config ninja-build
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev nlohmann-json3-dev
  libgudev-1.0-dev
  nodejs npm
  fonts-inter libharfbuzz-bin woff2
  librsvg2-bin
  xvfb fonts-dejavu-core
)
# The tests beside them: GoogleTest, the fuzz build (clang), Chromium for the
# page tests, driving and reading the program under Xvfb, image tools,
# packaging checks, the Windows program (MinGW-w64, Wine), and the running-cost
# benchmark's peer (gpsd and xgps, which it starts itself: not as a service).
TEST_PKGS=(
  googletest libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  chromium
  xauth x11-utils xdotool imagemagick python3 python3-xlib python3-brotli locales
  webp icoutils icnsutils
  dbus-x11
  dbus-bin at-spi2-core gir1.2-atspi-2.0 python3-gi
  desktop-file-utils appstream dpkg-dev file
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64
  gpsd gpsd-clients
)
PKGS=("${RUN_PKGS[@]}")
if [ "$run_only" -eq 0 ]; then PKGS+=("${TEST_PKGS[@]}"); fi

if [ "$list_only" -eq 1 ]; then
  printf '%s\n' "${PKGS[@]}"
  exit 0
fi

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# node and npm may come from outside Debian's packages on some machines; keep those.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do
    case "$p" in nodejs|npm) ;; *) filtered+=("$p") ;; esac
  done
  missing=("${filtered[@]}")
fi
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  # Wait for another package install on the machine instead of failing on its lock.
  $SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
  $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
fi
# gpsd is there for the benchmark only: its package starts it as a service
# listening on port 2947 (where systemd runs) and on each USB receiver
# plugged in, which would take the port from the program under test.
if [ "$run_only" -eq 0 ]; then
  if [ -f /etc/default/gpsd ]; then $SUDO sed -i 's/^USBAUTO=.*/USBAUTO="false"/' /etc/default/gpsd; fi
  if [ -d /run/systemd/system ] && command -v systemctl >/dev/null; then
    $SUDO systemctl disable --now gpsd.socket gpsd.service >/dev/null 2>&1 || true
  fi
fi

if [ -f web/package-lock.json ]; then
  (cd web && npm ci --no-audit --no-fund --loglevel=error)
fi
