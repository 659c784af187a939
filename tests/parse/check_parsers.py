#!/usr/bin/env python3
"""Fails when code outside the guarded reader calls the framework's JSON or
XML parsers on anything but a string literal, or when product Python (the DAW
adapters) reads JSON anywhere but in its one guarded function.

    check_parsers.py <source root> [--planted | --expect N]

With --planted, succeeds only when the findings are exactly the lines of the
sources marked with a "found" comment at their end (the check's own test runs
it on a folder of planted faults: each fault is found and nothing else is,
the literals and comments beside them included). With --expect, when exactly
N findings are made.

Looks at the product's folders, found in the tree (product_folders): every
top-level folder that holds sources, but tests/ and bench/ (which measure the
bare parse on purpose), build trees and node_modules.

C++: the guarded reader is READER_FILES; every other file, in parse/ too,
is looked at. The entry points are the framework's parsers of text and of
its own binary forms: JSON, XmlDocument and parseXML, ValueTree's fromXml
and readFrom..., var::readFromStream, PropertiesFile and
ApplicationProperties, an AudioProcessor's getXmlFromBinary (its saved
state), Drawable::createFromSVGFile and any JavascriptEngine (which parses
and runs script text). Calls are found by name, also through an alias made
with `using X = ...`, `typedef` or `#define X ...` anywhere in those
folders, an alias of such an alias included (using K = J, J an alias of
JSON); the readers of var and ValueTree (fromXml, readFrom...) count by
their own names however they are reached (Class::, an object's ., ->, a
template's T::), and JSON or an alias of it handed to a template as an
argument (R<juce::JSON>::parse, through a base or T::parse) is a finding.
A call counts as reading a literal only when its argument is one literal
and nothing more. Comments and the insides of string and character
literals are blanked first ('"' and '\\"' included, digit separators as
in 1'000 left alone), and lines are joined where a backslash ends them
before anything is looked at, as the compiler joins them, so a name split
over a line splice is seen (and reported at its last line).
Forms the check cannot see are findings of their own where they can be
told, so new code cannot use them unseen:
- token pasting (##) in code: what a pasted name calls;
- a function-like macro other than KNOWN_MACROS: its expansion may build a
  call out of its arguments (NAME(JSON, parse)); the tree's one such macro,
  STATE_KEY in engine/StateKey.h, makes an Identifier from a literal;
- a universal character name (a backslash, u and four hex digits) outside
  a literal: it spells an identifier the pattern does not read; none is in
  the tree;
- a class of ours derived from one of the parser classes (JSON,
  XmlDocument, ValueTree, var, the properties files) or an alias of one,
  also with attributes or alignas before its name ([[nodiscard]],
  alignas(8)): it inherits their static readers under its own name; none
  is in the tree.
What it cannot see at all: a parser reached through a function pointer or
object made outside the product's sources (a library of another project),
JSON::parse or fromString reached through a template without JSON or an
alias of it in its argument list (deduced, or through decltype), and
sources generated while building. Neither is in the tree: the product
links only the framework and system libraries, and the build generates no
C++ (it copies files and embeds the page as data).

Python: read with its own parser (ast). The json module is imported only as
`import json` and used only through its attributes; JSON is read (json.loads,
json.load, json.JSONDecoder, json.decoder, json.scanner, ...) only inside
_json_object, once. Every _json_object measures the text against its limit
and MAX_JSON_DEPTH (a number no larger than 256) before it parses, and all
copies of it are the same text: each adapter folder is installed alone into
its DAW, so each keeps its own copy, and this check keeps them identical.
What reaches a module or runs text past these rules is a finding: importing
by name (__import__ anywhere, builtins.__import__ too, importlib, the
builtins module, sys.modules), running text as code (exec, eval, compile)
and ast.literal_eval (another parser of outside text).
A file is opened only inside _open_regular (open, io.open, os.open,
codecs.open, io.FileIO, io.open_code, a path's open, read_text, read_bytes,
write_text and write_bytes are findings anywhere else), and an adapter
imports only the modules of KNOWN_MODULES, whose ways of opening a file are
those: any other module (linecache, shutil, tokenize, gzip, ...) may open
one under a name of its own, so importing it is a finding until it is
looked at and added. _open_regular opens without blocking and only
a regular file (it uses O_NONBLOCK, and S_ISREG on the file before and after
opening, with fstat), so a FIFO or device in the place of a bridge file
never holds up the DAW; its copies are the same text too. What the Python
check cannot see: a name made from a string (getattr(os, "open"),
globals()[...]) on any module but json. None is in the tree: the adapters'
getattr calls name flags of os and an attribute of Live's objects."""

