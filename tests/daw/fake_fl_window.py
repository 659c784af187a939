#!/usr/bin/python3
"""A small GTK 3 window shaped like FL Studio's main window as the Studio
reads it through the accessibility interface: a menu bar whose "Add" menu
holds FL's generators ("Sampler" among them), and a mixer column of slot
labels.

It announces itself in the running-applications registry under FL's bundle
identifier and writes what happened to a JSON file after every change: the
menu items chosen, the slots clicked and the keys typed (with "ctrl+" when
Control was held).

usage: fake_fl_window.py <config.json>
config: {"state": path written after each change}
"""

import json
import os
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

import fakehost  # noqa: E402

BUNDLE_IDENTIFIER = "com.image-line.flstudio"


class FakeFl:
    def __init__(self, config):
        self.config = config
        self.chosen = []
        self.keys = []
        self.clicks = []

        self.window = Gtk.Window(title="FL Studio 21 - Untitled")
        self.window.set_default_size(700, 480)
        self.window.connect("destroy", Gtk.main_quit)
        self.window.connect("key-press-event", self.key_pressed)
        self.window.connect("focus-in-event", lambda *a: self.announce())

        outer = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
        self.window.add(outer)
        bar = Gtk.MenuBar()
        for title, items in (("File", ("New", "Open")), ("Add", ("Audio clip", "Sampler", "3x Osc"))):
            top = Gtk.MenuItem(label=title)
            menu = Gtk.Menu()
            for label in items:
                item = Gtk.MenuItem(label=label)
                item.connect("activate", self.choose, title + "/" + label)
                menu.append(item)
            top.set_submenu(menu)
            bar.append(top)
        outer.pack_start(bar, False, False, 0)

        # the mixer's slot column: a click on a slot selects it
        mixer = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=4)
        mixer.set_margin_start(60)
        mixer.set_margin_top(20)
        for name in ("Fruity Limiter", "ZamComp", "Slot 3"):
            slot = Gtk.EventBox()
            slot.set_size_request(220, -1)
            slot.add(Gtk.Label(label=name, xalign=0, margin_start=20))
            slot.connect("button-press-event", self.clicked, name)
            mixer.pack_start(slot, False, False, 0)
        outer.pack_start(mixer, True, True, 0)

        self.window.show_all()
        self.save()

    def announce(self):
        fakehost.write_json(fakehost.registry_path(), {"pid": os.getpid(), "bundleIdentifier": BUNDLE_IDENTIFIER,
                                                       "finishedLaunching": True, "frontmost": True,
                                                       "activated": time.time() * 1000.0})
        return False

    def withdraw(self):
        fakehost.withdraw(fakehost.registry_path())

    def save(self):
        if self.config.get("state"):
            fakehost.write_json(self.config["state"], {"chosen": self.chosen, "keys": self.keys, "clicks": self.clicks,
                                                       "window": self.window.get_window().get_xid()
                                                       if self.window.get_window() else 0})

    def choose(self, _item, path):
        self.chosen.append(path)
        self.save()

    def clicked(self, _widget, _event, name):
        self.clicks.append(name)
        self.save()
        return False

    def key_pressed(self, _widget, event):
        name = Gdk.keyval_name(event.keyval)
        self.keys.append(("ctrl+" if event.state & Gdk.ModifierType.CONTROL_MASK else "") + name)
        self.save()
        return False


def main():
    config = {}
    if len(sys.argv) > 1:
        with open(sys.argv[1]) as f:
            config = json.load(f)
    app = FakeFl(config)
    app.announce()
    GLib.timeout_add(200, lambda: app.save() and False)
    try:
        Gtk.main()
    finally:
        app.withdraw()


if __name__ == "__main__":
    main()
