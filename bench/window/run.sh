#!/bin/sh
# The window benchmark: builds the launcher for the end-to-end server (preset debug) unless given
# binaries, and measures each given binary in turn under a new Xvfb display (see run.mjs).
#   bench/window/run.sh --look OUT_DIR LABEL=BINARY ...   the same window photographed for each binary
#   bench/window/run.sh --dialog OUT_DIR LABEL=BINARY ... CPU and a picture with the launch-options dialog open
#   bench/window/run.sh --frames [LABEL=BINARY] frame rate and CPU per frame of style variants (frames.mjs)
#   bench/window/run.sh [LABEL=BINARY ...]      e.g. RUNS=5 bench/window/run.sh main=/tmp/old new=build/debug/src/lib/quarvelin-launcher
# Without binaries it measures two builds of this checkout side by side: preset debug, and a Release
# build (what players run) in build/bench-window pointed at the same loopback server.
# The server's port is fixed by the debug build folder (as for tests/e2e); every binary given must talk
# to that port, as both builds made here do.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/debug
# The same port as tests/e2e: a hash of the build folder (cmake/e2e_server.cmake).
hash=$(printf %s "$build" | md5sum | cut -c1-4)
QL_E2E_PORT=$((20000 + 0x$hash % 20000))
# Given no binary, each mode measures this checkout's own build(s).
needs_build=no
case "${1:-}" in
  "") needs_build=yes ;;
  --look | --dialog) [ $# -eq 2 ] && needs_build=yes ;;
  --frames) [ $# -eq 1 ] && needs_build=yes ;;
esac
if [ $needs_build = yes ]; then
  cmake --preset debug >/dev/null
  cmake --build --preset debug --target quarvelin-launcher make-release
  if [ $# -eq 0 ]; then
    cmake -S "$root" -B "$root/build/bench-window" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQL_BUILD_TESTS=OFF \
      -DQL_BASE_URL="https://127.0.0.1:$QL_E2E_PORT" -DQL_CA_FILE="$build/e2e-tls/ca.pem" >/dev/null
    cmake --build "$root/build/bench-window" --target quarvelin-launcher
    set -- "debug=$build/src/lib/quarvelin-launcher" "release=$root/build/bench-window/src/lib/quarvelin-launcher"
  else
    set -- "$@" "launcher=$build/src/lib/quarvelin-launcher"
  fi
fi
QL_E2E_TLS=$build/e2e-tls
QL_MAKE_RELEASE=$build/tools/make-release/make-release
QL_SOURCE_DIR=$root
export QL_E2E_PORT QL_E2E_TLS QL_MAKE_RELEASE QL_SOURCE_DIR
if [ "${1:-}" = --dialog ]; then
  shift
  exec sh "$root/tests/e2e/with-xvfb.sh" node "$root/bench/window/dialog.mjs" "$@"
fi
if [ "${1:-}" = --frames ]; then
  shift
  exec sh "$root/tests/e2e/with-xvfb.sh" node "$root/bench/window/frames.mjs" "$@"
fi
if [ "${1:-}" = --look ]; then
  shift
  exec sh "$root/tests/e2e/with-xvfb.sh" node "$root/bench/window/look.mjs" "$@"
fi
exec sh "$root/tests/e2e/with-xvfb.sh" node "$root/bench/window/run.mjs" "$@"
