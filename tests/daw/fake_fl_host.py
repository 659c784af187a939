"""A fake FL Studio for the FL adapter: the script modules device, mixer,
plugins, channels and ui over a small model of FL's mixer, Channel Rack and
browser. Used by the adapter's tests in-process, and run as a program
(python3 fake_fl_host.py <adapter folder> [config.json]) by the end-to-end
test, where it announces itself as FL Studio and calls the adapter the way
FL does: OnInit, OnIdle every 20 ms, OnDeInit.

The modules follow FL's published scripting API, not the adapter: with the
API reference at hand (a checkout of the FL Studio API stubs, where
KXQ_FL_API_STUBS names it, else ../shared/reference/fl-studio-api-stubs
beside this checkout), each module offers exactly the functions FL lists for it, with the
reference's parameters; the ones this fake does not model raise. Without it,
only the modelled functions exist. test_fl_reference.py checks the
modelled functions against the reference (and, run as a program, tells a
run without it as skipped).

FL's menu bar is not modelled here: the tests present it through their
fake accessibility layer, whose "Add > Sampler" item hands the choice to
this program through the menu file named in the configuration ("menuFile").
The program takes the file away once FL has done what the item does (a
blank Sampler channel), and tells the adapter as FL does (OnRefresh)."""

import functools
import importlib
import importlib.util
import inspect
import json
import os
import sys
import types

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import fakehost  # noqa: E402

MODULES = ("device", "mixer", "plugins", "channels", "ui")
BROWSER_WINDOW = 4      # widBrowser
PREVIOUS, NEXT = 40, 41  # FPT_Up, FPT_Down
FOLDER_TYPE = -100
PRESET_TYPE = 8
OTHER_TYPE = 1
SAMPLER, GENERATOR = 0, 2   # channel types


def plugin_database():
    return os.path.join(os.path.expanduser("~"), "Documents", "Image-Line", "FL Studio",
                        "Presets", "Plugin database")


def checkout_root():
    """The checkout this file is in (it sits in tests/daw)."""
    return os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def reference_folder(environ=None, checkout=None):
    """The FL Studio API stubs, or None when they are not at hand: where
    KXQ_FL_API_STUBS names them, else beside the checkout, in
    ../shared/reference/fl-studio-api-stubs. A folder named by the variable
    that holds no stubs is not made up for by the default."""
    environ = os.environ if environ is None else environ
    folder = environ.get("KXQ_FL_API_STUBS") or os.path.join(
        checkout or checkout_root(), os.pardir, "shared", "reference", "fl-studio-api-stubs")
    folder = os.path.normpath(os.path.abspath(folder))
    return folder if os.path.isfile(os.path.join(folder, "data", "fl_stubs.json")) else None


@functools.lru_cache(maxsize=None)
def reference_api(folder):
    """{module: {function: inspect.Signature}} for every function of
    data/fl_stubs.json, the signatures taken from the stubs."""
    with open(os.path.join(folder, "data", "fl_stubs.json")) as f:
        listed = json.load(f)
    source = os.path.join(folder, "src", "midi_controller_scripting")
    saved_path, saved_modules = list(sys.path), dict(sys.modules)
    api = {}
    try:
        sys.path.insert(0, source)
        for name in list(sys.modules):
            if name in listed or name in ("midi", "fl_classes") or name.split(".")[0] in listed:
                del sys.modules[name]
        for module_name, functions in listed.items():
            module = importlib.import_module(module_name)
            api[module_name] = {name: inspect.signature(getattr(module, name)) for name in functions}
    finally:
        sys.path[:] = saved_path
        for name in [n for n in sys.modules if n not in saved_modules]:
            del sys.modules[name]
        sys.modules.update(saved_modules)
    return api


class Node:
    """A browser node: a folder (its children from a folder on disk, read
    when FL opens or refreshes it, or fixed) or a file."""

    def __init__(self, caption, folder=False, path=None, children=()):
        self.caption = caption
        self.folder = folder
        self.path = path
        self.fixed = list(children)
        self.listing = None
        self.open = False

    def children(self):
        if self.path is None:
            return self.fixed
        if self.listing is None:
            self.read()
        return self.listing

    def read(self):
        try:
            names = os.listdir(self.path)
        except OSError:
            names = []
        folders = sorted((n for n in names if os.path.isdir(os.path.join(self.path, n))), key=str.lower)
        files = sorted((n for n in names if not os.path.isdir(os.path.join(self.path, n))), key=str.lower)
        old = {node.caption: node for node in self.listing or []}
        self.listing = [old.get(n) or Node(n, True, os.path.join(self.path, n)) for n in folders]
        for name in files:
            stem, extension = os.path.splitext(name)
            caption = stem if extension.lower() == ".fst" else name
            self.listing.append(Node(caption, path=os.path.join(self.path, name)))

    def file_type(self):
        if self.folder:
            return FOLDER_TYPE
        return PRESET_TYPE if self.path and self.path.lower().endswith(".fst") else OTHER_TYPE