import ast
import io
import os
import re
import sys
import tokenize

NOT_PRODUCT = ("tests", "bench")
CPP_ENDINGS = (".cpp", ".cc", ".cxx", ".c++", ".c", ".h", ".hh", ".hpp", ".hxx", ".inl", ".ipp", ".tpp", ".inc",
               ".mm", ".m")
PYTHON_ENDINGS = (".py",)
READER_FILES = (os.path.join("parse", "GuardedParse.h"), os.path.join("parse", "StoredFiles.cpp"))

PARSER_NAMES = r"JSON|XmlDocument|ValueTree|var|PropertiesFile|ApplicationProperties"
TOKEN_PASTING = re.compile(r"##")
MACROS = re.compile(r"^[ \t]*#[ \t]*define[ \t]+(\w+)\(", re.MULTILINE)
# Function-like macros looked at by a person: what each expands to calls no parser.
KNOWN_MACROS = ("STATE_KEY",)
CHARACTER_NAMES = re.compile(r"\\[uU][0-9A-Fa-f]{4}")


# Attributes, alignment and export macros may stand between class and its name.
CLASS_HEAD = (r"\b(?:class|struct)\s+(?:(?:\[\[.*?\]\]|alignas\s*\((?:[^()]|\([^()]*\))*\)"
              r"|__attribute__\s*\(\((?:[^()]|\([^()]*\))*\)\)|__declspec\s*\([^()]*\))\s*)*\w+")


def derived_pattern(names):
    """A class or struct whose bases name one of those classes (with or
    without juce::; not a class nested in one, as ValueTree::Listener), up
    to the class body."""
    return re.compile(CLASS_HEAD + r"[^;{()]*?:[^;{()]*?\b(%s)\b(?!\s*::)[^;()]*\{" % names)


# `using X = Y;`, `typedef Y X;` and `#define X Y`, for any Y that is a
# (qualified) name: what Y stands for is found by following aliases.
QUALIFIED = r"(?:::\s*)?\w+(?:\s*::\s*\w+)*"
ANY_ALIAS = re.compile(r"\busing\s+(\w+)\s*=\s*(?:typename\s+)?(%s)\s*;|"
                       r"\btypedef\s+(?:(?:const|volatile|typename)\s+)*(%s)\s+(\w+)\s*;|"
                       r"^[ \t]*#[ \t]*define[ \t]+(\w+)[ \t]+(%s)[ \t]*$" % (QUALIFIED, QUALIFIED, QUALIFIED),
                       re.MULTILINE)


def find_aliases(names, sources):
    """Alias: the set of names of that alternation it stands for, for every
    alias made in the sources, also through other aliases (using K = J, J
    an alias of JSON). An alias is known by its name wherever it is made."""
    wanted = set(names.split("|"))
    made = {}   # alias: the last parts of the names it was made for
    for _, text in sources:
        for m in ANY_ALIAS.finditer(text):
            if m.group(1):
                alias, target = m.group(1), m.group(2)
            elif m.group(4):
                alias, target = m.group(4), m.group(3)
            else:
                alias, target = m.group(5), m.group(6)
            made.setdefault(alias, set()).add(re.split(r"\s*::\s*", target.strip())[-1])
    aliases = {a: targets & wanted for a, targets in made.items()}
    changed = True
    while changed:
        changed = False
        for alias, targets in made.items():
            for target in targets:
                more = aliases.get(target, set()) - aliases[alias]
                if more:
                    aliases[alias] |= more
                    changed = True
    return {a: names for a, names in aliases.items() if names and a not in wanted}


def names_for(name, aliases):
    """The alternation of a name and its aliases."""
    return "|".join([name] + sorted(a for a, targets in aliases.items() if name in targets))


def all_names(names, aliases):
    """The alternation of those names and all their aliases."""
    return "|".join(names_for(n, aliases) for n in names.split("|"))

