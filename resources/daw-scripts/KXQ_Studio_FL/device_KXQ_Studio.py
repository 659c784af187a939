# name=KXQ Studio
# KXQ Studio's FL Studio adapter.
#
# Reports the selected mixer insert and channel to KXQ Studio, and loads the
# plug-in presets that KXQ Studio stages in the browser's
# "Plugin database/_KXQ Studio" folder onto it.
#
#   state:    bridge-state.json in this folder, and UDP datagrams from
#             127.0.0.1:49271 to 127.0.0.1:49270 (one JSON object each)
#   requests: bridge-command.json in this folder, written by KXQ Studio
#   keep-alive: the SysEx message F0 7D 4B 58 51 01 F7 on the MIDI input
#   asked of KXQ Studio in the state, answered in files of this folder:
#             "addChannel" (a blank Sampler channel for an instrument,
#             bridge-add-channel.json), "refreshBrowser" (FL's browser re-reads
#             the plug-in database so the staged preset shows, bridge-refresh.json)
#             and "reorder" (move a new effect up one slot, bridge-reorder.json)
#
# Uses FL's script modules and the Python standard library only.

import json
import os
import stat
import time

try:  # FL's Python may come without these; the state file alone then reaches KXQ Studio
    import socket
except ImportError:
    socket = None
try:
    import uuid

    def _new_id():
        return uuid.uuid4().hex
except ImportError:
    def _new_id():
        return "%x%x" % (int(time.time() * 1000000), os.getpid())

import channels
import mixer
import plugins
import ui

PROTOCOL = 7
APP_ADDRESS = ("127.0.0.1", 49270)
OWN_ADDRESS = ("127.0.0.1", 49271)
SLOTS = 10
STATE_INTERVAL = 0.5
KEEP_ALIVE_POLL = 0.01
BROWSER_WINDOW = 4          # widBrowser
BROWSER_PREVIOUS = 40       # FPT_Up: the browser's previous node
BROWSER_NEXT = 41           # FPT_Down: the browser's next node
BROWSER_STEPS = 4000
FOLDER_TYPE = -100          # browser node types at or below this are folders
STAGING = ("Plugin database", "_KXQ Studio")
KEEP_ALIVE = bytes([0xF0, 0x7D, 0x4B, 0x58, 0x51, 0x01, 0xF7])
MAX_COMMAND_BYTES = 65536
MAX_JSON_DEPTH = 256
MAX_TEXT = 400
LOAD_SECONDS = 10.0
PLACEMENT_SECONDS = 20.0
CHANNEL_SECONDS = 10.0
REFRESH_SECONDS = 4.0       # KXQ Studio gives up 2.5 s after the same start; a busy machine delays its answer
SHOWN_SECONDS = 2.0         # FL shows a moved effect a moment after the key that moved it
REFRESHED_SECONDS = 1.0     # and re-reads its browser's folders a moment after the refresh key, at least this long
LOOK_AGAIN_SECONDS = 0.25   # how often the browser is walked again meanwhile
STATE_UNWRITTEN = "The FL adapter could not write its state file in its folder."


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


def _folder():
    return os.path.dirname(os.path.abspath(__file__))


def _plugin_database():
    return os.path.join(os.path.expanduser("~"), "Documents", "Image-Line", "FL Studio",
                        "Presets", "Plugin database")


def _text(value, limit=MAX_TEXT):
    """Plain text of a value, bounded; never anything but a string."""
    if not isinstance(value, str):
        return ""
    return value[:limit]


def _staged_file(path):
    """The staged preset's file name when path is exactly
    ["Plugin database", "_KXQ Studio", "<one .fst file name>"], else None."""
    if not isinstance(path, list) or len(path) != 3 or not all(isinstance(p, str) for p in path):
        return None
    if tuple(path[:2]) != STAGING:
        return None
    name = path[2]
    if (name in ("", ".", "..") or "/" in name or "\\" in name or "\0" in name
            or not name.lower().endswith(".fst")):
        return None
    return name


