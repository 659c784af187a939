#!/usr/bin/python3
"""A small GTK 3 application shaped like Ableton Live's Settings window as
the Studio drives it through the accessibility interface: a main window
whose Control+comma opens a "Settings" window (transient for it), a column
of tab buttons there ("Link, Tempo & MIDI" among them) and, on that tab only,
one row per Control Surface slot: the slot's pop-up (a combo box described
"Control Surface <n>") with its "Input" and "Output" pop-ups. The slot's
menu lists "None", a few other controllers and, when installed, the adapter.

It announces itself in the running-applications registry under Live's
bundle identifier (frontmost while the window manager's active window is
one of its own, as the desktop tells which application is in front), and
writes what it shows to a JSON file after every change so a test can read it.

usage: fake_live_app.py <config.json>
config: {"state": path written after each change,
         "title": "Settings" | "Preferences",
         "settingsOpen": bool, "tab": str,
         "slots": [str, ...], "choices": [str, ...] (the menu's entries),
         "filler": int (tools ahead of the tabs until the Settings window counts
                   that many accessible elements), "entries": int (per tool drop-down),
         "visibleSlots": int (the slot rows sit in a scrolled list showing that many;
                   the rest are scrolled out of view),
         "rowsDelay": int (ms: the MIDI page's slot rows appear that long after the page),
         "rowEvery": int (ms: the rows appear one at a time, this long apart, the first
                   with the page),
         "busy": [busy ms, period ms] (the main loop is busy that long in every period
                   once the application has announced itself),
         "dropMenus": [n, ...] (the slots' menus opened n-th, counted from 1 over all
                   slots, close again at once without a choice, as a loaded Live's may)}
"""

import time


import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: E402,F401

import fakeapp  # noqa: E402
import fakehost  # noqa: E402
import filler  # noqa: E402
from fakeapp import describe  # noqa: E402

BUNDLE_IDENTIFIER = "com.ableton.live"
TABS = ["Display & Input", "Theme & Colors", "Audio", "Link, Tempo & MIDI", "File & Folder", "Plug-Ins"]


