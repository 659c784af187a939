#!/usr/bin/env python3
"""Fails when new code skips one of the rules that tests alone would not
catch:

- idle threads: no product code makes a pool with the framework's
  juce::ThreadPool, whose threads wake twice a second while there is
  nothing to do (platform/WorkerPool sleeps until work comes);
- temporary files of saves: no product code lets the framework name the
  temporary file of a save (TemporaryFile's hidden or numbered forms beside
  a target, File::replaceWithText or replaceWithData): those names are
  ordinary hidden names a user's own files bear, so the start's clean-up
  of saves cut short no longer takes them; saves name theirs with
  parse/TemporaryName.h;
- desktops in tests: code that starts openbox waits for its client list
  (windowManagerReady, or _NET_CLIENT_LIST on the root) before mapping a
  window, and nothing waits for _NET_SUPPORTING_WM_CHECK instead: openbox
  names itself before it has taken over the screen, and a window mapped in
  between is never managed nor shown.

    check_rules.py <source root> [--planted | --expect N]

With --planted, succeeds only when the findings are exactly the lines marked
with a "found" comment (the check's own test runs it on a folder of planted
faults). The product's folders are found in the tree as check_parsers finds
them."""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "parse"))
from check_parsers import CPP_ENDINGS, product_folders, run_check, skipped_folder, strip_comments  # noqa: E402

DESKTOP_FOLDERS = ("tests", "bench", os.path.join("resources", "web", "view"))
DESKTOP_FILES = (".cpp", ".h", ".mjs", ".js", ".sh", ".py")
FIXTURES = os.path.join("tests", "support", "fixtures")

POOL = re.compile(r"\b(?:juce\s*::\s*)?ThreadPool\b(?!Job)")
FRAMEWORK_TEMPORARY = re.compile(r"\bTemporaryFile\s*::\s*(?:useHiddenFile|putNumbersInBrackets)\b"
                                 r"|\breplaceWith(?:Text|Data)\s*\(")
STARTS_OPENBOX = re.compile(r"""["'/]openbox["'\s]|^[ \t]*openbox\b""", re.MULTILINE)
WAITS_READY = re.compile(r"\bwindowManagerReady\b|_NET_CLIENT_LIST\b")
WAITS_EARLY = re.compile(r"_NET_SUPPORTING_WM_CHECK\b")


def files(root, folders, endings):
    for folder in folders:
        for base, dirs, names in os.walk(os.path.join(root, folder)):
            dirs[:] = sorted(d for d in dirs if d != "__pycache__" and not skipped_folder(os.path.join(base, d)))
            for name in sorted(names):
                path = os.path.join(base, name)
                relative = os.path.relpath(path, root)
                if name.endswith(endings) and not relative.startswith(FIXTURES):
                    with open(path, encoding="utf-8", errors="replace") as source:
                        yield relative, source.read()


def without_comment_lines(text):
    """The text with whole-line comments blanked (//, /*, *, #), line breaks kept."""
    return "\n".join("" if line.lstrip().startswith(("//", "/*", "*", "#")) else line for line in text.split("\n"))


def line_of(text, at):
    return text.count("\n", 0, at) + 1


def findings(root):
    found = []
    for relative, text in files(root, product_folders(root), CPP_ENDINGS):
        code = strip_comments(text)
        for m in POOL.finditer(code):
            found.append("%s:%d: the framework's ThreadPool (idle threads wake twice a second; use WorkerPool)"
                         % (relative, line_of(code, m.start())))
        for m in FRAMEWORK_TEMPORARY.finditer(code):
            found.append("%s:%d: a save's temporary file named by the framework (use parse/TemporaryName.h)"
                         % (relative, line_of(code, m.start())))
    for relative, text in files(root, DESKTOP_FOLDERS, DESKTOP_FILES):
        if relative.endswith(os.path.join("support", "check_rules.py")):
            continue
        code = without_comment_lines(text)
        for m in WAITS_EARLY.finditer(code):
            found.append("%s:%d: waits for _NET_SUPPORTING_WM_CHECK (use windowManagerReady / _NET_CLIENT_LIST)"
                         % (relative, line_of(code, m.start())))
        start = STARTS_OPENBOX.search(code)
        if start and not WAITS_READY.search(code):
            found.append("%s:%d: starts openbox without waiting for its client list" % (relative, line_of(code, start.start())))
    return found


def main():
    return run_check(findings, "rule finding(s)")


if __name__ == "__main__":
    sys.exit(main())
