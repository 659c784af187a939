#!/usr/bin/python3
"""A small GTK 3 application shaped like Logic Pro as the Studio reads it
through the accessibility interface: a track list whose selected row is the
selected track, an Inspector holding that track's channel strip (channel
mode, instrument slot, Audio FX slots with bypass/open/list controls for an
occupied slot and one empty slot button below them), a Track menu with
"New Software Instrument Track", and a plug-in menu per slot
(Audio Units > maker > product > layout).

It announces itself in the running-applications registry under Logic's
bundle identifier, and writes its tracks to a JSON file after every change
so a test can read what was inserted.

usage: fake_logic_app.py <config.json>
config: {"state": path written after each change,
         "plugins": [{"maker": str, "name": str, "layouts": [str, ...]}],
         "tracks": [{"name": str, "kind": "audio"|"instrument", "format": "Stereo"|"Mono",
                     "effects": [str, ...], "instrument": str}],
         "selected": int,
         "filler": int (tools ahead of the Inspector and the track list until the
                   window counts that many accessible elements), "entries": int,
         "menuDelayMs": int (a slot's plug-in menu opens this long after its
                   press; -1: it never opens),
         "userMenu": {"slot": int, "afterPressMs": int} (the user opens the
                   plug-in menu of that effect slot this long after the first
                   slot press),
         "escapeOnShowMs": int (the user closes each plug-in menu this long
                   after it is on screen, as with Escape at its first sight),
         "switchEveryMs": int (the user selects the next track this often)}
"""


import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

import fakeapp  # noqa: E402
import fakehost  # noqa: E402
import filler  # noqa: E402
from fakeapp import describe  # noqa: E402

BUNDLE_IDENTIFIER = "com.apple.logic10"


