"""A fake Ableton Live for the Live adapter: the modules Live and
_Framework.ControlSurface over a small model of Live's song, tracks and
plug-in browser. Used by the adapter's tests in-process, and run as a
program (python3 fake_live_host.py <adapter folder> [config.json]) by the
end-to-end test, where it announces itself as Live and calls the control
surface the way Live does: create_instance, then update_display every 100 ms."""

import importlib.util
import os
import sys
import types

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import fakehost  # noqa: E402


class Device:
    def __init__(self, name):
        self.name = name


class Track:
    counter = 0

    def __init__(self, name, devices=()):
        Track.counter += 1
        self._live_ptr = 1000 + Track.counter
        self.name = name
        self.devices = [Device(d) for d in devices]


class Item:
    def __init__(self, name, children=(), loadable=False):
        self.name = name
        self.children = list(children)
        self.is_loadable = loadable


class LiveWorld:
    def __init__(self, plugins=None):
        self.tracks = [Track("1-Audio"), Track("2-Vocals", ["Track EQ"])]
        self.selected = self.tracks[0]
        plugins = plugins or {"VST3": ["ZamComp", "ZamEQ2"], "Audio Units": ["Space Delay"]}
        self.plugins = Item("Plug-ins", [Item(folder, [Item(n, loadable=True) for n in names])
                                         for folder, names in plugins.items()])
        self.loaded = []
        self.messages = []

    def load_item(self, item):
        self.loaded.append(item.name)
        self.selected.devices.append(Device(item.name))

    def create_midi_track(self, index):
        track = Track("%d-MIDI" % (len(self.tracks) + 1))
        self.tracks.append(track) if index < 0 else self.tracks.insert(index, track)
        self.selected = track
        return track


def install_modules(world):
    """Puts the fake Live and _Framework modules in sys.modules."""
    song = types.SimpleNamespace(create_midi_track=world.create_midi_track)

    class View:
        @property
        def selected_track(self):
            return world.selected

    song.view = View()
    song.tracks = world.tracks
    browser = types.SimpleNamespace(plugins=world.plugins, load_item=world.load_item)
    application = types.SimpleNamespace(browser=browser, get_major_version=lambda: 12)

    live = types.ModuleType("Live")
    live.Application = types.SimpleNamespace(get_application=lambda: application)
    sys.modules["Live"] = live

    class ControlSurface:
        def __init__(self, c_instance):
            self._c_instance = c_instance

        def song(self):
            return song

        def application(self):
            return application

        def log_message(self, *message):
            world.messages.append(" ".join(str(m) for m in message))

        def show_message(self, message):
            world.messages.append(message)

        def update_display(self):
            pass

        def disconnect(self):
            pass

    framework = types.ModuleType("_Framework")
    framework.__path__ = []
    surface = types.ModuleType("_Framework.ControlSurface")
    surface.ControlSurface = ControlSurface
    framework.ControlSurface = surface
    sys.modules["_Framework"] = framework
    sys.modules["_Framework.ControlSurface"] = surface
    return song


def load_adapter(folder):
    """Imports the adapter package from its installed folder, fresh."""
    for name in [n for n in sys.modules if n == "KXQ_Studio_Live" or n.startswith("KXQ_Studio_Live.")]:
        del sys.modules[name]
    spec = importlib.util.spec_from_file_location(
        "KXQ_Studio_Live", os.path.join(folder, "__init__.py"), submodule_search_locations=[folder])
    package = importlib.util.module_from_spec(spec)
    sys.modules["KXQ_Studio_Live"] = package
    spec.loader.exec_module(package)
    return package


def main():
    folder, config = fakehost.arguments()
    world = LiveWorld(config.get("plugins"))
    install_modules(world)
    surface = load_adapter(folder).create_instance(object())
    entry = fakehost.announce("com.ableton.live")
    try:
        fakehost.run(surface.update_display, 0.1, config.get("stopFile"))
    finally:
        surface.disconnect()
        fakehost.withdraw(entry)


if __name__ == "__main__":
    main()
