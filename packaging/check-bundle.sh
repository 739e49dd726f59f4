#!/bin/sh
# Checks that an AppDir starts on a machine that has only GTK 3 and WebKitGTK 4.1: every library
# needed (DT_NEEDED) by the starter, the launcher or by a library in usr/lib is either in usr/lib itself or comes
# with those two. What comes with them is worked out from this machine's libwebkit2gtk-4.1 and
# libgtk-3, and from glib-networking's TLS module, which libsoup 3 (and so WebKitGTK 4.1) requires on
# every distribution for HTTPS. Each library in usr/lib is checked itself, so the walk covers the
# needs of needs.
#   check-bundle.sh APPDIR
# Prints the bundled libraries and the newest glibc and libstdc++ symbol versions any of these files
# needs; exits 1 naming each library that is missing.
set -eu
if [ $# -ne 1 ]; then
  echo "usage: $0 APPDIR" >&2
  exit 2
fi
appdir=$1
# The starter AppRun runs, and the launcher it execs: the one that needs the libraries.
starter=$appdir/usr/bin/quarvelin-launcher
launcher=$appdir/usr/bin/quarvelin-launcher-main
for file in "$starter" "$launcher"; do
  [ -f "$file" ] || { echo "check-bundle: $file is missing" >&2; exit 2; }
done
command -v readelf >/dev/null || { echo "check-bundle: readelf is missing (Debian: binutils)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ldconfig=$(command -v ldconfig || echo /sbin/ldconfig)
path_of() { "$ldconfig" -p | awk -v name="$1" '$1 == name && /x86-64/ { print $NF; exit }'; }
roots=""
for soname in libwebkit2gtk-4.1.so.0 libgtk-3.so.0; do
  found=$(path_of "$soname")
  [ -n "$found" ] || { echo "check-bundle: $soname is not installed here; cannot tell what it brings" >&2; exit 2; }
  roots="$roots $found"
done
giomodules=$(pkg-config --variable=giomoduledir gio-2.0 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/gio/modules)
if [ -f "$giomodules/libgiognutls.so" ]; then
  roots="$roots $giomodules/libgiognutls.so"
else
  echo "check-bundle: glib-networking's TLS module is not installed here; its libraries count as missing" >&2
fi
# shellcheck disable=SC2086
{ for root in $roots; do basename "$root"; done; ldd $roots | awk '/=>/ { print $1 } /ld-linux/ && !/=>/ { n = split($1, p, "/"); print p[n] }'; } |
  sort -u > "$work/host"

(cd "$appdir/usr/lib" && ls -1) | sort -u > "$work/bundled"
cat "$work/host" "$work/bundled" | sort -u > "$work/available"

missing=0
for file in "$starter" "$launcher" "$appdir"/usr/lib/*; do
  [ -f "$file" ] || continue
  readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u > "$work/needed"
  for lib in $(comm -23 "$work/needed" "$work/available"); do
    echo "check-bundle: $(basename "$file") needs $lib, which is neither in usr/lib nor brought by GTK 3 / WebKitGTK 4.1" >&2
    missing=1
  done
  readelf -V -W "$file" | sed -n 's/.*Name: GLIBC_\([0-9.]*\).*/\1/p' >> "$work/glibc"
  readelf -V -W "$file" | sed -n 's/.*Name: GLIBCXX_\([0-9.]*\).*/\1/p' >> "$work/glibcxx"
done

echo "bundled: $(tr '\n' ' ' < "$work/bundled")"
echo "newest glibc symbol version needed: $(sort -V -u "$work/glibc" | tail -n 1)"
echo "newest libstdc++ symbol version needed: $(sort -V -u "$work/glibcxx" | tail -n 1)"
exit $missing