class FakeLogic:
    def __init__(self, config):
        self.config = config
        self.tracks = config.get("tracks") or [{"name": "Audio 1", "kind": "audio", "format": "Stereo", "effects": []}]
        self.selected = config.get("selected", 0)
        self.plugins = config.get("plugins", [])
        self.registry = fakehost.registry_path()
        self.popup = None
        self.menus_closed = 0
        self.menus_opened = 0
        self.menu_delay = config.get("menuDelayMs", 0)
        self.user_menu = config.get("userMenu")
        self.escape_on_show = config.get("escapeOnShowMs", -1)
        self.slot_buttons = []
        self.pressed = False
        self.keys = []
        if config.get("switchEveryMs"):
            GLib.timeout_add(config["switchEveryMs"], self.switch_track)

        self.window = Gtk.Window(title="Logic Pro - Untitled")
        self.window.set_default_size(900, 560)
        self.window.connect("destroy", Gtk.main_quit)
        self.window.connect("focus-in-event", lambda *a: self.announced and self.announce())
        self.window.connect("key-press-event", self.key_pressed)

        outer = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
        self.window.add(outer)
        outer.pack_start(self.menu_bar(), False, False, 0)

        main = Gtk.Box(orientation=Gtk.Orientation.HORIZONTAL, spacing=8)
        outer.pack_start(main, True, True, 0)

        self.inspector = describe(Gtk.Box(orientation=Gtk.Orientation.HORIZONTAL, spacing=4),
                                  description="Inspector", identifier="inspector")
        self.inspector.set_size_request(260, -1)
        main.pack_start(self.inspector, False, False, 4)

        self.track_list = Gtk.ListBox()
        self.track_list.set_selection_mode(Gtk.SelectionMode.SINGLE)
        self.track_list.connect("row-selected", self.row_selected)
        describe(self.track_list, description="Tracks")
        main.pack_start(self.track_list, True, True, 4)

        self.elements = 0
        if config.get("filler"):
            tools = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=2)
            tools.get_accessible().set_description("Tools")
            main.pack_start(tools, False, False, 4)
            main.reorder_child(tools, 0)
            self.tools = tools
        self.rebuild()
        if config.get("filler"):
            self.elements = filler.fill(self.tools, self.window, config["filler"], config.get("entries", 40))
            self.save()
        self.announced = False
        self.window.connect("map-event", self.mapped)
        self.window.show_all()

    def mapped(self, *_args):
        # finished launching once the window manager has placed the window
        if not self.announced:
            self.announced = True
            GLib.timeout_add(300, self.announce)
        return False

    # registry ------------------------------------------------------------

    def announce(self):
        fakehost.announce(BUNDLE_IDENTIFIER)
        return False

    def withdraw(self):
        fakehost.withdraw(self.registry)

    def save(self):
        path = self.config.get("state")
        if path:
            fakehost.write_json(path, {"tracks": self.tracks, "selected": self.selected,
                                        "menuOpen": self.popup is not None, "menusClosed": self.menus_closed,
                                        "menusOpened": self.menus_opened,
                                        "menuSlot": self.menu_slot(),
                                        "keys": self.keys, "elements": getattr(self, "elements", 0)})

    def menu_slot(self):
        """The effect slot the open plug-in menu drops from (-1: none)."""
        from_button = getattr(self, "menu_from", None)
        if self.popup is None or from_button not in getattr(self, "slot_buttons", []):
            return -1
        return self.slot_buttons.index(from_button)

    def key_pressed(self, _widget, event):
        self.keys.append(Gdk.keyval_name(event.keyval))
        self.save()
        return False

    # menus ---------------------------------------------------------------

    def menu_bar(self):
        bar = Gtk.MenuBar()
        track = Gtk.MenuItem(label="Track")
        menu = Gtk.Menu()
        for label, kind in (("New Audio Track", "audio"), ("New Software Instrument Track", "instrument")):
            item = Gtk.MenuItem(label=label)
            item.connect("activate", self.new_track, kind)
            menu.append(item)
        track.set_submenu(menu)
        bar.append(track)
        return bar

    def new_track(self, _item, kind):
        count = sum(1 for t in self.tracks if t["kind"] == kind) + 1
        name = ("Inst %d" if kind == "instrument" else "Audio %d") % count
        self.tracks.append({"name": name, "kind": kind, "format": "Stereo", "effects": [],
                            "instrument": "" if kind == "instrument" else None})
        self.selected = len(self.tracks) - 1
        self.rebuild()

    def plugin_menu(self, slot_kind):
        """The plug-in menu of a slot; a product with several layouts gets a
        layout submenu, a product with one is chosen directly."""
        root = Gtk.Menu()
        describe(root, description="plug-in menu")
        for label in ("No Plug-in", "Channel EQ"):
            root.append(Gtk.MenuItem(label=label))
        units = Gtk.MenuItem(label="AU Instruments" if slot_kind == "instrument" else "Audio Units")
        makers = Gtk.Menu()
        by_maker = {}
        for plugin in self.plugins:
            by_maker.setdefault(plugin["maker"], []).append(plugin)
        for maker, plugins in by_maker.items():
            maker_item = Gtk.MenuItem(label=maker)
            products = Gtk.Menu()
            for plugin in plugins:
                product = Gtk.MenuItem(label=plugin.get("title", plugin["name"]))
                layouts = plugin.get("layouts", ["Stereo"])
                if len(layouts) > 1:
                    layout_menu = Gtk.Menu()
                    for layout in layouts:
                        item = Gtk.MenuItem(label=layout)
                        item.connect("activate", self.insert, slot_kind, plugin)
                        layout_menu.append(item)
                    product.set_submenu(layout_menu)
                else:
                    product.connect("activate", self.insert, slot_kind, plugin)
                products.append(product)
            maker_item.set_submenu(products)
            makers.append(maker_item)
        units.set_submenu(makers)
        root.append(units)
        root.connect("deactivate", self.menu_closed)
        root.show_all()
        return root

    def menu_closed(self, menu):
        if self.popup is menu:
            GLib.idle_add(self.drop_popup, menu)

    def drop_popup(self, menu):
        if self.popup is menu:
            self.popup = None
            self.menus_closed += 1
            self.save()
        menu.destroy()
        return False

    def switch_track(self):
        row = self.track_list.get_row_at_index((self.selected + 1) % len(self.tracks))
        self.track_list.select_row(row)
        return True

    def open_user_menu(self):
        index = self.user_menu["slot"]
        if index < len(self.slot_buttons):
            self.show_slot_menu(self.slot_buttons[index], "effect")
        return False

    def open_slot(self, button, slot_kind):
        if self.user_menu and not self.pressed:
            GLib.timeout_add(self.user_menu["afterPressMs"], self.open_user_menu)
        self.pressed = True
        if self.menu_delay < 0:
            return
        if self.menu_delay > 0:
            GLib.timeout_add(self.menu_delay, self.show_slot_menu, button, slot_kind)
            return
        self.show_slot_menu(button, slot_kind)

    def show_slot_menu(self, button, slot_kind):
        self.menus_opened += 1
        if self.popup is not None:
            self.popup.popdown()
        self.popup = self.plugin_menu(slot_kind)
        if self.escape_on_show >= 0:
            # counted from the moment the menu is on screen
            menu = self.popup
            menu.connect("map", lambda *_: GLib.timeout_add(self.escape_on_show, self.close_popup, menu))
        self.popup.popup_at_widget(button, Gdk.Gravity.SOUTH_WEST, Gdk.Gravity.NORTH_WEST, None)
        self.menu_from = button
        self.save()
        return False

    def close_popup(self, menu):
        # as Escape does: the whole menu, with any submenu open in it
        if self.popup is menu:
            menu.cancel()
            self.drop_popup(menu)
        return False

    def insert(self, _item, slot_kind, plugin):
        track = self.tracks[self.selected]
        shown = plugin.get("slotName", plugin["name"])
        if slot_kind == "instrument":
            track["instrument"] = shown
        else:
            track["effects"].append(shown)
        if self.popup is not None:
            self.popup.popdown()
        self.rebuild()

    # tracks and Inspector --------------------------------------------------

    def row_selected(self, _list, row):
        if row is not None and row.get_index() != self.selected:
            self.selected = row.get_index()
            self.fill_inspector()
            self.save()

    def rebuild(self):
        for row in self.track_list.get_children():
            self.track_list.remove(row)
        for index, track in enumerate(self.tracks):
            row = Gtk.ListBoxRow()
            row.add(Gtk.Label(label=track["name"], xalign=0))
            kind = "Software instrument track" if track["kind"] == "instrument" else "Audio track"
            describe(row, name=track["name"], description=kind, identifier="track-%d" % (index + 1))
            self.track_list.add(row)
        self.track_list.show_all()
        self.track_list.select_row(self.track_list.get_row_at_index(self.selected))
        self.fill_inspector()
        self.save()

    def fill_inspector(self):
        for child in self.inspector.get_children():
            self.inspector.remove(child)
        track = self.tracks[self.selected]
        strip = describe(Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=2), description="Channel strip")
        strip.set_size_request(180, -1)

        mode = describe(Gtk.Label(label=track.get("format", "Stereo")), description="channel mode")
        strip.pack_start(mode, False, False, 0)
        self.slot_buttons = []

        if track["kind"] == "instrument":
            instrument = track.get("instrument") or ""
            button = describe(Gtk.Button(label=instrument), name=instrument, description="Instrument slot")
            button.connect("clicked", self.open_slot, "instrument")
            strip.pack_start(button, False, False, 0)

        for index, name in enumerate(track["effects"]):
            group = describe(Gtk.Box(orientation=Gtk.Orientation.HORIZONTAL), description=name)
            group.pack_start(describe(Gtk.CheckButton(), description="bypass"), False, False, 0)
            group.pack_start(describe(Gtk.Button(label=name), description="open"), True, True, 0)
            list_button = describe(Gtk.Button(label="v"), description="list")
            list_button.connect("clicked", self.open_slot, "effect")
            self.slot_buttons.append(list_button)
            group.pack_start(list_button, False, False, 0)
            strip.pack_start(group, False, False, 0)

        empty = describe(Gtk.Button(label=""), name="", description="Audio FX slot %d" % (len(track["effects"]) + 1))
        empty.connect("clicked", self.open_slot, "effect")
        self.slot_buttons.append(empty)
        strip.pack_start(empty, False, False, 0)

        self.inspector.pack_start(strip, False, False, 0)
        self.inspector.show_all()


if __name__ == "__main__":
    fakeapp.main(FakeLogic)