class Browser:
    """FL's browser as a script sees it: the visible nodes in order, one of
    them focused. A folder's content is read from disk when it is first
    opened and again only on refresh (FL's own refresh command)."""

    def __init__(self):
        self.roots = [Node("Current project", True, children=[Node("History", True), Node("Generators", True)]),
                      Node("Recent files", True),
                      Node("Plugin database", True, plugin_database()),
                      Node("Packs", True, children=[Node("Drums", True, children=[Node("Kick.wav")])])]
        self.focus = 0

    def visible(self):
        nodes = []

        def add(node):
            nodes.append(node)
            if node.folder and node.open:
                for child in node.children():
                    add(child)

        for root in self.roots:
            add(root)
        return nodes

    def focused(self):
        nodes = self.visible()
        self.focus = max(0, min(self.focus, len(nodes) - 1))
        return nodes[self.focus]

    def navigate(self, direction, shift_held):
        if direction not in (PREVIOUS, NEXT):
            raise ValueError("unknown browser direction %r" % direction)
        self.focused()
        self.focus += 1 if direction == NEXT else -1
        node = self.focused()
        if shift_held and node.folder:
            node.open = True
        return node.caption

    def refresh(self):
        def walk(node):
            if node.path is not None and node.listing is not None:
                node.read()
            for child in (node.listing or []) + node.fixed:
                walk(child)

        for root in self.roots:
            walk(root)

    def find(self, *captions):
        """The node at that path of captions (opening nothing)."""
        nodes = self.roots
        node = None
        for caption in captions:
            node = next(n for n in nodes if n.caption == caption)
            nodes = node.children()
        return node


class FlWorld:
    """FL's mixer inserts (ten slots each), Channel Rack and browser."""

    def __init__(self, tracks=None, selected=1):
        self.tracks = tracks or [{"name": "Master", "slots": [""] * 10},
                                 {"name": "Vocals", "slots": [""] * 10},
                                 {"name": "Drums", "slots": ["Compressor"] + [""] * 9},
                                 {"name": "", "slots": [""] * 10}]
        self.selected = selected
        self.channels = [{"name": "Kick", "type": SAMPLER, "plugin": ""}]
        self.selected_channel = 0
        self.browser = Browser()
        self.focused_window = 0
        self.selections = []  # (preset path, bridge-state.json text at that moment)
        self.adapter_folder = None

    def add_sampler(self):
        """What FL's "Add > Sampler" menu does: a blank Sampler channel, selected."""
        self.channels.append({"name": "Sampler", "type": SAMPLER, "plugin": ""})
        self.selected_channel = len(self.channels) - 1

    def select(self):
        node = self.browser.focused()
        if node.folder:
            node.open = not node.open
            return
        if node.path is None:
            return
        state = ""
        if self.adapter_folder:
            try:
                with open(os.path.join(self.adapter_folder, "bridge-state.json")) as f:
                    state = f.read()
            except OSError:
                pass
        self.selections.append((node.path, state))
        with open(node.path) as f:
            preset = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
        plugin = preset.get("plugin", os.path.splitext(os.path.basename(node.path))[0])
        if preset.get("kind") == "ignored":
            return
        if preset.get("kind") == "generator":
            # a generator preset replaces the selected channel's instrument
            self.channels[self.selected_channel] = {"name": plugin, "type": GENERATOR, "plugin": plugin}
            return
        slots = self.tracks[self.selected]["slots"]
        if "" in slots:
            slots[slots.index("")] = plugin