def _caption():
    caption = ui.getFocusedNodeCaption()
    return caption if isinstance(caption, str) else ""


def _is_folder():
    kind = ui.getFocusedNodeFileType()
    return isinstance(kind, int) and kind <= FOLDER_TYPE


def _open_regular(path, flags):
    """The one way this adapter opens a file: a descriptor of the regular
    file at path (a link to one is followed), or None. A FIFO, socket,
    device or folder there is never waited on: it is looked at before
    opening, opened without blocking (where the system has that), and
    looked at again once open, so one put there in between is refused too.
    flags add to the opening flags (O_RDONLY is 0)."""
    flags |= getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_NOCTTY", 0) | getattr(os, "O_BINARY", 0)
    try:
        mode = os.stat(path).st_mode
    except OSError:
        mode = None   # not there (yet): opening it says whether it may be made
    if mode is not None and not stat.S_ISREG(mode):
        return None
    try:
        fd = os.open(path, flags, 0o666)
    except OSError:
        return None
    try:
        if stat.S_ISREG(os.fstat(fd).st_mode):
            return fd
    except OSError:
        pass
    os.close(fd)
    return None


def _read_file(path, limit):
    """The first limit + 1 bytes of the regular file at path (more than
    limit: the file is too long), or None."""
    fd = _open_regular(path, os.O_RDONLY)
    if fd is None:
        return None
    chunks = []
    left = limit + 1
    try:
        while left > 0:
            chunk = os.read(fd, min(left, 65536))
            if not chunk:
                break
            chunks.append(chunk)
            left -= len(chunk)
    except OSError:
        return None
    finally:
        os.close(fd)
    return b"".join(chunks)


def _read_answer(name):
    """A small JSON object the application wrote into this folder, or None."""
    data = _read_file(os.path.join(_folder(), name), MAX_COMMAND_BYTES)
    return None if data is None else _json_object(data, MAX_COMMAND_BYTES)


def _temporary_name():
    """A name for a temporary file beside the one it replaces, of the form
    the application's own saves use: ".kxq-saving-", 32 random hexadecimal
    digits, ".tmp". No user makes such a name."""
    return ".kxq-saving-%s.tmp" % os.urandom(16).hex()


def _write_json(path, value):
    """The one way this adapter writes a file: value as JSON into a
    temporary file made afresh beside path (created exclusively, so never
    through a link or into anything already there), then swapped in for
    path. OSError when it could not be written; no temporary is left."""
    data = json.dumps(value).encode("utf-8")
    folder = os.path.dirname(path)
    fd = None
    for _ in range(8):   # a name taken (by chance or on purpose): another one
        temp = os.path.join(folder, _temporary_name())
        fd = _open_regular(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0))
        if fd is not None:
            break
    if fd is None:
        raise OSError("no temporary file could be made beside %s" % path)
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(data)
        os.replace(temp, path)
    except BaseException:
        try:
            os.remove(temp)
        except OSError:
            pass
        raise


