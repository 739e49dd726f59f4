#!/usr/bin/env python3
"""Generates the demo game's files: the committed launch script and game binary from demo/game,
a few hundred small data files in nested folders and one large file.

    make-game.py OUT_DIR [LARGE_MIB [SMALL_FILES]]

Content is pseudo-random from a fixed seed, so every run makes the same release.
"""
import os
import random
import shutil
import sys

out = sys.argv[1]
large_mib = int(sys.argv[2]) if len(sys.argv) > 2 else 200
small_files = int(sys.argv[3]) if len(sys.argv) > 3 else 300
here = os.path.dirname(os.path.abspath(__file__))
shutil.copytree(os.path.join(here, "game"), out, dirs_exist_ok=True)

rng = random.Random(20261213)
areas = ["Maps", "Textures", "Sounds", "Shaders", "Localization"]
for n in range(small_files):
    area = areas[n % len(areas)]
    folder = os.path.join(out, "Quarvelin", "Content", area, f"Pack{n % 7:02d}")
    os.makedirs(folder, exist_ok=True)
    size = rng.randrange(512, 256 * 1024)
    with open(os.path.join(folder, f"{area.lower()}_{n:03d}.pak"), "wb") as f:
        f.write(rng.randbytes(size))
for name in ("Engine.ini", "Game.ini", "Input.ini"):
    folder = os.path.join(out, "Quarvelin", "Config")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "w") as f:
        f.write(f"; {name} of the demo release\n[Core]\nSeed={rng.randrange(1 << 30)}\n")

# One large file, written a MiB at a time.
folder = os.path.join(out, "Quarvelin", "Content", "Paks")
os.makedirs(folder, exist_ok=True)
with open(os.path.join(folder, "Quarvelin-Linux.pak"), "wb") as f:
    for _ in range(large_mib):
        f.write(rng.randbytes(1 << 20))
