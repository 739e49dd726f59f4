#!/bin/sh
# Makes the fake launcher a whole type-2 AppImage, as an install requires: the mark "AI" 0x02 at byte 8
# and, where its ELF file ends, a SquashFS image holding 2 MiB stored as they are (so that a copy cut at
# 1 MiB is cut inside the image).
#   make_fake_appimage.sh FILE MKSQUASHFS
set -eu
file=$1 mksquashfs=$2
# The ELF file ends with its section header table (64-byte entries): the image must start there.
table=$(od -An -t u8 -j 40 -N 8 "$file" | tr -d ' ')
entries=$(od -An -t u2 -j 60 -N 2 "$file" | tr -d ' ')
if [ $((table + 64 * entries)) -ne "$(stat -c %s "$file")" ]; then
  echo "make_fake_appimage: $file does not end with its section header table" >&2
  exit 1
fi
printf 'AI\002' | dd of="$file" bs=1 seek=8 count=3 conv=notrunc status=none
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/AppDir"
yes 'Quarvelin test payload' | head -c 2097152 > "$work/AppDir/payload"
"$mksquashfs" "$work/AppDir" "$work/image" -noappend -quiet -no-progress -noI -noD -noF -noX \
  -all-root -all-time 0 -mkfs-time 0 >/dev/null
cat "$work/image" >> "$file"
