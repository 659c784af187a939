"""Tools that make a GTK stand-in window as large as a real one: groups of
a label, a row of buttons and drop-downs of many entries each (GTK lists a
closed drop-down's entries among its accessible children), placed ahead of
the controls a walk looks for.

fill(box, window, total, entries) adds to box (which the caller puts first
in the window) until the window's accessible tree counts `total` elements,
and returns the count reached.
"""

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402


def count(accessible):
    """Elements of an accessible tree, itself included."""
    n = 1
    for i in range(accessible.get_n_accessible_children()):
        child = accessible.ref_accessible_child(i)
        if child is not None:
            n += count(child)
    return n


def describe(widget, description):
    widget.get_accessible().set_description(description)
    return widget


def fill(box, window, total, entries=40):
    """Groups of 1 box + 1 label + 10 buttons + 2 drop-downs, then single
    buttons up to the total."""
    window.show_all()
    have = count(window.get_accessible())
    group_size = 1 + 1 + 10 + 2 * (2 + entries)
    number = 0
    while total - have >= group_size:
        number += 1
        group = describe(Gtk.Box(orientation=Gtk.Orientation.HORIZONTAL, spacing=2), "Tool group %d" % number)
        group.pack_start(Gtk.Label(label="Tools %d" % number), False, False, 0)
        for b in range(10):
            group.pack_start(describe(Gtk.Button(label="T%d.%d" % (number, b + 1)), "Tool %d.%d" % (number, b + 1)),
                             False, False, 0)
        for d in range(2):
            combo = describe(Gtk.ComboBoxText(), "Tool %d mode %d" % (number, d + 1))
            for e in range(entries):
                combo.append_text("Mode %d" % (e + 1))
            combo.set_active(0)
            group.pack_start(combo, False, False, 0)
        box.pack_start(group, False, False, 0)
        box.show_all()
        have = count(window.get_accessible())
    extra = 0
    while have < total:
        extra += 1
        box.pack_start(describe(Gtk.Button(label="X%d" % extra), "Tool extra %d" % extra), False, False, 0)
        box.show_all()
        have += 1
    return count(window.get_accessible())