def modelled_functions(world):
    """{module: {name: function}}: what this fake models, each with FL's
    parameters."""
    # device
    def isAssigned():
        return True

    def getName():
        return "KXQ Studio"

    # mixer
    def trackNumber():
        return world.selected

    def setTrackNumber(trackNumber, flags=0):
        world.selected = trackNumber

    def trackCount():
        return len(world.tracks)

    def getTrackName(index):
        return world.tracks[index]["name"]

    # plugins: a slot of a mixer insert, or with slotIndex -1 a channel's instrument
    def isValid(index, slotIndex=-1, useGlobalIndex=False):
        if slotIndex < 0:
            return bool(world.channels[index]["plugin"])
        return bool(world.tracks[index]["slots"][slotIndex])

    def getPluginName(index, slotIndex=-1, userName=False, useGlobalIndex=False):
        if slotIndex < 0:
            return world.channels[index]["plugin"]
        return world.tracks[index]["slots"][slotIndex]

    # channels
    def channelCount(globalCount=False):
        return len(world.channels)

    def selectedChannel(canBeNone=False, offset=0, indexGlobal=False):
        return world.selected_channel

    def getChannelName(index, useGlobalIndex=False):
        return world.channels[index]["name"]

    def getChannelType(index, useGlobalIndex=False):
        return world.channels[index]["type"]

    # ui
    def showWindow(index):
        world.focused_window = index

    def setFocused(index):
        world.focused_window = index

    def getFocused(index):
        return world.focused_window == index

    def navigateBrowser(direction, shiftHeld):
        return world.browser.navigate(direction, shiftHeld)

    def getFocusedNodeCaption():
        return world.browser.focused().caption

    def getFocusedNodeFileType():
        return world.browser.focused().file_type()

    def selectBrowserMenuItem():
        world.select()

    functions = locals()
    names = {"device": ("isAssigned", "getName"),
             "mixer": ("trackNumber", "setTrackNumber", "trackCount", "getTrackName"),
             "plugins": ("isValid", "getPluginName"),
             "channels": ("channelCount", "selectedChannel", "getChannelName", "getChannelType"),
             "ui": ("showWindow", "setFocused", "getFocused", "navigateBrowser", "getFocusedNodeCaption",
                    "getFocusedNodeFileType", "selectBrowserMenuItem")}
    return {module: {name: functions[name] for name in listed} for module, listed in names.items()}


def _unmodelled(module, name, signature):
    def function(*args, **kwargs):
        signature.bind(*args, **kwargs)
        raise NotImplementedError("the fake FL does not model %s.%s" % (module, name))

    function.__name__ = name
    function.__signature__ = signature
    return function


def _checked(function, signature):
    """The modelled function, called only with arguments FL would accept."""
    @functools.wraps(function)
    def call(*args, **kwargs):
        signature.bind(*args, **kwargs)
        return function(*args, **kwargs)

    call.__signature__ = signature
    return call


def install_modules(world, reference=None):
    """Puts the fake script modules in sys.modules. With the API reference,
    each module has exactly FL's functions with FL's parameters."""
    modelled = modelled_functions(world)
    for module_name in MODULES:
        module = types.ModuleType(module_name)
        own = modelled.get(module_name, {})
        if reference is None:
            for name, function in own.items():
                setattr(module, name, function)
        else:
            for name, signature in reference_api(reference)[module_name].items():
                setattr(module, name, _checked(own[name], signature) if name in own
                        else _unmodelled(module_name, name, signature))
        sys.modules[module_name] = module


def load_adapter(folder):
    """Imports the adapter script from its installed folder, fresh."""
    path = os.path.join(folder, "device_KXQ_Studio.py")
    spec = importlib.util.spec_from_file_location("device_KXQ_Studio", path)
    adapter = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(adapter)
    return adapter


HW_CHANNEL_EVENT = 65536           # OnRefresh flag: channels changed
HW_DIRTY_CHANNEL_RACK_GROUP = 32768


def menu_choice(world, adapter, menu_file):
    """Carries out a menu item chosen through the menu file, if any."""
    if not menu_file or not os.path.exists(menu_file):
        return
    with open(menu_file) as f:
        item = f.read().strip()
    if item == "Add/Sampler":
        world.add_sampler()
        adapter.OnRefresh(HW_CHANNEL_EVENT | HW_DIRTY_CHANNEL_RACK_GROUP)
    os.remove(menu_file)


def main():
    folder, config = fakehost.arguments()
    world = FlWorld(config.get("tracks"), config.get("selected", 1))
    world.adapter_folder = folder
    install_modules(world, reference_folder())
    adapter = load_adapter(folder)
    entry = fakehost.announce("com.image-line.flstudio")
    menu_file = config.get("menuFile")

    def idle():
        menu_choice(world, adapter, menu_file)
        adapter.OnIdle()

    adapter.OnInit()
    try:
        fakehost.run(idle, 0.02, config.get("stopFile"))
    finally:
        adapter.OnDeInit()
        fakehost.withdraw(entry)


if __name__ == "__main__":
    main()
