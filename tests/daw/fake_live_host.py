"""A fake Ableton Live for the Live adapter: the modules Live and
_Framework.ControlSurface over a small model of Live's song, tracks and
plug-in browser. Used by the adapter's tests in-process, and run as a
program (python3 fake_live_host.py <adapter folder> [config.json]) by the
end-to-end test, where it announces itself as Live and calls the control
surface the way Live does: create_instance, then update_display every 100 ms."""

import importlib.util
import itertools
import os
import sys
import types

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import fakehost  # noqa: E402


# The Live API names the adapter may use, with where each is documented.
# The fake objects below offer these names and nothing else.
LIVE_API = {
    "Live.Application.get_application": "Live Python API reference (module Live): Application.get_application()",
    "Application.browser": "Live Python API reference: Application.Application.browser",
    "Browser.plugins": "Live Python API reference: Browser.Browser.plugins",
    "Browser.load_item": "Live Python API reference: Browser.Browser.load_item(item)",
    "BrowserItem.name": "Live Python API reference: Browser.BrowserItem.name",
    "BrowserItem.children": "Live Python API reference: Browser.BrowserItem.children",
    "BrowserItem.is_loadable": "Live Python API reference: Browser.BrowserItem.is_loadable",
    "Song.tracks": "Live Object Model reference: Song, property tracks",
    "Song.view": "Live Object Model reference: Song, child view (Song.View)",
    "Song.create_midi_track": "Live Object Model reference: Song, function create_midi_track(index); -1 adds after the last track",
    "Song.View.selected_track": "Live Object Model reference: Song.View, property selected_track (get, set)",
    "Track.name": "Live Object Model reference: Track, property name",
    "Track.devices": "Live Object Model reference: Track, children devices",
    "Track._live_ptr": "not in the references: the handle every Live API object carries; "
                       "the adapter reads it with a fallback",
    "Device.name": "Live Object Model reference: Device, property name",
    "ControlSurface.__init__": "Live's bundled MIDI Remote Scripts: _Framework/ControlSurface.py, "
                               "ControlSurface(c_instance)",
    "ControlSurface.song": "_Framework/ControlSurface.py: ControlSurface.song()",
    "ControlSurface.update_display": "_Framework/ControlSurface.py: ControlSurface.update_display(), "
                                     "called by Live about every 100 ms",
    "ControlSurface.disconnect": "_Framework/ControlSurface.py: ControlSurface.disconnect(), called when the "
                                 "script is unloaded",
}


class Device:
    __slots__ = ("name",)

    def __init__(self, name):
        self.name = name


_handles = itertools.count(1001)


class Track:
    __slots__ = ("name", "devices", "_live_ptr")

    def __init__(self, name, devices=()):
        self._live_ptr = next(_handles)
        self.name = name
        self.devices = [Device(d) for d in devices]


class BrowserItem:
    __slots__ = ("name", "children", "is_loadable")

    def __init__(self, name, children=(), loadable=False):
        self.name = name
        self.children = list(children)
        self.is_loadable = loadable


class LiveWorld:
    """Live's tracks and plug-in browser. Live loads a plug-in over a few
    ticks; one named in "broken" never shows."""

    def __init__(self, plugins=None, load_ticks=3, broken=()):
        self.tracks = [Track("1-Audio"), Track("2-Vocals", ["Track EQ"])]
        self.selected = self.tracks[0]
        plugins = plugins or {"VST3": ["ZamComp", "ZamEQ2"], "Audio Units": ["Space Delay"]}
        self.plugins = BrowserItem("Plug-ins", [BrowserItem(folder, [BrowserItem(n, loadable=True) for n in names])
                                                for folder, names in plugins.items()])
        self.load_ticks = load_ticks
        self.broken = set(broken)
        self.loading = []   # [ticks left, track, name]
        self.loaded = []

    def load_item(self, item):
        self.loaded.append(item.name)
        if item.name not in self.broken:
            self.loading.append([self.load_ticks, self.selected, item.name])

    def tick(self):
        for entry in self.loading:
            entry[0] -= 1
            if entry[0] <= 0:
                entry[1].devices.append(Device(entry[2]))
        self.loading = [entry for entry in self.loading if entry[0] > 0]

    def create_midi_track(self, index):
        track = Track("%d-MIDI" % (len(self.tracks) + 1))
        self.tracks.append(track) if index < 0 else self.tracks.insert(index, track)


def install_modules(world):
    """Puts the fake Live and _Framework modules in sys.modules."""
    class SongView:
        __slots__ = ()

        @property
        def selected_track(self):
            return world.selected

        @selected_track.setter
        def selected_track(self, track):
            world.selected = track

    class Song:
        __slots__ = ()
        view = SongView()

        @property
        def tracks(self):
            return tuple(world.tracks)

        def create_midi_track(self, index):
            world.create_midi_track(index)

    class Browser:
        __slots__ = ()

        @property
        def plugins(self):
            return world.plugins

        def load_item(self, item):
            world.load_item(item)

    class Application:
        __slots__ = ()
        browser = Browser()

    song = Song()
    application = Application()

    class ApplicationModule:
        __slots__ = ()

        @staticmethod
        def get_application():
            return application

    live = types.ModuleType("Live")
    live.Application = ApplicationModule()
    sys.modules["Live"] = live

    class ControlSurface:
        def __init__(self, c_instance):
            pass

        def song(self):
            return song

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


def offered_names():
    """The Live API names the fake objects offer, to compare with LIVE_API."""
    install_modules(LiveWorld())
    live = sys.modules["Live"]
    surface = sys.modules["_Framework.ControlSurface"].ControlSurface
    application = live.Application.get_application()
    song = surface(None).song()
    kinds = {"Live.Application": type(live.Application), "Application": type(application),
             "Browser": type(application.browser), "BrowserItem": BrowserItem, "Song": type(song),
             "Song.View": type(song.view), "Track": Track, "Device": Device, "ControlSurface": surface}
    names = {"Live." + n for n in vars(live) if not n.startswith("__")} - {"Live.Application"}
    for label, kind in kinds.items():
        names |= {"%s.%s" % (label, n) for n in vars(kind) if not n.startswith("__") or n == "__init__"}
    return names - {"Track.__init__", "Device.__init__", "BrowserItem.__init__"}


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

    def tick():
        world.tick()
        surface.update_display()

    try:
        fakehost.run(tick, 0.1, config.get("stopFile"))
    finally:
        surface.disconnect()
        fakehost.withdraw(entry)


if __name__ == "__main__":
    main()
