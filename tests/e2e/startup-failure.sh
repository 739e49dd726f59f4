#!/bin/sh
# Start-up failures end the launcher with a message on standard error and an abort (SIGABRT).
#   startup-failure.sh no-display LAUNCHER   (no display at all)
#   startup-failure.sh setup LAUNCHER        (under Xvfb, a log folder that cannot be created)
set -u
mode=$1
launcher=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

case $mode in
no-display)
  expected='Failed to initialize gtk backend!'
  env -u DISPLAY -u WAYLAND_DISPLAY "$launcher" >"$tmp/out" 2>"$tmp/err"
  status=$?
  ;;
setup)
  expected='Failed to setup app: '
  # A plain file where the data home's folders would go.
  : >"$tmp/not-a-folder"
  XDG_DATA_HOME="$tmp/not-a-folder/data" sh "$(dirname "$0")/with-xvfb.sh" "$launcher" >"$tmp/out" 2>"$tmp/err"
  status=$?
  ;;
*)
  echo "unknown mode $mode" >&2
  exit 2
  ;;
esac

cat "$tmp/err" >&2
# 134 is a shell's report of SIGABRT.
if [ "$status" -ne 134 ]; then
  echo "expected an abort (status 134), got $status" >&2
  exit 1
fi
if ! grep -q "^$expected" "$tmp/err"; then
  echo "expected a line starting with: $expected" >&2
  exit 1
fi
