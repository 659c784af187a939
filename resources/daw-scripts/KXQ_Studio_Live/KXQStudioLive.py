# KXQ Studio's Ableton Live adapter.
#
# Reports the selected track to KXQ Studio and loads plug-ins onto it.
#   state:    UDP datagrams from 127.0.0.1:49272 to 127.0.0.1:49270, one JSON
#             object each, at least every second
#   requests: UDP datagrams to 127.0.0.1:49272, accepted from 127.0.0.1:49270
#             only, one JSON object each (up to 64 KiB, as KXQ Studio sends them)
#   result:   "Loaded ..." once the plug-in shows on the track, checked on
#             every tick for a few seconds
#
# Uses Live's script modules and the Python standard library only.

import json
import socket
import time
import uuid

import Live
from _Framework.ControlSurface import ControlSurface

PROTOCOL = 8
APP_ADDRESS = ("127.0.0.1", 49270)
OWN_ADDRESS = ("127.0.0.1", 49272)
MAX_DATAGRAM = 65536
MAX_JSON_DEPTH = 256
MAX_PER_TICK = 32
STATE_INTERVAL = 1.0
MAX_TEXT = 400
MAX_BROWSER_NODES = 20000
LOAD_SECONDS = 3.0
FORMAT_FOLDERS = {"VST3": ("VST3", "VST3 Plug-Ins"), "AudioUnit": ("Audio Units", "AudioUnit")}


def _json_object(data, limit):
    """The one way this adapter reads JSON: the object that the bytes hold,
    or None when they are longer than limit, not UTF-8, nested deeper than
    MAX_JSON_DEPTH (measured before parsing, so the parser never recurses
    that far), do not parse or hold something other than an object."""
    if len(data) > limit:
        return None
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return None
    depth = 0
    in_string = False
    escaped = False
    for c in text:
        if in_string:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                in_string = False
        elif c == '"':
            in_string = True
        elif c in "[{":
            depth += 1
            if depth > MAX_JSON_DEPTH:
                return None
        elif c in "]}" and depth > 0:
            depth -= 1
    try:
        value = json.loads(text)
    except (ValueError, RecursionError):
        return None
    return value if isinstance(value, dict) else None


def _text(value, limit=MAX_TEXT):
    """Plain text of a value, bounded; never anything but a string."""
    if not isinstance(value, str):
        return ""
    return value[:limit]


