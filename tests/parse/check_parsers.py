#!/usr/bin/env python3
"""Fails when code outside the guarded reader (parse/) calls the framework's
JSON or XML parsers on anything but a literal, or when a DAW adapter script
reads JSON anywhere but in its one guarded function.

    check_parsers.py <source root> [--expect N]

With --expect, succeeds only when exactly N findings are made (the check's
own test runs it on a folder of planted faults).

Looks at the program's own source folders; tests and benchmarks (which
measure the bare parse on purpose) are not looked at."""

import os
import re
import sys

SOURCE_FOLDERS = ("app", "assistant", "daw", "engine", "library", "platform", "speech", "tools", "window")
READER_FOLDER = "parse"
CALLS = re.compile(r"\b(JSON\s*::\s*(?:parse|fromString)|XmlDocument(?:\s*::\s*parse)?|parseXML\w*)\b")
ADAPTER_FOLDER = os.path.join("resources", "daw-scripts")
ADAPTER_READER = "_json_object"
PYTHON_LOADS = re.compile(r"\bjson\s*\.\s*loads?\s*\(|\bfrom\s+json\s+import\b|\bimport\s+json\s+as\b")


def strip_comments(text):
    """The text with C++ comments and the insides of string literals blanked,
    line breaks kept, so positions still give line numbers."""
    out = []
    i, n = 0, len(text)
    while i < n:
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif text.startswith('R"', i):
            delimiter = re.match(r'R"([^(\s]*)\(', text[i:])
            close = ")" + (delimiter.group(1) if delimiter else "") + '"'
            end = text.find(close, i + 2)
            end = n if end < 0 else end + len(close)
            out.append('"' + re.sub(r"[^\n]", " ", text[i + 1:end - 1]) + '"')
            i = end
        elif text[i] == '"' and not (i > 0 and text[i - 1] == "'"):
            j = i + 1
            while j < n and text[j] != '"' and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append('"' + " " * (min(j, n) - i - 1) + '"')
            i = j + 1
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def literal_argument(text, at):
    """True when the call at `at` takes a string literal as its first argument."""
    m = re.compile(r"\s*(?:\w+\s*)?\(\s*").match(text, at)
    if not m:
        return False   # not a call (a type named in a declaration, say): counted as a use
    return text.startswith('"', m.end())


def cpp_sources(root, folders):
    """Each C++ source below the folders: its path from root and its text
    without comments."""
    for folder in folders:
        for base, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h", ".hpp", ".cc", ".mm")):
                    continue
                path = os.path.join(base, name)
                with open(path, encoding="utf-8", errors="replace") as source:
                    yield os.path.relpath(path, root), strip_comments(source.read())


def cpp_findings(root):
    findings = []
    for relative, text in cpp_sources(root, SOURCE_FOLDERS):
        for m in CALLS.finditer(text):
            if not literal_argument(text, m.end()):
                line = text.count("\n", 0, m.start()) + 1
                findings.append("%s:%d: %s outside the guarded reader (parse/)" % (relative, line, m.group(1)))
    return findings


def python_findings(root):
    findings = []
    for base, _, files in os.walk(os.path.join(root, ADAPTER_FOLDER)):
        for name in sorted(files):
            if not name.endswith(".py"):
                continue
            path = os.path.join(base, name)
            with open(path, encoding="utf-8") as source:
                lines = source.read().split("\n")
            function = None
            uses = []
            for number, line in enumerate(lines, 1):
                code = line.split("#", 1)[0]
                defined = re.match(r"\s*def\s+(\w+)", code)
                if defined:
                    function = defined.group(1)
                elif code.strip() and not code.startswith((" ", "\t")):
                    function = None
                if PYTHON_LOADS.search(code):
                    uses.append((number, function))
            relative = os.path.relpath(path, root)
            for number, function in uses:
                if function != ADAPTER_READER:
                    findings.append("%s:%d: JSON read outside %s()" % (relative, number, ADAPTER_READER))
            if len([u for u in uses if u[1] == ADAPTER_READER]) > 1:
                findings.append("%s: %s() parses more than once" % (relative, ADAPTER_READER))
    return findings


def run_check(find, what):
    """A check's command line: <source root> [--expect N]. Prints what
    find(root) found and succeeds when that is exactly N findings (0 when
    not given)."""
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    expected = int(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[2] == "--expect" else 0
    found = find(root)
    for finding in found:
        print(finding)
    print("%d %s found, %d expected" % (len(found), what, expected))
    return 0 if len(found) == expected else 1


def main():
    return run_check(lambda root: cpp_findings(root) + python_findings(root), "direct parser call(s)")


if __name__ == "__main__":
    sys.exit(main())
