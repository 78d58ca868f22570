#!/usr/bin/env bash
# Installs what is missing, builds the two libraries and runs the demo host,
# which loads libyarrowel.so, records events of every kind and shuts down: the
# exported batches appear on standard output, the recorder's log lines on
# standard error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh
log=build/demo-build.log
mkdir -p build
echo "Building libyarrowel.so, libkestrine.so and the demo host (log: $log)..." >&2
if ! { cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build build -j"$(nproc)" --target yarrowel kestrine demo_host; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "Build failed; see $log" >&2
  exit 1
fi
echo "Running build/tools/demo_host build/logging/delegate/libyarrowel.so" >&2
exec build/tools/demo_host build/logging/delegate/libyarrowel.so
