#!/usr/bin/env bash
# deps-mingw.sh: builds what the 32-bit Windows form needs and Debian does not
# ship for mingw-w64, each from Debian's own source, and prints the folders
# they are installed in, separated by ';' (for -DSKF_MINGW_DEPS=...):
#   OpenSSL      from `apt-get source openssl`, static, no tests, no modules
#   Boost        headers only, from `apt-get source boost1.74`
#   GoogleTest   from the sources the googletest package installs
# Each build is kept under ${XDG_CACHE_HOME:-$HOME/.cache}/skf-deps/NAME-VERSION
# (outside the clone), so a second run finds it and skips it. Progress goes to
# standard error.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/skf-deps"
mkdir -p "$cache"
jobs="$(nproc)"
host=i686-w64-mingw32

version_of() { dpkg-query -W -f='${source:Version}\n' "$1" | head -n1; }
say() { echo "deps-mingw: $*" >&2; }

# A dependency is ready when its folder holds the stamp written last.
ready() { [ -f "$1/.done" ]; }

# Runs a build in a scratch folder that is removed afterwards; the result is
# moved into place only when the build succeeded.
build_into() {
  local prefix="$1"; shift
  local work
  work="$(mktemp -d "$cache/work.XXXXXX")"
  rm -rf "$prefix.tmp"
  ( cd "$work" && "$@" "$prefix.tmp" ) >"$work.log" 2>&1 || {
    say "failed; the log follows"; tail -n 40 "$work.log" >&2; rm -rf "$work" "$prefix.tmp"; return 1; }
  touch "$prefix.tmp/.done"
  rm -rf "$prefix" "$work" "$work.log"
  mv "$prefix.tmp" "$prefix"
}

openssl_build() {
  local version="$1" dest="$2"
  apt-get source --tar-only -qq "openssl=$version"
  tar -xf openssl_*.orig.tar.*
  cd openssl-*/
  ./Configure mingw --cross-compile-prefix="$host-" no-shared no-tests no-module \
    --prefix="$dest" --libdir=lib
  make -j"$jobs" build_libs
  make install_dev
}

boost_build() {
  local version="$1" dest="$2"
  apt-get source --tar-only -qq "boost1.74=$version"
  tar -xf boost1.74_*.orig.tar.* --wildcards '*/include/boost/*'
  mkdir -p "$dest/include"
  # The tarball keeps each library's headers in libs/<name>/include.
  find . -type d -path '*/include/boost' -prune -printf '%h\n' | while read -r dir; do
    cp -a "$dir/." "$dest/include/"
  done
  test -f "$dest/include/boost/version.hpp"
}

googletest_build() {
  local dest="$2"
  cmake -S /usr/src/googletest -B build -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" \
    -DCMAKE_INSTALL_PREFIX="$dest" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  cmake --build build -j"$jobs"
  cmake --install build
}

prefixes=()
for dep in openssl boost googletest; do
  case "$dep" in
    openssl) version="$(version_of libssl-dev)" ;;
    boost) version="$(version_of libboost1.74-dev)" ;;
    googletest) version="$(version_of googletest)" ;;
  esac
  prefix="$cache/$dep-$version-$host"
  if ready "$prefix"; then
    say "$dep $version: cached in $prefix"
  else
    say "$dep $version: building"
    start=$SECONDS
    build_into "$prefix" "${dep}_build" "$version"
    say "$dep $version: built in $((SECONDS - start)) s"
  fi
  prefixes+=("$prefix")
done

(IFS=';'; echo "${prefixes[*]}")