ADAPTER_READER = "_json_object"
ADAPTER_OPENER = "_open_regular"
MAX_DEPTH = 256
# What a product script may use of the json module outside its reader: writing.
JSON_WRITES = ("dumps", "dump", "JSONEncoder", "JSONDecodeError")
# Names that reach a module or run text in a way the check cannot follow.
UNSEEN_NAMES = {"__import__": "imports by name", "importlib": "imports by name",
                "__builtins__": "reaches built-ins by name", "exec": "runs text as code",
                "eval": "runs text as code", "compile": "makes code of text"}
# What opens a file: the built-in open, and these attributes (io.open,
# os.open, codecs.open, a path's open and its whole-file reads and writes,
# io.FileIO and io.open_code).
FILE_OPENS = ("open", "read_text", "read_bytes", "write_text", "write_bytes", "FileIO", "open_code")
# The modules an adapter may import: those whose ways of opening files are
# the names above (or that open none), and the DAWs' own script modules.
# Any other module (linecache, shutil, tokenize, gzip, ...) may open a file
# under a name of its own: importing it is a finding until it is looked at
# and added here.
KNOWN_MODULES = ("json", "os", "stat", "time", "socket", "uuid", "sys", "io", "pathlib", "codecs", "ast",
                 "importlib", "builtins",                       # findings of their own, below
                 "channels", "mixer", "plugins", "ui",          # FL Studio's
                 "Live", "_Framework")                          # Ableton Live's


def calls_pattern(aliases):
    """The parser calls, with the aliases of JSON, XmlDocument, ValueTree,
    var and the properties files. The readers of var and ValueTree
    (fromXml, readFrom...) are their own names: they count however they are
    reached (Class::, object., pointer->, a template's T::), as the check
    cannot tell what an object or a template parameter is."""
    file_names = "|".join([names_for("PropertiesFile", aliases), names_for("ApplicationProperties", aliases)])
    return re.compile(r"\b((?:%s)\s*::\s*(?:parse|fromString)|(?:%s)(?:\s*::\s*parse)?|parseXML\w*"
                      r"|(?:%s)\s*::\s*(?:fromXml|readFrom\w+)|(?:%s)\s*::\s*readFromStream"
                      r"|readEntireXmlStream|getXmlFromBinary|createFromSVGFile|JavascriptEngine|%s)\b"
                      r"|(?:::|\.|->)\s*\b(fromXml|readFrom\w+)\b"
                      % (names_for("JSON", aliases), names_for("XmlDocument", aliases),
                         names_for("ValueTree", aliases), names_for("var", aliases), file_names))


def template_argument_pattern(aliases):
    """JSON (or an alias of it) handed to a template as an argument: what
    the template calls on it (R<juce::JSON>::parse, through a base or
    T::parse) cannot be checked. The other parser classes are found at any
    mention, or by their readers' own names."""
    return re.compile(r"[<,]\s*(?:::\s*)?(?:juce\s*::\s*)?(%s)\s*[,>]" % names_for("JSON", aliases))


def join_splices(text):
    """The text with each line that ends in a backslash joined to the next,
    as the compiler joins them before it reads anything, and the line breaks
    taken out put back before the joined line, so positions still give line
    numbers (a joined line's at its last, where a comment can stand)."""
    out = []
    joined = []
    for line in text.split("\n"):
        bare = line.rstrip(" \t\r")
        if bare.endswith("\\"):
            joined.append(bare[:-1])
            continue
        out.extend([""] * len(joined))
        out.append("".join(joined) + line)
        joined = []
    if joined:
        out.extend([""] * (len(joined) - 1))
        out.append("".join(joined))
    return "\n".join(out)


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
        elif text.startswith('R"', i) and not (i > 0 and (text[i - 1].isalnum() and text[i - 1] not in "uUL8"
                                                          or text[i - 1] == "_")):
            delimiter = re.match(r'R"([^(\s]*)\(', text[i:])
            close = ")" + (delimiter.group(1) if delimiter else "") + '"'
            end = text.find(close, i + 2)
            end = n if end < 0 else end + len(close)
            out.append(' "' + re.sub(r"[^\n]", " ", text[i + 2:end - 1]) + '"')
            i = end
        elif text[i] == "'" and re.search(r"(?:^|[^\w])(?:u8|[uUL])?$", text[max(0, i - 3):i]) is not None:
            # a character literal ('"', '\"', '\''), maybe with its prefix;
            # a digit separator (1'000, 0xFF'FF) follows a number and is left alone
            j = i + 1
            while j < n and text[j] != "'" and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append("'" + " " * (min(j, n) - i - 1) + "'")
            i = j + 1 if j < n and text[j] == "'" else min(j, n)   # an unclosed one ends with its line
        elif text[i] == '"':
            j = i + 1
            while j < n and text[j] != '"' and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append('"' + " " * (min(j, n) - i - 1) + '"')
            i = j + 1 if j < n and text[j] == '"' else min(j, n)
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


