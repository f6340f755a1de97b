"""Every character that the page's markup, scripts and styles can show has an installed font, so no glyph
is drawn as an empty box: python3 font_coverage.py PAGE_DIR"""

import os
import shutil
import subprocess
import sys
import unicodedata

SKIP = 77


def page_sources(page):
    yield os.path.join(page, "index.html")
    for root, _, files in os.walk(os.path.join(page, "src")):
        for name in sorted(files):
            if name.endswith((".ts", ".css")) and not name.endswith(".test.ts"):
                yield os.path.join(root, name)


def shown_characters(page):
    found = {}
    for path in page_sources(page):
        with open(path, encoding="utf-8") as f:
            for ch in f.read():
                # Controls and white space draw nothing; the byte-order mark is never shown.
                if unicodedata.category(ch) in ("Cc", "Zs", "Zl", "Zp") or ch == "\ufeff":
                    continue
                found.setdefault(ch, os.path.relpath(path, page))
    return found


def covered(ch):
    out = subprocess.run(["fc-list", ":charset=%x" % ord(ch), "family"], capture_output=True, text=True,
                         timeout=30, check=True).stdout
    return out.strip() != ""


def main(page):
    if shutil.which("fc-list") is None:
        print("skipped: fc-list is not installed")
        return SKIP
    characters = shown_characters(page)
    missing = [(ch, where) for ch, where in sorted(characters.items()) if not covered(ch)]
    for ch, where in missing:
        print("no font for U+%04X %s (%s), used in %s" % (ord(ch), ch, unicodedata.name(ch, "?"), where))
    print("%d characters checked, %d without a font" % (len(characters), len(missing)))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
