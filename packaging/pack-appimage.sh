#!/bin/sh
# Packs an AppDir into an AppImage: the runtime, then a SquashFS image of the AppDir right where the
# runtime's ELF file ends, and the type-2 mark "AI" 0x02 at byte 8 of the file.
#   pack-appimage.sh RUNTIME APPDIR OUTPUT
set -eu
if [ $# -ne 3 ]; then
  echo "usage: $0 RUNTIME APPDIR OUTPUT" >&2
  exit 2
fi
runtime=$1 appdir=$2 output=$3
[ -x "$appdir/AppRun" ] || { echo "pack-appimage: $appdir/AppRun is missing or not executable" >&2; exit 1; }
command -v mksquashfs >/dev/null || { echo "pack-appimage: mksquashfs is missing (Debian: squashfs-tools)" >&2; exit 1; }

# The runtime finds the image from its own ELF headers: the file must end exactly there.
offset=$("$runtime" --appimage-offset)
size=$(stat -c %s "$runtime")
if [ "$offset" != "$size" ]; then
  echo "pack-appimage: the runtime's ELF headers end at $offset but the file has $size bytes" >&2
  exit 1
fi

partial="$output.partial"
image="$output.squashfs"
trap 'rm -f "$partial" "$image"' EXIT
# zstd: small images that decompress fast. Fixed times and root ownership make the image depend on
# the AppDir's contents only.
mksquashfs "$appdir" "$image" -noappend -quiet -no-progress -comp zstd -all-root -all-time 0 \
  -mkfs-time 0 -processors "${PACK_PROCESSORS:-2}" >/dev/null
cat "$runtime" "$image" > "$partial"
printf 'AI\002' | dd of="$partial" bs=1 seek=8 count=3 conv=notrunc status=none
chmod 755 "$partial"
mv -f "$partial" "$output"