ONE_LITERAL = re.compile(r'\s*(?:\w+\s*)?\(\s*(?:(?:u8|[uUL])?\s*"[^"]*"\s*)+[,)]')


def literal_argument(text, at):
    """True when the call at `at` takes one string literal (or adjacent
    literals, which the compiler joins) as its first argument, and nothing
    else: "" + text is no literal. A name not called (a type in a
    declaration, a function's address) is counted as a use."""
    return ONE_LITERAL.match(text, at) is not None


def walk_files(root, folder, endings):
    """The files below root/folder with those endings, in a steady order,
    leaving out node_modules, hidden folders and build trees."""
    for base, dirs, names in os.walk(os.path.join(root, folder)):
        dirs[:] = sorted(d for d in dirs if not skipped_folder(os.path.join(base, d)))
        for name in sorted(names):
            if name.endswith(endings):
                yield os.path.join(base, name)


def skipped_folder(path):
    """node_modules, hidden folders and build trees (a CMake cache, or a
    folder named build) hold no source of ours."""
    name = os.path.basename(path)
    return (name == "node_modules" or name.startswith(".") or name == "build"
            or os.path.exists(os.path.join(path, "CMakeCache.txt")))


def product_folders(root, endings=CPP_ENDINGS):
    """Every top-level folder of the tree that holds files with those
    endings, but tests/ and bench/: found, not listed, so a new folder is
    looked at too."""
    found = []
    for name in sorted(os.listdir(root)):
        path = os.path.join(root, name)
        if not os.path.isdir(path) or name in NOT_PRODUCT or skipped_folder(path):
            continue
        if next(walk_files(root, name, endings), None) is not None:
            found.append(name)
    return found


def cpp_sources(root, folders=None):
    """Each C++ source below the folders (the product's by default): its path
    from root and its text without comments."""
    for folder in product_folders(root) if folders is None else folders:
        for path in walk_files(root, folder, CPP_ENDINGS):
            with open(path, encoding="utf-8", errors="replace") as source:
                yield os.path.relpath(path, root), strip_comments(join_splices(source.read()))


def line_of(text, at):
    return text.count("\n", 0, at) + 1


def cpp_findings(root):
    sources = list(cpp_sources(root))
    aliases = find_aliases(PARSER_NAMES, sources)
    calls = calls_pattern(aliases)
    derived = derived_pattern(all_names(PARSER_NAMES, aliases))
    template_arguments = template_argument_pattern(aliases)

    findings = []
    for relative, text in sources:
        pasted = set()
        for m in TOKEN_PASTING.finditer(text):
            pasted.add(line_of(text, m.start()))
            findings.append("%s:%d: token pasting (##): what it names cannot be checked" % (relative, line_of(text, m.start())))
        for m in MACROS.finditer(text):
            if m.group(1) not in KNOWN_MACROS and line_of(text, m.start()) not in pasted:
                findings.append("%s:%d: function-like macro %s: what it calls cannot be checked (look at it and add it to "
                                "KNOWN_MACROS)" % (relative, line_of(text, m.start()), m.group(1)))
        for m in derived.finditer(text):
            findings.append("%s:%d: a class derived from %s inherits its readers under another name"
                            % (relative, line_of(text, m.start()), m.group(1)))
        for m in template_arguments.finditer(text):
            findings.append("%s:%d: %s handed to a template: what it calls on it cannot be checked"
                            % (relative, line_of(text, m.start(1)), m.group(1)))
        for m in CHARACTER_NAMES.finditer(text):
            findings.append("%s:%d: universal character name in code: what it spells cannot be checked"
                            % (relative, line_of(text, m.start())))
        if relative in READER_FILES:
            continue
        for m in calls.finditer(text):
            if not literal_argument(text, m.end()):
                findings.append("%s:%d: %s outside the guarded reader (%s)"
                                % (relative, line_of(text, m.start()), m.group(1) or m.group(2),
                                   ", ".join(READER_FILES)))
    return findings


