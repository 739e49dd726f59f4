#!/bin/sh
# What the AppDir's entry point adds to a start: each given AppRun is put into its own copy of an
# AppDir, and the copies are started in turn (interleaved, RUNS rounds, 31 by default) without a
# display, so that each launch runs the entry point, loads the launcher with every library and ends in
# GTK's start-up. Prints the median, lowest and highest milliseconds from exec to that end, per label.
#   bench/apprun/run.sh APPDIR LABEL=APPRUN ...
#   e.g. bench/apprun/run.sh build/debug/AppDir old=<(git show HEAD~1:packaging/AppRun) new=packaging/AppRun
# A launch that does not reach GTK's start-up (the launcher was not loaded) fails the run.
set -eu
[ $# -ge 2 ] || { echo "usage: $0 APPDIR LABEL=APPRUN ..." >&2; exit 2; }
appdir=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
labels=""
for spec in "$@"; do
  label=${spec%%=*}
  cp -a "$appdir" "$work/$label"
  cat "${spec#*=}" > "$work/$label/AppRun"
  labels="$labels $label"
done
mkdir "$work/home"
for round in $(seq "${RUNS:-31}"); do
  for label in $labels; do
    start=$(date +%s%N)
    env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_DATA_HOME="$work/home/data" \
      "$work/$label/AppRun" >/dev/null 2>"$work/err" || true
    end=$(date +%s%N)
    grep -q 'Failed to initialize gtk backend!' "$work/err" || {
      echo "$label, round $round: the launcher did not reach GTK's start-up:" >&2
      cat "$work/err" >&2
      exit 1
    }
    echo "$label $(((end - start) / 1000000))" >> "$work/times"
  done
done
for label in $labels; do
  awk -v l="$label" '$1 == l { print $2 }' "$work/times" | sort -n |
    awk -v l="$label" '{ t[NR] = $1 } END { printf "%s: median %d ms (%d-%d), %d launches\n", l, t[int((NR + 1) / 2)], t[1], t[NR], NR }'
done
