#!/bin/sh
# The window benchmark: builds the launcher for the end-to-end server (preset debug) unless given
# binaries, and measures each given binary in turn under a new Xvfb display (see run.mjs).
#   bench/window/run.sh --look OUT_DIR LABEL=BINARY ...   the same window photographed for each binary
#   bench/window/run.sh --dialog OUT_DIR LABEL=BINARY ... CPU and a picture with the launch-options dialog open
#   bench/window/run.sh [LABEL=BINARY ...]      e.g. RUNS=5 bench/window/run.sh main=/tmp/old new=build/debug/src/lib/quarvelin-launcher
# The binaries must come from the same build folder: that folder fixes the port of the loopback server.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/debug
if [ $# -eq 0 ] || { { [ "$1" = --look ] || [ "$1" = --dialog ]; } && [ $# -eq 2 ]; }; then
  cmake --preset debug >/dev/null
  cmake --build --preset debug --target quarvelin-launcher make-release
  if [ $# -eq 0 ]; then set -- "launcher=$build/src/lib/quarvelin-launcher"; else set -- "$@" "launcher=$build/src/lib/quarvelin-launcher"; fi
fi
# The same port as tests/e2e: a hash of the build folder (cmake/e2e_server.cmake).
hash=$(printf %s "$build" | md5sum | cut -c1-4)
QL_E2E_PORT=$((20000 + 0x$hash % 20000))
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
  [ $# -gt 0 ] || set -- "launcher=$build/src/lib/quarvelin-launcher"
  exec sh "$root/tests/e2e/with-xvfb.sh" node "$root/bench/window/frames.mjs" "$@"
fi
if [ "${1:-}" = --look ]; then
  shift
  exec sh "$root/tests/e2e/with-xvfb.sh" node "$root/bench/window/look.mjs" "$@"
fi
exec sh "$root/tests/e2e/with-xvfb.sh" node "$root/bench/window/run.mjs" "$@"