class PythonUses(ast.NodeVisitor):
    """What a script does with the json module, and where its reader is."""

    def __init__(self):
        self.function = []   # names of the enclosing functions
        self.parents = []
        self.findings = []   # (line, text)
        self.reads = {}      # id of a reader's node: its parse lines
        self.readers = []    # the _json_object definitions
        self.openers = []    # the _open_regular definitions
        self.depth_limit = None

    def generic_visit(self, node):
        self.parents.append(node)
        super().generic_visit(node)
        self.parents.pop()

    def visit_FunctionDef(self, node):
        if node.name == ADAPTER_READER:
            self.readers.append(node)
            self.reads[id(node)] = []
        elif node.name == ADAPTER_OPENER:
            self.openers.append(node)
        self.function.append(node)
        self.generic_visit(node)
        self.function.pop()

    visit_AsyncFunctionDef = visit_FunctionDef

    def visit_Assign(self, node):
        if not self.function and any(isinstance(t, ast.Name) and t.id == "MAX_JSON_DEPTH" for t in node.targets):
            value = node.value
            self.depth_limit = value.value if isinstance(value, ast.Constant) and isinstance(value.value, int) else -1
        self.generic_visit(node)

    def opening(self):
        """Whether the code looked at is inside the one opener of files."""
        return any(f.name == ADAPTER_OPENER for f in self.function)

    def unknown_module(self, node, name):
        if name.split(".")[0] not in KNOWN_MODULES:
            self.findings.append((node.lineno, "imports %s: what it opens is not known to the check (look at it "
                                               "and add it to KNOWN_MODULES)" % name))
            return True
        return False

    def visit_Import(self, node):
        for alias in node.names:
            if self.unknown_module(node, alias.name):
                pass
            elif alias.name == "importlib" or alias.name.startswith("importlib."):
                self.findings.append((node.lineno, "imports importlib: what it imports by name cannot be checked"))
            elif alias.name == "builtins":
                self.findings.append((node.lineno, "imports builtins: what it takes by name cannot be checked"))
            elif alias.name == "json" and alias.asname not in (None, "json"):
                self.findings.append((node.lineno, "json imported as %s" % alias.asname))
            elif alias.name.startswith("json."):
                self.findings.append((node.lineno, "imports %s" % alias.name))
        self.generic_visit(node)

    def visit_ImportFrom(self, node):
        module = node.module or ""
        names = [alias.name for alias in node.names]
        if node.level == 0 and self.unknown_module(node, module):
            pass
        elif module == "json" or module.startswith("json.") or module == "importlib" or module.startswith("importlib."):
            self.findings.append((node.lineno, "from %s import ...: JSON read past %s()" % (module, ADAPTER_READER)))
        elif module == "builtins" or (module == "sys" and "modules" in names):
            self.findings.append((node.lineno, "from %s import ...: what it takes by name cannot be checked" % module))
        elif module == "ast" and "literal_eval" in names:
            self.findings.append((node.lineno, "from ast import literal_eval: a parser past %s()" % ADAPTER_READER))
        elif any(name in FILE_OPENS or name == "*" for name in names) and module in ("os", "io", "codecs", "pathlib"):
            self.findings.append((node.lineno, "from %s import ...: a file opened past %s()" % (module, ADAPTER_OPENER)))
        self.generic_visit(node)

    def visit_Name(self, node):
        parent = self.parents[-1] if self.parents else None
        if node.id in UNSEEN_NAMES:
            self.findings.append((node.lineno, "%s %s: what it reaches cannot be checked" % (node.id, UNSEEN_NAMES[node.id])))
        elif node.id == "json" and not (isinstance(parent, ast.Attribute) and parent.value is node):
            self.findings.append((node.lineno, "the json module handed on by name (read past %s())" % ADAPTER_READER))
        elif node.id == "open" and isinstance(node.ctx, ast.Load) and not self.opening():
            self.findings.append((node.lineno, "a file opened past %s() (it may block on a FIFO)" % ADAPTER_OPENER))

    def visit_Attribute(self, node):
        if node.attr == "__import__":
            self.findings.append((node.lineno, "__import__ imports by name: what it imports cannot be checked"))
        elif isinstance(node.value, ast.Name) and node.value.id == "sys" and node.attr == "modules":
            self.findings.append((node.lineno, "sys.modules reaches modules by name: what it takes cannot be checked"))
        elif node.attr == "literal_eval":
            self.findings.append((node.lineno, "literal_eval parses text past %s()" % ADAPTER_READER))
        elif node.attr in FILE_OPENS and isinstance(node.ctx, ast.Load) and not self.opening():
            self.findings.append((node.lineno, "a file opened (.%s) past %s() (it may block on a FIFO)"
                                  % (node.attr, ADAPTER_OPENER)))
        if isinstance(node.value, ast.Name) and node.value.id == "json" and node.attr not in JSON_WRITES:
            parent = self.parents[-1] if self.parents else None
            reader = next((f for f in reversed(self.function) if f.name == ADAPTER_READER), None)
            if reader is not None and node.attr == "loads" and isinstance(parent, ast.Call) and parent.func is node:
                self.reads[id(reader)].append(node.lineno)
            else:
                self.findings.append((node.lineno, "JSON read (json.%s) outside %s()" % (node.attr, ADAPTER_READER)))
        self.generic_visit(node)


