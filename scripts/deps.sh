#!/usr/bin/env bash
# Installs the Debian packages that the project needs and that are missing, and nothing else.
# Quick and quiet when everything is there. Usage: scripts/deps.sh [build|demo|demo-headless|test|bench]
set -euo pipefail

build_pkgs=(
  cmake ninja-build g++ pkg-config ca-certificates
  libcurl4-openssl-dev libssl-dev libsodium-dev nlohmann-json3-dev libicu-dev zlib1g-dev
  libwebkit2gtk-4.1-dev
  googletest libgtest-dev libgmock-dev
)
# What the tests need beyond the build: a compiler with libFuzzer, real servers, a real browser,
# the minisign tool that signs test installers of the launcher's self-update, the picture
# decoders that check the made-up news pictures, for the launcher's window a virtual display, a
# window manager, WebKit's WebDriver, real input (xdotool, xprop) and Mesa's software renderer,
# which WebKit draws with under Xvfb, and for the Windows body of the platform layer the
# mingw-w64 cross compiler with posix threads and the 64-bit Wine that runs its tests.
test_pkgs=(
  clang libclang-rt-14-dev
  nginx
  minisign
  libpng-dev libjpeg-dev
  chromium
  nodejs npm
  xvfb openbox webkit2gtk-driver xdotool x11-utils libgl1-mesa-dri
  g++-mingw-w64-x86-64-posix wine64
)

# What the benchmarks under bench/ need beyond the tests: curl and GNU time to compare the
# download engine with, and the profilers that show where its time goes.
bench_pkgs=(
  curl time linux-perf strace valgrind python3
)

# What the demo needs beyond the build: the web server of its file host and backend.
demo_pkgs=(
  nginx
)
# What the demo needs where there is no display: a virtual one, a window manager, Mesa's
# software renderer, and xdotool, xprop and imagemagick's import to find, close and photograph
# the window.
headless_pkgs=(
  xvfb openbox libgl1-mesa-dri xdotool x11-utils imagemagick
)

want=("${build_pkgs[@]}")
case "${1:-build}" in
  test) want+=("${test_pkgs[@]}") ;;
  bench) want+=("${test_pkgs[@]}" "${bench_pkgs[@]}") ;;
  demo) want+=("${demo_pkgs[@]}") ;;
  demo-headless) want+=("${demo_pkgs[@]}" "${headless_pkgs[@]}") ;;
esac

missing=()
for p in "${want[@]}"; do
  # nodejs and npm may come with the machine from outside Debian: a working command is enough.
  case "$p" in
    nodejs) command -v node >/dev/null 2>&1 && continue ;;
    npm) command -v npm >/dev/null 2>&1 && continue ;;
  esac
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || { echo "Run as root or install sudo: missing ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