class Adapter:
    def __init__(self):
        self.session = _new_id()
        self.request_id = ""
        self.busy = False
        self.error = ""
        self.last_command_stamp = None
        self.last_state_time = 0.0
        self.last_ping = 0.0
        self.sock = None
        self.loading = None
        self.placing = None
        self.state_written = False   # whether the last report reached bridge-state.json

    # -- lifetime -------------------------------------------------------------

    def start(self):
        try:
            if socket is not None:
                self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                self.sock.setblocking(False)
                self.sock.bind(OWN_ADDRESS)
        except OSError:
            # Another copy holds the port: the state file still reaches the app.
            if self.sock is not None:
                self.sock.close()
            self.sock = None
        # A request left from before this session is not run again.
        self.last_command_stamp = self._command_stamp()
        self.report(force=True)

    def stop(self):
        self.report(force=True, connected=False)
        if self.sock is not None:
            self.sock.close()
            self.sock = None

    # -- state ------------------------------------------------------------------

    def _insert(self):
        try:
            return int(mixer.trackNumber())
        except Exception:
            return -1

    def _slots(self, insert):
        names = []
        for slot in range(SLOTS):
            name = ""
            if insert >= 0 and plugins.isValid(insert, slot):
                name = _text(plugins.getPluginName(insert, slot)) or "Unknown"
            names.append(name)
        return names

    def _target(self, insert):
        if insert < 0:
            return ""
        name = _text(mixer.getTrackName(insert))
        return "Insert %d - %s" % (insert, name) if name else "Insert %d" % insert

    def _channel(self):
        return channels.selectedChannel(True) if channels.channelCount() > 0 else -1

    def snapshot(self, connected=True):
        insert = self._insert()
        slots = self._slots(insert)
        channel = self._channel()
        loading = self.loading or {}
        refreshing = loading.get("phase") == "refresh"
        return {
            "host": "FL Studio",
            "connected": bool(connected and insert >= 0),
            "protocol": PROTOCOL,
            "target": self._target(insert),
            "targetId": "insert:%d" % insert if insert >= 0 else "",
            "bridgeSession": self.session,
            "insert": insert,
            "freeSlots": sum(1 for s in slots if s == ""),
            "channel": channel,
            "channelType": channels.getChannelType(channel) if channel >= 0 else -1,
            "channelName": _text(channels.getChannelName(channel)) if channel >= 0 else "",
            "slotsVerified": insert >= 0,
            "slots": slots,
            "requestId": self.request_id,
            "busy": self.busy,
            "canLoad": bool(connected and insert >= 0 and not self.busy),
            "error": self.error,
            "addChannel": loading.get("request") if loading.get("phase") == "channel" else None,
            "refreshBrowser": refreshing,
            "browserFocused": bool(refreshing and ui.getFocused(BROWSER_WINDOW)),
            # when this wait began, in wall-clock milliseconds: KXQ Studio
            # measures how long it may keep trying from the same instant
            "refreshAskedAt": int(round(loading["asked"] * 1000)) if refreshing else 0,
            "reorder": self.placing["request"] if self.placing else None,
        }

    def report(self, force=False, connected=True):
        now = time.time()
        if not force and now - self.last_state_time < STATE_INTERVAL:
            return
        self.last_state_time = now
        state = self.snapshot(connected)
        try:
            _write_json(os.path.join(_folder(), "bridge-state.json"), state)
            self.state_written = True
        except OSError:
            self.state_written = False
            # KXQ Studio checks a channel or move request against the state
            # file before it acts: one that is not in the file is not asked
            state = dict(state, addChannel=None, reorder=None)
        if self.sock is not None:
            try:
                self.sock.sendto(json.dumps(state).encode("utf-8"), APP_ADDRESS)
            except OSError:
                pass

    # -- requests -----------------------------------------------------------

    def _command_path(self):
        return os.path.join(_folder(), "bridge-command.json")

    def _command_stamp(self):
        try:
            info = os.stat(self._command_path())
            return (info.st_mtime_ns, info.st_size, info.st_ino)
        except OSError:
            return None

    def _read_command(self):
        data = _read_file(self._command_path(), MAX_COMMAND_BYTES)
        return None if data is None else _json_object(data, MAX_COMMAND_BYTES)

    def poll(self):
        self._drain()
        stamp = self._command_stamp()
        if stamp is not None and stamp != self.last_command_stamp:
            self.last_command_stamp = stamp
            command = self._read_command()
            if command is not None:
                self.handle(command)
        if self.loading is not None:
            self._step(self._continue_loading)
        elif self.placing is not None:
            self._step(self._continue_placing)
        self.report()

    def _drain(self):
        # Nothing arrives here by contract; anything that does is dropped.
        if self.sock is None:
            return
        for _ in range(32):
            try:
                self.sock.recvfrom(8192)
            except OSError:
                return

    def handle(self, command):
        request_id = command.get("requestId")
        if command.get("action") != "load" or not isinstance(request_id, str) or not request_id:
            return
        if request_id == self.request_id or self.busy:
            return
        self.request_id = request_id[:64]
        self.busy = True
        self.error = ""
        self.report(force=True)
        self._step(lambda: self.load(command))

    def _step(self, work):
        """Runs one step of the request; a sentence ends it, None leaves it
        for a later poll."""
        try:
            result = work()
        except Exception as failure:  # a failing FL call must not leave the request busy
            result = "FL could not load the plugin: %s" % _text(str(failure), 200)
        if result is not None:
            self._done(result)

    def _done(self, result):
        self.loading = None
        self.placing = None
        self.error = result
        self.busy = False
        self.report(force=True)

    # -- loading ------------------------------------------------------------
    #
    # A load runs in phases, one step per poll, so FL never waits on it:
    #   "channel"  (instruments) KXQ Studio adds a blank Sampler channel,
    #              which FL selects; the preset then replaces it
    #   "refresh"  KXQ Studio makes FL's browser re-read the plug-in database,
    #              so the freshly staged preset shows in it
    #   "confirm"  the preset was selected in the browser; FL is loading it

    def load(self, command):
        name = _text(command.get("name"), 200)
        file_name = _staged_file(command.get("browserPath"))
        if file_name is None:
            return "The plugin request did not name a preset in KXQ Studio's loading folder."
        preset = os.path.join(_plugin_database(), STAGING[1], file_name)
        if not os.path.isfile(preset):
            return "The preset for %s is missing from FL's plugin database." % name
        if command.get("instrument") is True:
            return self._load_instrument(name, file_name)
        return self._load_effect(name, file_name, command)

    def _load_instrument(self, name, file_name):
        before = {"channels": channels.channelCount(), "selected": self._channel()}
        self.loading = {"phase": "channel", "name": name, "file": file_name, "before": before,
                        "request": {"token": _new_id(), "before": before},
                        "deadline": time.time() + CHANNEL_SECONDS}
        self.report(force=True)
        if not self.state_written:
            return STATE_UNWRITTEN + " No channel was made for %s." % name
        return None

    def _load_effect(self, name, file_name, command):
        target_insert = command.get("targetInsert")
        if isinstance(target_insert, int) and not isinstance(target_insert, bool) and target_insert >= 0:
            if target_insert >= mixer.trackCount():
                return "Mixer insert %d does not exist." % target_insert
            mixer.setTrackNumber(target_insert)
        if command.get("nextEmpty") is True:
            empty = self._next_empty_insert()
            if empty < 0:
                return "No empty mixer insert is left for this chain."
            mixer.setTrackNumber(empty)
        insert = self._insert()
        if insert < 0:
            return "Select a mixer insert in FL Studio first."
        slots = self._slots(insert)
        if command.get("requireEmpty") is True and any(slots):
            return "%s is not empty. Select an empty insert before loading this chain." % self._target(insert)
        if all(slots):
            return "%s has no free effect slot." % self._target(insert)
        before = command.get("beforeNames")
        names = [n.lower() for n in before if isinstance(n, str) and n] if isinstance(before, list) else []
        self.loading = {"name": name, "file": file_name, "insert": insert, "names": names}
        return self._ask_refresh()

    def _continue_loading(self):
        phase = self.loading["phase"]
        if phase == "channel":
            return self._check_channel()
        if phase == "refresh":
            return self._check_refresh()
        return self._check_loaded()

    def _check_channel(self):
        """Waits for KXQ Studio's answer to the channel request; the new
        channel is then FL's selected one."""
        loading = self.loading
        answer = _read_answer("bridge-add-channel.json")
        if answer is None or answer.get("token") != loading["request"]["token"]:
            if time.time() > loading["deadline"]:
                return "FL did not create a channel for %s." % loading["name"]
            return None
        error = _text(answer.get("error"))
        if error:
            return error
        channel = self._channel()
        if channels.channelCount() <= loading["before"]["channels"] or channel < 0:
            return "FL did not create a channel for %s." % loading["name"]
        loading["channel"] = channel
        return self._ask_refresh()

    def _ask_refresh(self):
        """Shows and focuses FL's browser and asks KXQ Studio to refresh it."""
        ui.showWindow(BROWSER_WINDOW)
        ui.setFocused(BROWSER_WINDOW)
        asked = time.time()
        self.loading.update(phase="refresh", asked=asked, deadline=asked + REFRESH_SECONDS)
        self.report(force=True)
        return None

    def _check_refresh(self):
        """Once the browser was refreshed (or KXQ Studio could not refresh it
        in time, when the preset may already show), selects the preset."""
        loading = self.loading
        now = time.time()
        if now < loading.get("look_again", 0.0):
            return None
        answer = _read_answer("bridge-refresh.json")
        answered = answer is not None and answer.get("requestId") == self.request_id
        if not answered and now <= loading["deadline"]:
            return None
        # KXQ Studio says why it could not refresh the browser (FL could not
        # be kept in front); the preset may show all the same
        refused = _text(answer.get("error")) if answered else ""
        insert = loading.get("insert")
        if insert is not None:
            if self._insert() != insert:
                mixer.setTrackNumber(insert)
            loading["slots"] = self._slots(insert)
            if all(loading["slots"]):
                return "%s has no free effect slot." % self._target(insert)
        if not self._select_in_browser(loading["file"]):
            # KXQ Studio typed the refresh; FL gets to it, and re-reads its
            # folders, in its own time, which on a busy machine comes after
            # that answer: the browser is looked at again for a while
            if answered and not refused:
                until = loading.setdefault("shown_by", max(loading["deadline"], now + REFRESHED_SECONDS))
                if now < until:
                    loading["look_again"] = now + LOOK_AGAIN_SECONDS
                    return None
            return refused or "FL's browser did not show the staged preset for %s." % loading["name"]
        loading.update(phase="confirm", deadline=time.time() + LOAD_SECONDS)
        self.report(force=True)
        return self._check_loaded()

    def _check_loaded(self):
        """Whether FL has loaded the preset yet: a plug-in in the new channel
        for an instrument, a newly filled slot of the insert for an effect."""
        loading = self.loading
        late = time.time() > loading["deadline"]
        name = loading["name"]
        if "channel" in loading:
            if plugins.isValid(loading["channel"]):
                return "Loaded %s on a new Channel Rack channel." % name
            return "FL did not load %s into the new channel." % name if late else None
        insert, slots = loading["insert"], loading["slots"]
        after = self._slots(insert)
        filled = [i for i in range(SLOTS) if not slots[i] and after[i]]
        if not filled:
            return "FL did not load %s on %s." % (name, self._target(insert)) if late else None
        self.loading = None
        self.placing = {"name": name, "insert": insert, "slot": filled[0], "names": loading["names"],
                        "deadline": time.time() + PLACEMENT_SECONDS, "request": None}
        return self._place()

    def _place(self):
        """Asks KXQ Studio to move the new effect up one slot while a named
        effect sits above it; returns the result once it is in place."""
        placing = self.placing
        insert, slot = placing["insert"], placing["slot"]
        slots = self._slots(insert)
        if not any(s.lower() in placing["names"] for s in slots[:slot]):
            return "Loaded %s on %s." % (placing["name"], self._target(insert))
        placing["request"] = {"token": _new_id(), "slot": slot, "expected": slots, "track": insert}
        self.report(force=True)
        if not self.state_written:
            return "Loaded %s on %s, but it could not be moved before the chosen effects. %s" % (
                placing["name"], self._target(insert), STATE_UNWRITTEN)
        return None

    def _continue_placing(self):
        placing = self.placing
        answer = _read_answer("bridge-reorder.json")
        target = self._target(placing["insert"])
        if answer is None or answer.get("token") != placing["request"]["token"]:
            if time.time() > placing["deadline"]:
                return "Loaded %s on %s, but it could not be moved before the chosen effects." % (
                    placing["name"], target)
            return None
        error = _text(answer.get("error"))
        if error:
            return "Loaded %s on %s. %s" % (placing["name"], target, error)
        moved = placing["request"]["expected"][placing["slot"]]
        if self._slots(placing["insert"])[placing["slot"] - 1] != moved:
            # KXQ Studio answers once its key went out, which FL may not have
            # handled yet: the slot is read again on later polls, for a while
            shown_by = placing.setdefault("shownBy", time.time() + SHOWN_SECONDS)
            if time.time() <= shown_by:
                return None
            return "Loaded %s on %s, but FL did not show it in its new slot." % (placing["name"], target)
        placing.pop("shownBy", None)
        placing["slot"] -= 1
        return self._place()

    def _next_empty_insert(self):
        start = max(self._insert() + 1, 1)
        for insert in range(start, mixer.trackCount()):
            if not any(self._slots(insert)):
                return insert
        return -1

    # -- FL's browser ---------------------------------------------------------
    #
    # FL's scripts see the browser only as a list of visible nodes: one node
    # has the focus, navigateBrowser moves it to the previous or next visible
    # node (with shiftHeld, a folder it lands on opens, its children
    # following it), and selectBrowserMenuItem acts on it as a click does,
    # which loads a preset onto the selected channel or mixer insert.

    def _move(self, direction, open_folder=False):
        """Moves the focus one node; False when it did not move."""
        before = (_caption(), ui.getFocusedNodeFileType())
        ui.navigateBrowser(direction, open_folder)
        return (_caption(), ui.getFocusedNodeFileType()) != before

    def _open_focused(self):
        """Opens the focused folder by landing on it again with shift held."""
        if self._move(BROWSER_PREVIOUS):
            self._move(BROWSER_NEXT, True)
        elif self._move(BROWSER_NEXT):   # the first node: come back up to it
            self._move(BROWSER_PREVIOUS, True)
        else:
            ui.navigateBrowser(BROWSER_NEXT, True)

    def _find(self, matches, stop=None):
        """Moves forward from the focused node (itself included) to the first
        node that matches; False at the end of the list or at a node that
        stops the search."""
        for _ in range(BROWSER_STEPS):
            if matches():
                return True
            if stop is not None and stop():
                return False
            if not self._move(BROWSER_NEXT):
                return False
        return False

    def _select_in_browser(self, file_name):
        """Walks the browser from its top through "Plugin database" and
        "_KXQ Studio", opening them, to the staged preset and selects it.
        Only a file directly in that folder is selected: the search ends at
        the first folder after it."""
        for _ in range(BROWSER_STEPS):
            if not self._move(BROWSER_PREVIOUS):
                break
        for folder in STAGING:
            if not self._find(lambda: _is_folder() and _caption() == folder):
                return False
            self._open_focused()
            if not (_is_folder() and _caption() == folder) or not self._move(BROWSER_NEXT):
                return False
        stem = os.path.splitext(file_name)[0].lower()
        if not self._find(lambda: not _is_folder() and _caption().lower() in (file_name.lower(), stem),
                          stop=_is_folder):
            return False
        ui.selectBrowserMenuItem()
        return True

    # -- MIDI -----------------------------------------------------------------

    def sysex(self, data):
        """The keep-alive: KXQ Studio polls, so the adapter polls too, also
        while FL calls OnIdle rarely."""
        if bytes(data) != KEEP_ALIVE:
            return False
        now = time.time()
        if now - self.last_ping >= KEEP_ALIVE_POLL:
            self.last_ping = now
            self.poll()
        return True


_adapter = Adapter()


def OnInit():
    _adapter.start()


def OnDeInit():
    _adapter.stop()


def OnIdle():
    _adapter.poll()


def OnRefresh(flags):
    _adapter.report(force=True)


def OnSysEx(event):
    if _adapter.sysex(event.sysex):
        event.handled = True


def OnMidiMsg(event):
    pass