def guarded(reader, depth_limit):
    """Whether a reader measures the text against its limit and the depth
    limit before it parses: len(<first argument>) > <second argument>, and
    a comparison with MAX_JSON_DEPTH, a number no larger than MAX_DEPTH."""
    args = [a.arg for a in reader.args.args]
    if len(args) < 2 or depth_limit is None or not 0 < depth_limit <= MAX_DEPTH:
        return False
    size = depth = False
    for node in ast.walk(reader):
        if not isinstance(node, ast.Compare):
            continue
        left = node.left
        if (isinstance(left, ast.Call) and isinstance(left.func, ast.Name) and left.func.id == "len"
                and len(left.args) == 1 and isinstance(left.args[0], ast.Name) and left.args[0].id == args[0]
                and isinstance(node.ops[0], ast.Gt) and isinstance(node.comparators[0], ast.Name)
                and node.comparators[0].id == args[1]):
            size = True
        if any(isinstance(n, ast.Name) and n.id == "MAX_JSON_DEPTH" for n in [left] + node.comparators):
            depth = True
    return size and depth


def opens_safely(opener):
    """Whether the opener opens without blocking and keeps to regular files:
    it names O_NONBLOCK, and checks S_ISREG before opening (os.stat) and
    after it (os.fstat)."""
    names = set()
    for node in ast.walk(opener):
        if isinstance(node, ast.Attribute):
            names.add(node.attr)
        elif isinstance(node, ast.Constant) and isinstance(node.value, str):
            names.add(node.value)
    return {"O_NONBLOCK", "S_ISREG", "stat", "fstat"} <= names


def python_findings(root):
    findings = []
    copies = []   # (relative, first line, the reader's lines)
    opener_copies = []
    for folder in product_folders(root, PYTHON_ENDINGS):
        for path in walk_files(root, folder, PYTHON_ENDINGS):
            relative = os.path.relpath(path, root)
            with open(path, encoding="utf-8", errors="replace") as source:
                text = source.read()
            try:
                tree = ast.parse(text, filename=relative)
            except SyntaxError as error:
                findings.append("%s:%d: cannot be read as Python (%s)" % (relative, error.lineno or 0, error.msg))
                continue
            uses = PythonUses()
            uses.visit(tree)
            for number, what in uses.findings:
                findings.append("%s:%d: %s" % (relative, number, what))
            lines = without_comments(text)
            for reader in uses.readers:
                reads = uses.reads[id(reader)]
                for number in reads[1:]:
                    findings.append("%s:%d: %s() parses more than once" % (relative, number, ADAPTER_READER))
                if not guarded(reader, uses.depth_limit):
                    findings.append("%s:%d: %s() parses without measuring the size and the depth (MAX_JSON_DEPTH <= %d) first"
                                    % (relative, reader.lineno, ADAPTER_READER, MAX_DEPTH))
                copies.append((relative, reader.lineno, lines[reader.lineno - 1:reader.end_lineno]))
            for opener in uses.openers:
                if not opens_safely(opener):
                    findings.append("%s:%d: %s() opens without O_NONBLOCK or without checking for a regular file "
                                    "before and after opening" % (relative, opener.lineno, ADAPTER_OPENER))
                opener_copies.append((relative, opener.lineno, lines[opener.lineno - 1:opener.end_lineno]))
    return findings + copy_findings(copies, ADAPTER_READER) + copy_findings(opener_copies, ADAPTER_OPENER)


