#!/usr/bin/env python3
"""Fails when new code skips one of the rules that tests alone would not
catch:

- idle threads: no product code makes a pool with the framework's
  juce::ThreadPool, whose threads wake twice a second while there is
  nothing to do (platform/WorkerPool sleeps until work comes);
- temporary files of saves: no product code lets the framework name the
  temporary file of a save, nor names one by hand: a juce::TemporaryFile
  made without parse/TemporaryName.h's makeTemporaryBeside (beside a target,
  "TemporaryFile (t)", "TemporaryFile (t, 1)", the hidden or numbered
  options; a class alias made with using, typedef or #define, aliases of
  aliases included, is followed), File::replaceWithText or replaceWithData,
  getNonexistentSibling or getNonexistentChildFile (numbered names beside a
  file), and any text literal ending in ".tmp" (a name made by hand, such
  as "." + name + ".tmp" given to moveFileTo or std::rename): those names
  are ordinary names a user's own files bear, so the start's clean-up of
  saves cut short does not take them; saves name theirs with
  parse/TemporaryName.h. A name ending in ".temp", ".part", ".partial" or
  ".new" is one made by hand too. Not seen: a name whose ending
  is put together from pieces of text, and a TemporaryFile reached through a
  template parameter or decltype;
- copies and listings: no product code but the one home of them
  (parse/FolderFiles.cpp, with its framework-free core
  parse/FolderListing.cpp, which the page's host lists through) copies, moves or lists with the framework
  (copyFileTo, copyDirectoryTo, moveFileTo, findChildFiles,
  getNumberOfChildFiles, containsSubDirectories, RangedDirectoryIterator,
  DirectoryIterator), with std::filesystem, with the system's calls
  (opendir, fdopendir, readdir, scandir, nftw, ftw, fts_open, getdents,
  glob, sendfile, copy_file_range, and their 64-bit and _r forms, and the
  getdents system call's numbers SYS_getdents and __NR_getdents), with
  or GLib's (g_dir_open, g_file_enumerate_children, g_file_copy,
  g_file_move): those wait as long as a folder on a drive that does not
  answer, and copy a FIFO or a link to a device until the drive is full;
  parse/FolderFiles.h has the time-bounded listing and the copy of regular
  files only. The system's and GLib's names count wherever they stand, not
  only where called: in brackets ((opendir) (path)), taken as an address
  (&opendir) or given to a macro (#define LIST opendir). The DAW adapters
  (Python) list nothing (os.listdir, os.scandir, os.walk, os.fwalk, the
  glob module, a path's iterdir, glob and rglob), run no command
  (os.system, os.popen, os.exec*, os.spawn*, os.posix_spawn*, the
  subprocess module) and move a file (os.replace, os.rename, os.renames)
  only in _write_json, their one way of saving, whose temporary name comes
  from _temporary_name, the only place a ".tmp" name is made. Not seen: a
  name put together at run time (dlsym with a text, token pasting such as
  open##dir, getattr (os, "listdir") in an adapter), a system call given
  by its bare number (syscall (217, ...)), what a command the C++ code
  starts does (our helper programs, curl and tar into the local model's own
  folder, each looked at by a person), and the framework's
  plug-in formats' own folder searches (searchPathsForPlugins), which the
  catalog scan uses only for formats that list no folder. None is in the
  tree;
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

import ast
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "parse"))
from check_parsers import (CPP_ENDINGS, PYTHON_ENDINGS, join_splices, product_folders, run_check,  # noqa: E402
                           skipped_folder, strip_comments)

DESKTOP_FOLDERS = ("tests", "bench", os.path.join("resources", "web", "view"))
DESKTOP_FILES = (".cpp", ".h", ".mjs", ".js", ".sh", ".py")
FIXTURES = os.path.join("tests", "support", "fixtures")

POOL = re.compile(r"\b(?:juce\s*::\s*)?ThreadPool\b(?!Job)")
FRAMEWORK_TEMPORARY = re.compile(r"\bTemporaryFile\s*::\s*(?:useHiddenFile|putNumbersInBrackets)\b"
                                 r"|\breplaceWith(?:Text|Data)\s*\("
                                 r"|\bgetNonexistent(?:Sibling|ChildFile)\s*\(")
TEMPORARY_CLASS = "TemporaryFile"
ALIAS = re.compile(r"\busing\s+(\w+)\s*=\s*(?:::\s*)?(?:juce\s*::\s*)?(\w+)\s*;"
                   r"|\btypedef\s+(?:::\s*)?(?:juce\s*::\s*)?(\w+)\s+(\w+)\s*;"
                   r"|^[ \t]*#[ \t]*define[ \t]+(\w+)[ \t]+(?:::\s*)?(?:juce\s*::\s*)?(\w+)[ \t]*$", re.MULTILINE)
OWN_TEMPORARY = re.compile(r"\b(?:makeTemporaryBeside|openTemporaryBeside)\b")
TMP_LITERAL = re.compile(r'"(?:[^"\\\n]|\\.)*\.(?:tmp|temp|part|partial|new)"')
TEMPORARY_NAME_HOME = os.path.join("parse", "TemporaryName.h")
# The one home of copies and listings: parse/FolderFiles and its framework-free
# core, which the page's host (no framework) lists through too.
COPY_HOME = (os.path.join("parse", "FolderFiles.cpp"), os.path.join("parse", "FolderListing.cpp"))
COPY_OR_LIST = re.compile(r"\b(?:copyFileTo|copyDirectoryTo|moveFileTo|findChildFiles|getNumberOfChildFiles"
                          r"|containsSubDirectories|RangedDirectoryIterator|DirectoryIterator)\b"
                          r"|\bfilesystem\b"
                          r"|\b(?:opendir|fdopendir|readdir(?:64)?(?:_r)?|scandir(?:64)?|scandirat(?:64)?|nftw(?:64)?|ftw(?:64)?"
                          r"|fts_open|getdents(?:64)?|(?:SYS|__NR)_getdents(?:64)?|glob(?:64)?|sendfile(?:64)?|copy_file_range"
                          r"|g_dir_open|g_file_enumerate_children\w*|g_file_copy\w*|g_file_move\w*)\b")
# An include names a header, not a call (<sys/sendfile.h>, <glob.h>); one of
# <filesystem> is the way in to std::filesystem and counts.
INCLUDE = re.compile(r"^[ \t]*#[ \t]*include\b(?!.*\bfilesystem\b).*$", re.MULTILINE)
ADAPTER_SAVE = "_write_json"
ADAPTER_TEMPORARY = "_temporary_name"
PY_LISTS = {"listdir", "scandir", "walk", "fwalk"}
PY_PATH_LISTS = {"iterdir", "glob", "rglob"}
PY_MOVES = {"replace", "rename", "renames"}
PY_RUNS = re.compile(r"^(?:system|popen|exec\w*|spawn\w*|posix_spawn\w*|fork\w*)$")
PY_TMP = re.compile(r"\.(?:tmp|temp|part|partial|new)$")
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


def temporary_classes(sources):
    """TemporaryFile and every alias of it made anywhere in the sources (using,
    typedef, #define; aliases of aliases too)."""
    pairs = []
    for _, code in sources:
        for m in ALIAS.finditer(code):
            if m.group(1):
                pairs.append((m.group(1), m.group(2)))
            elif m.group(4):
                pairs.append((m.group(4), m.group(3)))
            elif m.group(5):
                pairs.append((m.group(5), m.group(6)))
    names = {TEMPORARY_CLASS}
    grown = True
    while grown:
        grown = False
        for alias, of in pairs:
            if of in names and alias not in names:
                names.add(alias)
                grown = True
    return names


def arguments(code, at):
    """The text inside the brackets that open at code[at], or None."""
    closing = {"(": ")", "{": "}"}[code[at]]
    depth = 0
    for i in range(at, len(code)):
        if code[i] in "({":
            depth += 1
        elif code[i] in ")}":
            depth -= 1
            if depth == 0:
                return code[at + 1:i] if code[i] == closing else None
    return None


def framework_named_temporaries(code, classes):
    """Where a TemporaryFile (or an alias of it) is made beside a target
    without our name: its arguments name no makeTemporaryBeside, and the
    first is not a text (a suffix: a file in the system's temporary folder)."""
    names = "|".join(sorted(re.escape(c) for c in classes))
    made = re.compile(r"(?:\bnew\s+|\bmake_(?:unique|shared)\s*<\s*)?(?:\bjuce\s*::\s*)?\b(?:%s)\b\s*>?\s*(?:\w+\s*)?([({])"
                      % names)
    # A name held in a variable first: "const auto made = makeTemporaryBeside (file);"
    ours = set(re.findall(r"\b(\w+)\s*=\s*[^;]*?\bmakeTemporaryBeside\b", code))
    for m in made.finditer(code):
        inside = arguments(code, m.start(1))
        if inside is None or not inside.strip() or OWN_TEMPORARY.search(inside) or inside.lstrip().startswith('"'):
            continue
        if ours and re.search(r"\b(?:%s)\b" % "|".join(sorted(ours)), inside):
            continue
        yield m.start()


def findings(root):
    found = []
    sources = list(files(root, product_folders(root), CPP_ENDINGS))
    stripped = [(relative, strip_comments(join_splices(text))) for relative, text in sources]
    classes = temporary_classes(stripped)
    for (relative, text), (_, code) in zip(sources, stripped):
        seen = set()

        def add(at, what):
            line = line_of(code, at)
            if line not in seen:
                seen.add(line)
                found.append("%s:%d: %s" % (relative, line, what))

        for m in POOL.finditer(code):
            add(m.start(), "the framework's ThreadPool (idle threads wake twice a second; use WorkerPool)")
        for m in FRAMEWORK_TEMPORARY.finditer(code):
            add(m.start(), "a save's temporary file named by the framework (use parse/TemporaryName.h)")
        for at in framework_named_temporaries(code, classes):
            add(at, "a TemporaryFile beside a target named by the framework (give it makeTemporaryBeside)")
        if relative != TEMPORARY_NAME_HOME:
            joined = join_splices(text)
            for m in TMP_LITERAL.finditer(joined):
                if code[m.start()] == '"':
                    add(m.start(), "a temporary file's name made by hand (use parse/TemporaryName.h)")
        if relative not in COPY_HOME:
            named = INCLUDE.sub(lambda m: " " * len(m.group(0)), code)
            for m in COPY_OR_LIST.finditer(named):
                add(m.start(), "a copy, move or listing outside parse/FolderFiles (no time bound; a FIFO or a device is copied)")
    found.extend(adapter_findings(root))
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


class AdapterUses(ast.NodeVisitor):
    """Listings, commands, moves and hand-made temporary names in a DAW adapter."""

    def __init__(self):
        self.function = []
        self.findings = []   # (line, text)

    def inside(self, name):
        return any(f.name == name for f in self.function)

    def visit_FunctionDef(self, node):
        self.function.append(node)
        self.generic_visit(node)
        self.function.pop()

    visit_AsyncFunctionDef = visit_FunctionDef

    def os_name(self, node, name):
        if name in PY_LISTS:
            self.findings.append((node.lineno, "os.%s lists a folder (no time bound; the DAW waits)" % name))
        elif PY_RUNS.match(name):
            self.findings.append((node.lineno, "os.%s runs a command (it may copy, move or list without bound)" % name))
        elif name in PY_MOVES and not self.inside(ADAPTER_SAVE):
            self.findings.append((node.lineno, "os.%s moves a file outside %s()" % (name, ADAPTER_SAVE)))

    def visit_Attribute(self, node):
        if isinstance(node.value, ast.Name) and node.value.id == "os":
            self.os_name(node, node.attr)
        elif node.attr in PY_PATH_LISTS and isinstance(node.ctx, ast.Load):
            self.findings.append((node.lineno, ".%s lists a folder (no time bound; the DAW waits)" % node.attr))
        self.generic_visit(node)

    def visit_Import(self, node):
        for alias in node.names:
            top = alias.name.split(".")[0]
            if top in ("glob", "subprocess", "shutil"):
                self.findings.append((node.lineno, "imports %s (it lists, copies or runs commands without bound)" % alias.name))
        self.generic_visit(node)

    def visit_ImportFrom(self, node):
        module = (node.module or "").split(".")[0]
        if node.level == 0 and module in ("glob", "subprocess", "shutil"):
            self.findings.append((node.lineno, "imports from %s (it lists, copies or runs commands without bound)" % module))
        elif node.level == 0 and module == "os":
            for alias in node.names:
                if alias.name == "*":
                    self.findings.append((node.lineno, "from os import *: what it lists, runs or moves cannot be checked"))
                else:
                    self.os_name(node, alias.name)
        self.generic_visit(node)

    def visit_Constant(self, node):
        if isinstance(node.value, str) and PY_TMP.search(node.value) and not self.inside(ADAPTER_TEMPORARY):
            self.findings.append((node.lineno, "a temporary file's name made by hand (use %s())" % ADAPTER_TEMPORARY))


def adapter_findings(root):
    found = []
    for folder in product_folders(root, PYTHON_ENDINGS):
        for relative, text in files(root, [folder], PYTHON_ENDINGS):
            try:
                tree = ast.parse(text, filename=relative)
            except SyntaxError as error:
                found.append("%s:%d: cannot be read as Python (%s)" % (relative, error.lineno or 0, error.msg))
                continue
            uses = AdapterUses()
            uses.visit(tree)
            seen = set()
            for line, what in sorted(uses.findings):
                if line not in seen:
                    seen.add(line)
                    found.append("%s:%d: %s" % (relative, line, what))
    return found


def main():
    return run_check(findings, "rule finding(s)")


if __name__ == "__main__":
    sys.exit(main())
