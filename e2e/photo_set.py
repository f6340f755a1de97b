"""Many small, distinct photos made quickly: one JPEG per colour, then copies that differ only in bytes
after the image's end, so no two are duplicates while every one still decodes."""

import os
import subprocess

COLOURS = ("red", "green", "blue", "orange", "purple", "teal", "gold", "gray")


def distinct_photos(folder, count, size="96x64", stem="photo"):
    os.makedirs(folder, exist_ok=True)
    bases = []
    for colour in COLOURS[:min(count, len(COLOURS))]:
        path = os.path.join(folder, ".base-%s.jpg" % colour)
        subprocess.run(["convert", "-size", size, "xc:" + colour, path], check=True, timeout=30)
        with open(path, "rb") as f:
            bases.append(f.read())
        os.remove(path)
    paths = []
    for i in range(count):
        path = os.path.join(folder, "%s %04d.jpg" % (stem, i + 1))
        with open(path, "wb") as f:
            f.write(bases[i % len(bases)] + b"distinct %d" % i)
        paths.append(path)
    return paths


def broken_photo(folder, name="broken.jpg"):
    """Starts like a JPEG, so it is taken as a photo, and fails to decode: a row with an error, no thumb."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(b"\xff\xd8\xff\xe0" + b"\x00" * 64)
    return path