def without_comments(text):
    """The script's lines with their comments and trailing spaces cut off."""
    lines = text.split("\n")
    try:
        for token in tokenize.generate_tokens(io.StringIO(text).readline):
            if token.type == tokenize.COMMENT:
                row, column = token.start
                lines[row - 1] = lines[row - 1][:column]
    except (tokenize.TokenError, SyntaxError):
        pass
    return [line.rstrip() for line in lines]


def copy_findings(copies, name):
    """Every copy of the function is the same text. When they differ, the text
    most copies share is the right one (none is when no text has the most),
    and each other copy is reported at its first line that differs."""
    texts = {}
    for relative, _, lines in copies:
        texts.setdefault("\n".join(lines), []).append(relative)
    if len(texts) < 2:
        return []
    ranked = sorted(texts.items(), key=lambda t: -len(t[1]))
    reference = ranked[0][0].split("\n") if len(ranked[0][1]) > len(ranked[1][1]) else None
    findings = []
    for relative, first, lines in copies:
        if reference is not None and lines == reference:
            continue
        other = reference if reference is not None else next(t for t in texts if t != "\n".join(lines)).split("\n")
        at = next((i for i, (a, b) in enumerate(zip(lines, other)) if a != b), min(len(lines), len(other)))
        findings.append("%s:%d: %s() differs from the other adapters' copy (each adapter keeps the same one)"
                        % (relative, first + min(at, len(lines) - 1), name))
    return findings


PLANTED = re.compile(r"(?://|#)\s*found\b[^\n]*$")
FINDING = re.compile(r"^(.+?):(\d+): ")


def planted(root):
    """The lines of the sources below root marked as planted faults: a
    comment at the line's end that starts with "found"."""
    marked = []
    for base, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(base, name)
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source.read().split("\n"), 1):
                    if PLANTED.search(line):
                        marked.append("%s:%d" % (os.path.relpath(path, root), number))
    return marked


def run_check(find, what):
    """A check's command line: <source root> [--planted | --expect N]. Prints
    what find(root) found and succeeds when that is exactly the planted lines
    (--planted), exactly N findings (--expect N), or none."""
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    found = find(root)
    for finding in found:
        print(finding)
    if len(sys.argv) > 2 and sys.argv[2] == "--planted":
        places = [FINDING.match(f).group(1) + ":" + FINDING.match(f).group(2) if FINDING.match(f) else f for f in found]
        wanted = planted(root)
        missed = [p for p in wanted if p not in places]
        extra = [p for p in places if p not in wanted]
        duplicates = sorted(set(p for p in places if places.count(p) > 1))
        for p in missed:
            print("MISSED planted fault: %s" % p)
        for p in extra:
            print("FOUND where nothing was planted: %s" % p)
        for p in duplicates:
            print("FOUND more than once: %s" % p)
        print("%d %s found; %d planted, %d missed, %d found where nothing was planted"
              % (len(found), what, len(wanted), len(missed), len(extra)))
        return 0 if not missed and not extra and not duplicates and wanted else 1
    expected = int(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[2] == "--expect" else 0
    print("%d %s found, %d expected" % (len(found), what, expected))
    return 0 if len(found) == expected else 1


def main():
    return run_check(lambda root: cpp_findings(root) + python_findings(root), "direct parser call(s)")


if __name__ == "__main__":
    sys.exit(main())