class FakeLive:
    def __init__(self, config):
        self.config = config
        self.registry = fakehost.registry_path()
        self.slots = list(config.get("slots", ["None", "None"]))
        self.choices = list(config.get("choices", ["None", "Push2", "KXQ_Studio_Live"]))
        self.title = config.get("title", "Settings")
        self.tab = config.get("tab", TABS[0])
        self.keys = []
        self.opened = 0
        self.closed = 0
        self.menus_closed = 0
        self.menus_opened = 0
        self.history = []
        self.settings = None
        self.combos = []
        self.announced = False
        self.front = False
        self.elements = 0

        self.window = Gtk.Window(title="Untitled - Ableton Live 12 Suite")
        self.window.set_default_size(800, 500)
        self.window.move(40, 40)
        self.window.connect("destroy", Gtk.main_quit)
        self.window.connect("key-press-event", self.key_pressed)
        self.window.add(describe(Gtk.Label(label="Arrangement"), description="Arrangement"))
        self.window.connect("map-event", self.mapped)
        self.window.show_all()

        if config.get("settingsOpen"):
            self.open_settings()

    # registry --------------------------------------------------------------

    def mapped(self, *_args):
        # finished launching once the window manager has placed the window
        if not self.announced:
            GLib.timeout_add(300, self.start_announcing)
        return False

    def start_announcing(self):
        self.announced = True
        self.front = self.in_front()
        self.announce()
        GLib.timeout_add(50, self.watch_front)
        busy = self.config.get("busy")
        if busy:
            GLib.timeout_add(max(1, busy[1] - busy[0]), self.be_busy, busy)
        return False

    def be_busy(self, busy):
        # a Live working on something else: nothing is answered meanwhile;
        # then free for the rest of the period (a repeating timer would fire
        # again as soon as the sleep ended, keeping the loop busy throughout)
        time.sleep(busy[0] / 1000.0)
        GLib.timeout_add(max(1, busy[1] - busy[0]), self.be_busy, busy)
        return False

    def announce(self):
        fakehost.announce(BUNDLE_IDENTIFIER, frontmost=self.front)

    def in_front(self):
        # a menu's grab moves the keyboard focus but not the active window
        active = Gdk.Screen.get_default().get_active_window()
        own = [w.get_window() for w in (self.window, self.settings) if w is not None and w.get_window() is not None]
        return active is not None and any(w.get_xid() == active.get_xid() for w in own)

    def watch_front(self):
        front = self.in_front()
        if front != self.front:
            self.front = front
            self.announce()
        return True

    def withdraw(self):
        fakehost.withdraw(self.registry)

    def save(self):
        path = self.config.get("state")
        if path:
            fakehost.write_json(path, {"settingsOpen": self.settings is not None, "tab": self.tab, "slots": self.slots,
                                        "menuOpen": any(c.get_property("popup-shown") for c in self.combos),
                                        "menusClosed": self.menus_closed, "opened": self.opened, "closed": self.closed,
                                        "keys": self.keys, "history": self.history, "elements": self.elements})

    def key_pressed(self, _widget, event):
        name = Gdk.keyval_name(event.keyval)
        control = bool(event.state & Gdk.ModifierType.CONTROL_MASK)
        self.keys.append(("Control+" if control else "") + name)
        if control and name == "comma" and self.settings is None:
            self.open_settings()
        self.save()
        return False

    # Settings window -------------------------------------------------------

    def open_settings(self):
        self.opened += 1
        self.settings = Gtk.Window(title=self.title)
        self.settings.set_transient_for(self.window)
        self.settings.set_default_size(620, 420)
        self.settings.connect("delete-event", self.close_settings)

        body = Gtk.Box(orientation=Gtk.Orientation.HORIZONTAL, spacing=8)
        self.settings.add(body)
        tabs = describe(Gtk.Box(orientation=Gtk.Orientation.VERTICAL), description="Tabs")
        group = None
        for name in TABS:
            button = Gtk.RadioButton.new_with_label_from_widget(group, name)
            group = group or button
            button.set_mode(False)
            button.set_active(name == self.tab)
            button.connect("toggled", self.tab_chosen, name)
            tabs.pack_start(button, False, False, 0)
        body.pack_start(tabs, False, False, 4)

        self.pane = describe(Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=4), description="Pane")
        body.pack_start(self.pane, True, True, 4)
        self.fill_pane()
        if self.config.get("filler"):
            tools = describe(Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=2), description="Tools")
            body.pack_start(tools, False, False, 4)
            body.reorder_child(tools, 0)
            self.elements = filler.fill(tools, self.settings, self.config["filler"], self.config.get("entries", 40))
        self.settings.show_all()
        self.save()

    def close_settings(self, *_args):
        self.closed += 1
        window, self.settings = self.settings, None
        self.combos = []
        window.destroy()
        self.save()
        return True

    def tab_chosen(self, button, name):
        if button.get_active() and name != self.tab:
            self.tab = name
            self.fill_pane()
            self.save()

    def combo(self, entries, active, description):
        box = describe(Gtk.ComboBoxText(), description=description)
        for entry in entries:
            box.append_text(entry)
        box.set_active(entries.index(active) if active in entries else -1)
        box.connect("notify::popup-shown", self.popup_changed)
        self.combos.append(box)
        return box

    def fill_pane(self):
        self.page = getattr(self, "page", 0) + 1
        for child in self.pane.get_children():
            self.pane.remove(child)
        self.combos = []
        if self.tab == "Link, Tempo & MIDI":
            header = Gtk.Box(orientation=Gtk.Orientation.HORIZONTAL, spacing=6)
            for label in ("Control Surface", "Input", "Output"):
                header.pack_start(Gtk.Label(label=label), True, True, 0)
            self.pane.pack_start(header, False, False, 0)
            rows = self.pane
            visible = self.config.get("visibleSlots")
            if visible:
                scrolled = Gtk.ScrolledWindow()
                scrolled.set_policy(Gtk.PolicyType.NEVER, Gtk.PolicyType.ALWAYS)
                scrolled.set_min_content_height(40 * visible)
                scrolled.set_max_content_height(40 * visible)
                rows = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=4)
                scrolled.add(rows)
                self.pane.pack_start(scrolled, False, False, 0)
            delay = self.config.get("rowsDelay")
            if delay:
                GLib.timeout_add(delay, self.fill_rows, rows, self.page)
            else:
                self.fill_rows(rows, self.page)
        else:
            self.pane.pack_start(Gtk.Label(label=self.tab), False, False, 0)
        self.pane.show_all()

    def fill_rows(self, rows, page):
        if page != self.page or self.settings is None:
            return False  # another page since
        every = self.config.get("rowEvery")
        if every:
            self.add_row(rows, page, 0)
            for index in range(1, len(self.slots)):
                GLib.timeout_add(every * index, self.add_row, rows, page, index)
            return False
        for index in range(len(self.slots)):
            self.add_row(rows, page, index)
        return False

    def add_row(self, rows, page, index):
        if page != self.page or self.settings is None:
            return False  # another page since
        value = self.slots[index]
        number = index + 1
        row = Gtk.Box(orientation=Gtk.Orientation.HORIZONTAL, spacing=6)
        entries = self.choices if value in self.choices else self.choices + [value]
        surface = self.combo(entries, value, "Control Surface %d" % number)
        surface.connect("changed", self.slot_changed, index)
        row.pack_start(surface, True, True, 0)
        ports = ["None", "Studio Port"]
        row.pack_start(self.combo(ports, "None", "Control Surface %d Input" % number), True, True, 0)
        row.pack_start(self.combo(ports, "None", "Control Surface %d Output" % number), True, True, 0)
        row.set_size_request(-1, 36)
        rows.pack_start(row, False, False, 0)
        self.pane.show_all()
        return False

    def slot_changed(self, box, index):
        self.slots[index] = box.get_active_text() or ""
        self.history.append("%d:%s" % (index + 1, self.slots[index]))
        self.save()

    def popup_changed(self, box, _spec):
        if not box.get_property("popup-shown"):
            self.menus_closed += 1
        elif box in self.combos[0::3]:
            self.menus_opened += 1
            if self.menus_opened in self.config.get("dropMenus", []):
                box.popdown()
        self.save()


if __name__ == "__main__":
    fakeapp.main(FakeLive)
