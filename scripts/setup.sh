#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking need,
# for the x86-64 build and for the two 32-bit forms (i386 Linux and 32-bit
# Windows, cross-built with mingw-w64 and run under Wine).
# Non-interactive and safe to run again: packages already present are skipped.
# The Windows form's own dependencies (OpenSSL, Boost headers, GoogleTest) are
# built from Debian's sources by scripts/deps-mingw.sh.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libssl-dev libssl-doc
  libp11-kit-dev
  libboost-dev libboost-thread-dev
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  binutils
  opensc
  # i386 Linux
  g++-multilib
  libssl-dev:i386 libp11-kit-dev:i386
  libboost-dev:i386 libboost-thread-dev:i386
  libgtest-dev:i386 libgmock-dev:i386 libbenchmark-dev:i386
  # 32-bit Windows
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine wine32:i386
  dpkg-dev xz-utils
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
apt_get() { $SUDO apt-get -o DPkg::Lock::Timeout=600 "$@"; }

need_update=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup: adding the i386 architecture"
  $SUDO dpkg --add-architecture i386
  need_update=1
fi

# scripts/deps-mingw.sh fetches sources with apt-get source.
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  echo "setup: adding source entries for apt-get source"
  src=/etc/apt/sources.list.d/skf-deb-src.sources
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$src" ] || continue
    grep -q 'debian' "$f" || continue
    sed -n '/^Types:/,/^$/p' "$f" | sed 's/^Types:.*/Types: deb-src/'
    echo
  done | $SUDO tee "$src" >/dev/null
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list | $SUDO tee -a "$src.list" >/dev/null
    [ -s "$src.list" ] && $SUDO mv "$src.list" /etc/apt/sources.list.d/skf-deb-src.list || $SUDO rm -f "$src.list"
  fi
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ] && [ "$need_update" -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

apt_get update -qq
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi
