#!/usr/bin/python3
"""FL Studio as it runs under Wine, as far as the Studio can see it: a
process whose command line names FL64.exe (the test starts it so), with
one X window titled as FL's main window and nothing on the accessibility
bus. It does not announce itself in the running-applications registry.

Inside, the FL world and the installed FL adapter of fake_fl_host.py run
on the window's main loop (OnIdle every 20 ms), and the window stands for
FL's keyboard and mixer. As FL's, its shortcuts take their exact
modifiers: Control+Shift+R or Control+Alt+R is not Control+R, nor Shift+U U.
- Control+R is FL's browser refresh (the browser re-reads its folders);
- the mixer column shows the selected insert's ten slots ("Slot N" for an
  empty one); a click selects a slot and the key U moves its effect up one,
  a moment after the key arrived (250 ms, or "moveDelayMs" of the config), as
  FL gets to a key only after the work it is doing.
Keys are recorded with the modifiers held ("ctrl+r", "ctrl+shift+R", "w").
What happened is written to the state file after every change.

"title" names the main window otherwise than "FL Studio 21 - Untitled", as
FL does once a project is saved ("mysong.flp - FL Studio 21").

With "pluginWindowFirst", a plug-in's window ("ZamComp (Insert 1)") is
mapped before the main window, so it is the first window the window manager
lists for the process, as FL does when it opens with a plug-in's editor
showing; the keys it receives are kept apart ("pluginKeys"). With
"pluginWindowLast", the same window is mapped after the main window,
"pluginWindowSize" [width, height] large (320x200), as a plug-in's editor
the user opened, larger than FL's own window. With
"mixerWindowFirst", FL's detached mixer ("FL Studio 21 - Mixer", titled as
FL's main window is) is mapped before the main window, as an owned window
shows under Wine: transient for the main window and kept off the taskbar;
its keys are kept apart too ("mixerKeys"). With "looseMixerFirst", the
same mixer is mapped first owned by nothing and shown in the taskbar, as a
main window would be, "looseMixerSize" [width, height] large (360x240).

usage: fake_fl_wine.py <adapter folder> <config.json>
config: {"state": path, "stopFile": path, "tracks": [...], "selected": int,
         "pluginWindowFirst": bool, "pluginWindowLast": bool, "pluginWindowSize": [w, h],
         "mixerWindowFirst": bool, "looseMixerFirst": bool,
         "looseMixerSize": [w, h], "title": string, "browserRead": bool (the browser has read
         the plug-in database and its loading folder already)}
"""

import json
import os
import sys

# Wine's windows never reach the accessibility bus.
os.environ["NO_AT_BRIDGE"] = "1"
os.environ["GTK_A11Y"] = "none"

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import gi  # noqa: E402

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

import fake_fl_host  # noqa: E402

SLOTS = 10


def modifiers(event):
    """The modifiers held as a key went down, as "ctrl+shift+alt+" (those held)."""
    held = ""
    for mask, name in ((Gdk.ModifierType.CONTROL_MASK, "ctrl+"), (Gdk.ModifierType.SHIFT_MASK, "shift+"),
                       (Gdk.ModifierType.MOD1_MASK, "alt+")):
        if event.state & mask:
            held += name
    return held


