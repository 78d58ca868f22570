#!/usr/bin/env bash
# Installs what is missing, builds the two libraries, the demo host and the
# loopback logging backend, starts the backend and runs the demo host, which
# loads libyarrowel.so, initialises the recorder, records events of every
# kind and shuts down. The exported batches travel over HTTPS to the backend,
# which prints each request it accepted, decoded; the recorder's log lines
# go to standard error.
#
# The build has tests on, so the library posts to the loopback port of this
# build tree (LOFTMARK_ENDPOINT_HOST) and trusts the test CA that the backend
# writes (ORRERY_INET_CA_BUNDLE); both come from the build's cache.
#
# Then the crash demo host loads libkestrine.so, starts the stand-in crash
# handler, annotates, sends a simulated crash report and lets a child crash
# for real; it prints the report counts (its data lives in a fresh temporary
# folder, removed afterwards).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh
log=build/demo-build.log
mkdir -p build
echo "Building libyarrowel.so, libkestrine.so, the demo hosts, the logging backend and the stand-in crash handler (log: $log)..." >&2
if ! { cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORRERY_BUILD_TESTS=ON &&
       cmake --build build -j"$(nproc)" --target yarrowel kestrine demo_host loftmark_backend \
         faultwell_handler crash_demo_host; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "Build failed; see $log" >&2
  exit 1
fi

host=$(sed -n 's/^LOFTMARK_ENDPOINT_HOST:[A-Z]*=//p' build/CMakeCache.txt)
case "$host" in
  localhost:*) port=${host#localhost:} ;;
  *) echo "The build posts to $host, not to a loopback port; the demo needs a build with tests" >&2
     exit 1 ;;
esac

backend_log=build/demo-backend.err
build/tools/loftmark_backend "$port" 2>"$backend_log" &
backend=$!
data_home=$(mktemp -d)
trap 'kill "$backend" 2>/dev/null || true; rm -rf "$data_home"' EXIT
for _ in $(seq 100); do
  grep -q '^Listening on' "$backend_log" 2>/dev/null && break
  if ! kill -0 "$backend" 2>/dev/null; then
    cat "$backend_log" >&2
    exit 1
  fi
  sleep 0.1
done
cat "$backend_log" >&2

echo "Running build/tools/demo_host build/logging/delegate/libyarrowel.so" >&2
build/tools/demo_host build/logging/delegate/libyarrowel.so
# The backend prints a request once it has answered it; give it a moment.
sleep 0.5

handler=build/crash_report/faultwell_handler.exe
echo "Running build/tools/crash_demo_host build/crash_report/libkestrine.so $handler" >&2
XDG_DATA_HOME="$data_home" build/tools/crash_demo_host build/crash_report/libkestrine.so "$handler"
