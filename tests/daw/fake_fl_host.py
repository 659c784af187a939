"""A fake FL Studio for the FL adapter: the script modules device, mixer,
plugins, channels and ui over a small model of FL's mixer, Channel Rack and
browser. Used by the adapter's tests in-process, and run as a program
(python3 fake_fl_host.py <adapter folder> [config.json]) by the end-to-end
test, where it announces itself as FL Studio and calls the adapter the way
FL does: OnInit, OnIdle every 20 ms, OnDeInit."""

import importlib.util
import os
import sys
import types

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import fakehost  # noqa: E402


def plugin_database():
    return os.path.join(os.path.expanduser("~"), "Documents", "Image-Line", "FL Studio",
                        "Presets", "Plugin database")


class FlWorld:
    """FL's mixer inserts (ten slots each), channels and browser."""

    def __init__(self, tracks=None, selected=1):
        self.tracks = tracks or [{"name": "Master", "slots": [""] * 10},
                                 {"name": "Vocals", "slots": [""] * 10},
                                 {"name": "Drums", "slots": ["Compressor"] + [""] * 9},
                                 {"name": "", "slots": [""] * 10}]
        self.selected = selected
        self.channels = [{"name": "Kick", "type": 0}]
        self.selected_channel = 0
        self.roots = [plugin_database()]
        self.open_folders = set()
        self.focus = 0
        self.selections = []  # (path, bridge-state.json text at that moment)
        self.adapter_folder = None

    # browser: the visible nodes, folders opened in place
    def visible(self):
        nodes = []

        def add(path):
            nodes.append(path)
            if os.path.isdir(path) and path in self.open_folders:
                for name in sorted(os.listdir(path)):
                    add(os.path.join(path, name))

        for root in self.roots:
            add(root)
        return nodes

    def focused(self):
        nodes = self.visible()
        self.focus = max(0, min(self.focus, len(nodes) - 1))
        return nodes[self.focus] if nodes else ""

    def select(self):
        path = self.focused()
        if os.path.isdir(path):
            self.open_folders ^= {path}
            return
        state = ""
        if self.adapter_folder:
            try:
                with open(os.path.join(self.adapter_folder, "bridge-state.json")) as f:
                    state = f.read()
            except OSError:
                pass
        self.selections.append((path, state))
        with open(path) as f:
            preset = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
        plugin = preset.get("plugin", os.path.splitext(os.path.basename(path))[0])
        if preset.get("kind") == "ignored":
            return
        if preset.get("kind") == "generator":
            self.channels.append({"name": plugin, "type": 2})
            self.selected_channel = len(self.channels) - 1
            return
        slots = self.tracks[self.selected]["slots"]
        if "" in slots:
            slots[slots.index("")] = plugin


def install_modules(world):
    """Puts the fake script modules in sys.modules."""
    def module(name, **functions):
        m = types.ModuleType(name)
        for key, value in functions.items():
            setattr(m, key, value)
        sys.modules[name] = m

    def set_track(n, flags=0):
        world.selected = n

    module("device", isAssigned=lambda: True, getName=lambda: "KXQ Studio")
    module("mixer", trackNumber=lambda: world.selected, setTrackNumber=set_track,
           trackCount=lambda: len(world.tracks), getTrackName=lambda n: world.tracks[n]["name"])
    module("plugins", isValid=lambda i, s, *a: bool(world.tracks[i]["slots"][s]),
           getPluginName=lambda i, s, *a: world.tracks[i]["slots"][s])
    module("channels", channelCount=lambda: len(world.channels),
           selectedChannel=lambda *a: world.selected_channel,
           getChannelName=lambda i, *a: world.channels[i]["name"],
           getChannelType=lambda i, *a: world.channels[i]["type"])

    def navigate(direction, *a):
        world.focus += 1 if direction == 1 else -1
        return os.path.basename(world.focused())

    module("ui", showWindow=lambda w: None, getFocusedNodeFileName=world.focused,
           getFocusedNodeFileType=lambda: -1 if os.path.isdir(world.focused()) else 0,
           isBrowserFolderOpen=lambda: world.focused() in world.open_folders,
           navigateBrowser=navigate, selectBrowserMenuItem=lambda *a: world.select())


def load_adapter(folder):
    """Imports the adapter script from its installed folder, fresh."""
    path = os.path.join(folder, "device_KXQ_Studio.py")
    spec = importlib.util.spec_from_file_location("device_KXQ_Studio", path)
    adapter = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(adapter)
    return adapter


def main():
    folder, config = fakehost.arguments()
    world = FlWorld(config.get("tracks"), config.get("selected", 1))
    world.adapter_folder = folder
    install_modules(world)
    adapter = load_adapter(folder)
    entry = fakehost.announce("com.image-line.flstudio")
    adapter.OnInit()
    try:
        fakehost.run(adapter.OnIdle, 0.02, config.get("stopFile"))
    finally:
        adapter.OnDeInit()
        fakehost.withdraw(entry)


if __name__ == "__main__":
    main()