class KXQStudioLive(ControlSurface):
    def __init__(self, c_instance):
        ControlSurface.__init__(self, c_instance)
        self._session = uuid.uuid4().hex
        self._request_id = ""
        self._busy = False
        self._error = ""
        self._adapter_error = ""
        self._pending = None
        self._last_state = 0.0
        self._sock = None
        self._bind()
        self._report(force=True)

    # -- socket ---------------------------------------------------------------

    def _bind(self):
        try:
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sock.setblocking(False)
            sock.bind(OWN_ADDRESS)
            self._sock = sock
        except OSError:
            try:
                sock.close()
            except Exception:
                pass
            self._sock = None

    def disconnect(self):
        if self._sock is not None:
            self._sock.close()
            self._sock = None
        ControlSurface.disconnect(self)

    def _receive(self):
        """The requests waiting on the socket, at most 32 per tick; anything
        not from the application's port, too large or not a JSON object is dropped."""
        requests = []
        if self._sock is None:
            return requests
        for _ in range(MAX_PER_TICK):
            try:
                data, sender = self._sock.recvfrom(MAX_DATAGRAM + 1)
            except OSError:
                break
            if sender != APP_ADDRESS:
                continue
            request = _json_object(data, MAX_DATAGRAM)
            if request is not None:
                requests.append(request)
        return requests

    # -- state ----------------------------------------------------------------

    def _track(self):
        try:
            return self.song().view.selected_track
        except Exception:
            return None

    def _track_id(self, track):
        return "track:%s" % getattr(track, "_live_ptr", id(track)) if track is not None else ""

    def _snapshot(self):
        track = self._track()
        devices = [_text(d.name) for d in track.devices] if track is not None else []
        return {
            "host": "Ableton Live",
            "connected": track is not None,
            "protocol": PROTOCOL,
            "target": _text(track.name) if track is not None else "",
            "targetId": self._track_id(track),
            "bridgeSession": self._session,
            "insert": -1,
            "freeSlots": 64 - len(devices) if track is not None else 0,
            "channel": -1,
            "channelType": -1,
            "channelName": "",
            "slotsVerified": track is not None,
            "slots": devices,
            "requestId": self._request_id,
            "busy": self._busy,
            "canLoad": track is not None and not self._busy and not self._adapter_error,
            "error": self._error,
            "adapterError": self._adapter_error,
        }

    def _report(self, force=False):
        now = time.time()
        if not force and now - self._last_state < STATE_INTERVAL:
            return
        self._last_state = now
        if self._sock is None:
            return
        try:
            self._sock.sendto(json.dumps(self._snapshot()).encode("utf-8"), APP_ADDRESS)
        except OSError:
            pass

    # -- the tick -------------------------------------------------------------

    def update_display(self):
        ControlSurface.update_display(self)
        if self._sock is None:
            self._bind()
        if self._pending is not None:
            try:
                self._finish()
            except Exception as failure:  # a track deleted meanwhile must not leave the request busy
                self._done("Live could not load the plugin: %s" % _text(str(failure), 200))
        for request in self._receive():
            self._handle(request)
        self._report()

    def _handle(self, request):
        request_id = request.get("requestId")
        if request.get("action") != "load" or not isinstance(request_id, str) or not request_id:
            return
        if request_id == self._request_id or self._busy:
            return
        self._request_id = request_id[:64]
        self._busy = True
        self._error = ""
        self._report(force=True)
        try:
            result = self._start_load(request)
        except Exception as failure:  # a failing Live call must not leave the request busy
            result = "Live could not load the plugin: %s" % _text(str(failure), 200)
        if result is not None:
            self._done(result)

    def _done(self, result):
        self._pending = None
        self._busy = False
        self._error = result
        self._report(force=True)

    def _start_load(self, request):
        """Starts a load and returns None, or returns the sentence that ends it."""
        name = _text(request.get("name"), 200)
        session = request.get("bridgeSession")
        if isinstance(session, str) and session and session != self._session:
            return "Live's Studio connection restarted. Check the track before retrying."
        track = self._track()
        if track is None:
            return "Select a track in Live first."
        target_id = request.get("targetId")
        if isinstance(target_id, str) and target_id and target_id != self._track_id(track):
            return "The selected Live track changed. Check the track before retrying."
        item = self._find(name, _text(request.get("format"), 40))
        if item is None:
            return "Live has no plugin named %s. Rescan plugins in Live's settings first." % name
        instrument = request.get("instrument") is True
        if not instrument and request.get("requireEmpty") is True and len(track.devices) > 0:
            return "%s is not empty. Select an empty track before loading this chain." % _text(track.name)
        song = self.song()
        if instrument:
            song.create_midi_track(-1)   # -1: after the last track
            tracks = song.tracks
            track = tracks[len(tracks) - 1]
            song.view.selected_track = track
        count = len(track.devices)
        Live.Application.get_application().browser.load_item(item)
        self._pending = (name, track, count, time.time() + LOAD_SECONDS)
        return None

    def _finish(self):
        """Live loads a plug-in over a few ticks: done once it shows on the
        track, or when it has not shown in time."""
        name, track, count, deadline = self._pending
        if len(track.devices) > count:
            self._done("Loaded %s on %s." % (name, _text(track.name)))
        elif time.time() > deadline:
            self._done("Live did not load %s on %s." % (name, _text(track.name)))

    def _find(self, name, plugin_format):
        """The loadable plug-in item of that name (ignoring case), preferring
        the folder of its format; a bounded walk of Live's plug-in browser."""
        try:
            root = Live.Application.get_application().browser.plugins
        except Exception:
            self._adapter_error = "This Live version does not let Studio load plugins."
            return None
        wanted = name.lower()
        folders = FORMAT_FOLDERS.get(plugin_format, ())
        found = None
        stack = [(root, False)]
        seen = 0
        while stack and seen < MAX_BROWSER_NODES:
            item, in_format = stack.pop()
            seen += 1
            for child in reversed(list(item.children)):
                child_in_format = in_format or child.name in folders
                if child.is_loadable and child.name.lower() == wanted:
                    if child_in_format:
                        return child
                    found = found or child
                stack.append((child, child_in_format))
        return found