class WineFl:
    def __init__(self, folder, config):
        self.config = config
        self.world = fake_fl_host.FlWorld(config.get("tracks"), config.get("selected", 1))
        self.world.adapter_folder = folder
        fake_fl_host.install_modules(self.world, fake_fl_host.reference_folder())
        self.adapter = fake_fl_host.load_adapter(folder)
        self.keys, self.clicks, self.refreshes = [], [], 0
        self.plugin_keys = []
        self.mixer_keys = []
        self.mixer_window = None
        self.chosen_slot = -1
        self.shown = None
        self.plugin = None

        self.window = Gtk.Window(title=config.get("title") or "FL Studio 21 - Untitled")
        self.window.set_default_size(700, 480)
        self.window.connect("destroy", Gtk.main_quit)
        self.window.connect("key-press-event", self.key_pressed)

        self.mixer = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=4)
        self.mixer.set_margin_start(60)
        self.mixer.set_margin_top(20)
        self.window.add(self.mixer)
        self.show_slots()

        if config.get("pluginWindowFirst") or config.get("pluginWindowLast"):
            self.plugin = Gtk.Window(title="ZamComp (Insert 1)")
            self.plugin.set_default_size(*(config.get("pluginWindowSize") or (320, 200)))
            self.plugin.add(Gtk.Label(label="ZamComp"))
            self.plugin.connect("key-press-event", self.plugin_key_pressed)
        if config.get("pluginWindowLast"):
            # the plug-in's window only once the main one is mapped, so it comes second
            self.window.connect("map-event", lambda *a: self.plugin.show_all() and False)
            self.plugin.connect("map-event", lambda *a: self.save() and False)
            self.window.show_all()
        elif config.get("pluginWindowFirst"):
            # the main window only once the plug-in's is mapped, so it comes second
            self.plugin.connect("map-event", lambda *a: self.window.show_all() and False)
            self.window.connect("map-event", lambda *a: self.save() and False)
            self.plugin.show_all()
        elif config.get("mixerWindowFirst") or config.get("looseMixerFirst"):
            self.mixer_window = Gtk.Window(title="FL Studio 21 - Mixer")
            self.mixer_window.set_default_size(*(config.get("looseMixerSize") or (360, 240)))
            self.mixer_window.add(Gtk.Label(label="Mixer"))
            self.mixer_window.connect("key-press-event", self.mixer_key_pressed)
            if config.get("mixerWindowFirst"):
                self.window.realize()   # the owner exists (unmapped) before its owned window shows
                self.mixer_window.set_transient_for(self.window)
                self.mixer_window.set_skip_taskbar_hint(True)
                self.mixer_window.set_skip_pager_hint(True)
            self.mixer_window.connect("map-event", lambda *a: self.window.show_all() and False)
            self.window.connect("map-event", lambda *a: self.save() and False)
            self.mixer_window.show_all()
        else:
            self.window.show_all()

        if config.get("browserRead"):
            # FL's browser has shown the plug-in database and the loading
            # folder before: a preset staged since shows only after a refresh
            database = self.world.browser.find("Plugin database")
            database.open = True
            for node in database.children():
                if node.caption == "_KXQ Studio":
                    node.open = True
                    node.children()

        self.adapter.OnInit()
        GLib.timeout_add(20, self.idle)

    def slots(self):
        return self.world.tracks[self.world.selected]["slots"]

    def show_slots(self):
        """The selected insert's slot labels, rebuilt when they change."""
        names = [name or "Slot %d" % (i + 1) for i, name in enumerate(self.slots())]
        if names == self.shown:
            return
        self.shown = names
        for child in self.mixer.get_children():
            self.mixer.remove(child)
        for index, name in enumerate(names):
            slot = Gtk.EventBox()
            slot.set_size_request(220, -1)
            slot.add(Gtk.Label(label=name, xalign=0, margin_start=20))
            slot.connect("button-press-event", self.clicked, index)
            self.mixer.pack_start(slot, False, False, 0)
        self.mixer.show_all()

    def idle(self):
        stop = self.config.get("stopFile")
        if stop and os.path.exists(stop):
            Gtk.main_quit()
            return False
        self.adapter.OnIdle()
        self.show_slots()
        return True

    def clicked(self, _widget, _event, index):
        self.chosen_slot = index
        self.clicks.append(self.shown[index])
        self.save()
        return False

    def key_pressed(self, _widget, event):
        name = Gdk.keyval_name(event.keyval)
        held = modifiers(event)
        self.keys.append(held + name)
        if held == "ctrl+" and name.lower() == "r":
            self.world.browser.refresh()
            self.refreshes += 1
        elif held == "" and name == "u" and self.chosen_slot > 0:
            GLib.timeout_add(self.config.get("moveDelayMs", 250), self.move_up, self.chosen_slot)
        self.save()
        return False

    def move_up(self, i):
        slots = self.slots()
        slots[i - 1], slots[i] = slots[i], slots[i - 1]
        if self.chosen_slot == i:
            self.chosen_slot = i - 1
        self.save()
        return False

    def plugin_key_pressed(self, _widget, event):
        self.plugin_keys.append(modifiers(event) + Gdk.keyval_name(event.keyval))
        self.save()
        return False

    def mixer_key_pressed(self, _widget, event):
        self.mixer_keys.append(modifiers(event) + Gdk.keyval_name(event.keyval))
        self.save()
        return False

    def save(self):
        path = self.config.get("state")
        if not path:
            return
        window = self.window.get_window()
        value = {"keys": self.keys, "clicks": self.clicks, "refreshes": self.refreshes,
                 "slots": self.slots(), "window": window.get_xid() if window else 0,
                 "pluginKeys": self.plugin_keys, "mixerKeys": self.mixer_keys,
                 "mixerWindow": self.mixer_window.get_window().get_xid()
                 if self.mixer_window and self.mixer_window.get_window() else 0,
                 "pluginWindow": self.plugin.get_window().get_xid() if self.plugin and self.plugin.get_window() else 0}
        with open(path + ".tmp", "w") as f:
            json.dump(value, f)
        os.replace(path + ".tmp", path)


def main():
    folder = sys.argv[1]
    with open(sys.argv[2]) as f:
        config = json.load(f)
    app = WineFl(folder, config)
    app.save()
    try:
        Gtk.main()
    finally:
        app.adapter.OnDeInit()


if __name__ == "__main__":
    main()
