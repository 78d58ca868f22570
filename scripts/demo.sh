#!/usr/bin/env bash
# Installs what is missing, builds the two libraries and runs the demo host,
# which loads libyarrowel.so, records events of every kind and shuts down: the
# exported batch appears on standard output.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target yarrowel kestrine
if [ -x build/tools/demo_host ]; then
  exec build/tools/demo_host build/logging/delegate/libyarrowel.so
fi
cmake --build build -j"$(nproc)" --target demo_host 2>/dev/null || true
if [ -x build/tools/demo_host ]; then
  exec build/tools/demo_host build/logging/delegate/libyarrowel.so
fi
echo "Built build/logging/delegate/libyarrowel.so and build/crash_report/libkestrine.so;"
echo "the demo host is not part of this build yet."
