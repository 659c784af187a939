"""What the GTK stand-ins of the DAWs share: naming their widgets for the
accessibility interface, and a main that reads the configuration named on
the command line and leaves the registry when the application ends."""

import json
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402


def describe(widget, name=None, description=None, identifier=None):
    """Sets the widget's accessible name, description and identifier (where given)."""
    accessible = widget.get_accessible()
    if name is not None:
        accessible.set_name(name)
    if description is not None:
        accessible.set_description(description)
    if identifier is not None and hasattr(accessible, "set_accessible_id"):
        accessible.set_accessible_id(identifier)
    return widget


def main(make_app):
    """Makes the application from the JSON configuration (argv[1], optional) and runs it."""
    config = {}
    if len(sys.argv) > 1:
        with open(sys.argv[1]) as f:
            config = json.load(f)
    app = make_app(config)
    try:
        Gtk.main()
    finally:
        app.withdraw()
