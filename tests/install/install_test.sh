#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds the C host in
# host/ against the installed package twice, once with CMake
# (find_package(orrery CONFIG)) and once with pkg-config, and runs both.
#
#   install_test.sh <build dir> <scratch dir>
set -euo pipefail
build=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
mkdir -p "$work/registry"
prefix=$work/prefix
export ORRERY_REGISTRY_ROOT=$work/registry

cmake --install "$build" --prefix "$prefix" >/dev/null

# Runs a built host; its batch must carry the one event it recorded.
run_host() {
  local out
  out=$("$@" 2>"$work/host.err") || { cat "$work/host.err" >&2; exit 1; }
  if ! grep -q "event_code: 30380" <<<"$out"; then
    echo "the host's batch lacks its event:" >&2
    echo "$out" >&2
    exit 1
  fi
  echo "host ran; its event was sent"
}

echo "== CMake"
cmake -S "$here/host" -B "$work/cmake-host" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="-Wall -Werror" >/dev/null
cmake --build "$work/cmake-host" >/dev/null
run_host "$work/cmake-host/host"

echo "== pkg-config"
libdir=$(find "$prefix" -name yarrowel.pc -printf '%h\n')
export PKG_CONFIG_PATH=$libdir
cc -Wall -Werror -o "$work/pkg-config-host" "$here/host/host.c" \
  $(pkg-config --cflags --libs yarrowel kestrine)
run_host env LD_LIBRARY_PATH="$(pkg-config --variable=libdir yarrowel)" \
  "$work/pkg-config-host"
