#!/usr/bin/env python3
"""Fails when the program decodes a picture anywhere but in the one guarded
picture reader (parse/PictureFile.cpp): with the framework's image readers
(whose PNG and JPEG readers end the process on a damaged file when built
against the system's libraries), its image cache or drawables made from
image files, with libpng or libjpeg directly, with GdkPixbuf's loaders (and
GTK's images and window icons made from files, and gdk_pixbuf_get_file_info,
which use them) or with cairo's PNG reader. Writing pictures is fine.

    check_pictures.py <source root> [--planted | --expect N]

With --planted, succeeds only when the findings are exactly the lines marked
with a "found" comment (the check's own test runs it on a folder of planted
faults). Looks at the product's folders as check_parsers finds them in the
tree: tests and benchmarks are not looked at. The framework's classes are
found also through an alias (`using X = ...`, `typedef`, `#define X ...`)
anywhere in those folders, an alias of an alias included; their readers
(loadFrom, getFromFile, getFromMemory, createFromImageFile/Data,
findImageFormatFor...) count by their own names however they are reached
(Class::, an object's ., ->, a template's T::); a class of ours derived from
one of them or an alias of one (which inherits their readers under its own
name), attributes or alignas before its name included, is a finding; and
literals, comments and line splices are read as check_parsers reads them.
The forms neither check can see, and why none is in the tree, are in
check_parsers."""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_parsers import all_names, cpp_sources, derived_pattern, find_aliases, names_for, run_check  # noqa: E402

READER = os.path.join("parse", "PictureFile.cpp")
CLASSES = r"ImageFileFormat|ImageCache|Drawable"
FORMATS = r"PNGImageFormat|JPEGImageFormat|GIFImageFormat"


def decodes_pattern(aliases):
    """The decoding calls, with the aliases of the framework's classes."""
    return re.compile(
        r"\b((?:%s)\s*::\s*(?:loadFrom|findImageFormatFor\w*)"
        r"|decodeImage"
        r"|(?:%s)\s*::\s*getFrom\w*"
        r"|(?:%s)\s*::\s*createFromImage\w*"
        r"|png_create_read_struct\w*|png_image_begin_read\w*"
        r"|jpeg_(?:CreateDecompress|create_decompress|read_header)"
        r"|gdk_pixbuf_new_from_(?:file|stream|resource|inline|xpm_data)\w*"
        r"|gdk_pixbuf_animation_new_from_\w+|gdk_pixbuf_loader_\w+|gdk_pixbuf_get_file_info\w*"
        r"|gtk_image_(?:new|set)_from_file|gtk_window_set_(?:default_)?icon_from_file"
        r"|cairo_image_surface_create_from_png\w*)\b"
        r"|(?:::|\.|->)\s*\b(loadFrom|getFrom(?:File|Memory)|createFromImage(?:File|Data)|findImageFormatFor\w+)\b"
        % (names_for("ImageFileFormat", aliases), names_for("ImageCache", aliases), names_for("Drawable", aliases)))


def findings(root):
    sources = list(cpp_sources(root))
    aliases = find_aliases(CLASSES + "|" + FORMATS, sources)
    decodes = decodes_pattern(aliases)
    derived = derived_pattern(all_names(CLASSES + "|" + FORMATS, aliases))
    found = []
    for relative, text in sources:
        if relative == READER:
            continue
        for m in derived.finditer(text):
            line = text.count("\n", 0, m.start()) + 1
            found.append("%s:%d: a class derived from %s inherits its readers under another name" % (relative, line, m.group(1)))
        for m in decodes.finditer(text):
            line = text.count("\n", 0, m.start()) + 1
            found.append("%s:%d: %s outside the picture reader (%s)" % (relative, line, m.group(1) or m.group(2), READER))
    return found


def main():
    return run_check(findings, "picture decode(s) outside the reader")


if __name__ == "__main__":
    sys.exit(main())
