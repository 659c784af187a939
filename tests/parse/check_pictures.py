#!/usr/bin/env python3
"""Fails when the program decodes a picture anywhere but in the one guarded
picture reader (parse/PictureFile.cpp): with the framework's image readers
(whose PNG and JPEG readers end the process on a damaged file when built
against the system's libraries), its image cache or drawables made from
image files, or with libpng or libjpeg directly. Writing pictures is fine.

    check_pictures.py <source root> [--planted | --expect N]

With --planted, succeeds only when the findings are exactly the lines marked
with a "found" comment (the check's own test runs it on a folder of planted
faults). Looks at the product's folders as check_parsers finds them in the
tree: tests and benchmarks are not looked at."""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_parsers import cpp_sources, run_check  # noqa: E402

READER = os.path.join("parse", "PictureFile.cpp")
DECODES = re.compile(
    r"\b(ImageFileFormat\s*::\s*(?:loadFrom|findImageFormatFor\w*)"
    r"|decodeImage"
    r"|ImageCache\s*::\s*getFrom\w*"
    r"|Drawable\s*::\s*createFromImage\w*"
    r"|png_create_read_struct\w*|png_image_begin_read\w*"
    r"|jpeg_(?:CreateDecompress|create_decompress|read_header))\b")


def findings(root):
    found = []
    for relative, text in cpp_sources(root):
        if relative == READER:
            continue
        for m in DECODES.finditer(text):
            line = text.count("\n", 0, m.start()) + 1
            found.append("%s:%d: %s outside the picture reader (%s)" % (relative, line, m.group(1), READER))
    return found


def main():
    return run_check(findings, "picture decode(s) outside the reader")


if __name__ == "__main__":
    sys.exit(main())
