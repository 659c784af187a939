"""The FL adapter against the fake FL host, whose script modules follow FL's
published scripting API (see fake_fl_host.py)."""

import json
import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import unittest.mock

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import fake_fl_host  # noqa: E402

REFERENCE = fake_fl_host.reference_folder()
SCRIPTS = os.environ.get("KXQ_DAW_SCRIPTS", os.path.join(os.path.dirname(__file__), "..", "..",
                                                         "resources", "daw-scripts"))


class FlAdapterTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="kxq-fl-")
        self.old_home = os.environ.get("HOME")
        os.environ["HOME"] = self.home
        self.folder = os.path.join(self.home, "Documents", "Image-Line", "FL Studio", "Settings",
                                   "Hardware", "KXQ_Studio_FL")
        shutil.copytree(os.path.join(SCRIPTS, "KXQ_Studio_FL"), self.folder)
        self.staging = os.path.join(fake_fl_host.plugin_database(), "_KXQ Studio")
        os.makedirs(self.staging)
        self.world = fake_fl_host.FlWorld()
        self.world.adapter_folder = self.folder
        fake_fl_host.install_modules(self.world, REFERENCE)
        self.adapter = fake_fl_host.load_adapter(self.folder)
        self.adapter.OnInit()
        self.asked = []          # what the adapter asked of the application, in order
        self.app_answers = True  # the application answers those requests

    def tearDown(self):
        self.adapter.OnDeInit()
        os.environ["HOME"] = self.old_home or ""
        shutil.rmtree(self.home, ignore_errors=True)

    def stage(self, file_name, plugin, kind="effect"):
        with open(os.path.join(self.staging, file_name), "w") as f:
            f.write("kind=%s\nplugin=%s\n" % (kind, plugin))

    def command(self, request_id="r1", file_name="ZamComp.fst", name="ZamComp", **extra):
        request = {"action": "load", "name": name, "format": "VST3", "target": "Insert 1 - Vocals",
                   "instrument": False, "targetInsert": -1, "requireEmpty": False, "nextEmpty": False,
                   "beforeNames": [], "browserPath": ["Plugin database", "_KXQ Studio", file_name],
                   "requestId": request_id}
        request.update(extra)
        self.write_command(json.dumps(request))

    def write_command(self, text):
        path = os.path.join(self.folder, "bridge-command.json")
        with open(path + ".tmp", "w") as f:
            f.write(text)
        os.replace(path + ".tmp", path)
        # the adapter tells requests apart by their file's stamp
        stamp = time.time_ns() + len(text)
        os.utime(path, ns=(stamp, stamp))
        self.adapter.OnIdle()

    def state(self):
        with open(os.path.join(self.folder, "bridge-state.json")) as f:
            return json.load(f)

    def answer(self, name, value):
        with open(os.path.join(self.folder, name + ".tmp"), "w") as f:
            json.dump(value, f)
        os.replace(os.path.join(self.folder, name + ".tmp"), os.path.join(self.folder, name))

    def finish(self, polls=40, sampler=True):
        """Polls the adapter as FL does, answering its channel and refresh
        requests as the application does, until the request is done."""
        for _ in range(polls):
            state = self.state()
            if not state["busy"]:
                return state
            request = state.get("addChannel")
            if request and ("addChannel", request["token"]) not in self.asked:
                self.asked.append(("addChannel", request["token"]))
                if self.app_answers:
                    if sampler:
                        self.world.add_sampler()
                    self.answer("bridge-add-channel.json", {"token": request["token"], "error": ""})
            if state.get("refreshBrowser") and ("refreshBrowser", state["requestId"]) not in self.asked:
                self.asked.append(("refreshBrowser", state["requestId"]))
                self.assertTrue(state["browserFocused"])
                if self.app_answers:
                    self.world.browser.refresh()
                    self.answer("bridge-refresh.json", {"requestId": state["requestId"]})
            self.adapter.OnIdle()
        return self.state()

    def test_state_reports_the_selected_insert(self):
        state = self.state()
        for key in ("host", "connected", "protocol", "target", "targetId", "bridgeSession", "insert",
                    "freeSlots", "channel", "channelType", "channelName", "slotsVerified", "slots",
                    "requestId", "busy", "canLoad", "error"):
            self.assertIn(key, state)
        self.assertEqual(state["host"], "FL Studio")
        self.assertTrue(state["connected"])
        self.assertGreaterEqual(state["protocol"], 7)
        self.assertEqual(state["target"], "Insert 1 - Vocals")
        self.assertEqual(state["insert"], 1)
        self.assertEqual(len(state["slots"]), 10)
        self.assertEqual(state["freeSlots"], 10)
        self.assertTrue(state["canLoad"])
        self.assertFalse(state["busy"])

    def test_loads_a_staged_preset_and_is_busy_meanwhile(self):
        self.stage("ZamComp.fst", "ZamComp")
        self.command()
        state = self.finish()
        self.assertEqual(self.asked, [("refreshBrowser", "r1")])
        self.assertEqual(state["requestId"], "r1")
        self.assertFalse(state["busy"])
        self.assertEqual(state["error"], "Loaded ZamComp on Insert 1 - Vocals.")
        self.assertEqual(state["slots"][0], "ZamComp")
        self.assertEqual(len(self.world.selections), 1)
        during = json.loads(self.world.selections[0][1])
        self.assertEqual(during["requestId"], "r1")
        self.assertTrue(during["busy"])
        self.assertFalse(during["canLoad"])

    def test_the_same_request_runs_once(self):
        self.stage("ZamComp.fst", "ZamComp")
        self.command()
        self.finish()
        self.command()
        self.finish()
        self.assertEqual(self.world.tracks[1]["slots"][:2], ["ZamComp", ""])

    def test_refusals(self):
        cases = [
            ("missing preset", dict(file_name="Gone.fst", name="Gone"),
             "The preset for Gone is missing from FL's plugin database."),
            ("parent folder", dict(browserPath=["Plugin database", "_KXQ Studio", "../x.fst"]),
             "The plugin request did not name a preset in KXQ Studio's loading folder."),
            ("absolute", dict(browserPath=["Plugin database", "_KXQ Studio", "/tmp/x.fst"]),
             "The plugin request did not name a preset in KXQ Studio's loading folder."),
            ("other folder", dict(browserPath=["Plugin database", "Installed", "ZamComp.fst"]),
             "The plugin request did not name a preset in KXQ Studio's loading folder."),
            ("not a preset", dict(browserPath=["Plugin database", "_KXQ Studio", "ZamComp.dll"]),
             "The plugin request did not name a preset in KXQ Studio's loading folder."),
            ("longer path", dict(browserPath=["Plugin database", "_KXQ Studio", "a", "ZamComp.fst"]),
             "The plugin request did not name a preset in KXQ Studio's loading folder."),
            ("full insert", dict(targetInsert=2, requireEmpty=True),
             "Insert 2 - Drums is not empty. Select an empty insert before loading this chain."),
            ("no such insert", dict(targetInsert=40), "Mixer insert 40 does not exist."),
        ]
        self.stage("ZamComp.fst", "ZamComp")
        for number, (label, extra, expected) in enumerate(cases):
            with self.subTest(label):
                self.command(request_id="q%d" % number, **extra)
                state = self.state()
                self.assertEqual(state["requestId"], "q%d" % number)
                self.assertFalse(state["busy"])
                self.assertEqual(state["error"], expected)
        self.assertEqual(self.world.selections, [])

    def test_malformed_and_foreign_requests_are_ignored(self):
        self.stage("ZamComp.fst", "ZamComp")
        for text in ("not json", "[1, 2]", "\"load\"", json.dumps({"action": "load"}),
                     json.dumps({"action": "delete", "requestId": "x"}),
                     json.dumps({"action": "load", "requestId": 7}),
                     "{" + " " * 70000 + "}", "[" * 5000 + "]" * 5000, "{\"a\":" * 5000):
            with self.subTest(text[:20]):
                self.write_command(text)
                self.assertEqual(self.state()["requestId"], "")
        self.assertEqual(self.world.selections, [])

    def fifo(self, name):
        """A FIFO that nobody writes, in the place of one of the adapter's files."""
        path = os.path.join(self.folder, name)
        if os.path.lexists(path):
            os.remove(path)
        os.mkfifo(path)
        return path

    def comes_back(self, path, poll, seconds=60):
        """Runs poll (the adapter's work at one of FL's calls) on a thread of
        its own and fails when it is still held by the FIFO at path after
        seconds; the FIFO's other end is then opened to let it go."""
        done = threading.Event()
        failure = []
        fd = os.open(path, os.O_PATH)   # to reach the FIFO once it is out of the folder

        def run():
            try:
                poll()
            except Exception as error:  # reported below, on the test's thread
                failure.append(error)
            done.set()

        worker = threading.Thread(target=run, daemon=True)
        worker.start()
        if not done.wait(seconds):
            # the FIFO goes, so that nothing after this waits on it
            os.remove(path)
            for flags in (os.O_WRONLY | os.O_NONBLOCK, os.O_RDONLY | os.O_NONBLOCK):
                try:
                    os.close(os.open("/proc/self/fd/%d" % fd, flags))
                except OSError:
                    pass
            os.close(fd)
            worker.join(30)
            self.fail("the adapter waited on the FIFO at %s" % os.path.basename(path))
        os.close(fd)
        worker.join()
        if failure:
            raise failure[0]

    def test_a_fifo_in_place_of_a_bridge_file_is_passed_over(self):
        # The app's answer files, each put in place while a request waits for it.
        answers = [
            ("bridge-add-channel.json", dict(file_name="Synth.fst", name="Synth", instrument=True)),
            ("bridge-refresh.json", {}),
            ("bridge-reorder.json", dict(beforeNames=["EQ"])),
        ]
        self.stage("ZamComp.fst", "ZamComp")
        self.stage("Synth.fst", "Synth", kind="generator")
        for number, (name, extra) in enumerate(answers):
            with self.subTest(name):
                self.world.tracks[1]["slots"] = ["EQ"] + [""] * 9
                request_id = "f%d" % number
                self.command(request_id=request_id, **extra)
                if name == "bridge-reorder.json":
                    self.finish(polls=3)
                    self.assertIsNotNone(self.state()["reorder"])
                path = self.fifo(name)
                self.comes_back(path, self.adapter.OnIdle)
                state = self.state()
                self.assertEqual(state["requestId"], request_id)
                self.assertTrue(state["busy"], "still waiting for the answer")
                # the answer, once it is a file, is read and the load ends
                os.remove(path)
                if name == "bridge-reorder.json":
                    self.answer_reorder()
                state = self.finish()
                self.assertFalse(state["busy"])
                self.assertTrue(state["error"].startswith("Loaded "), state["error"])

    def test_a_fifo_in_place_of_the_request_or_the_state_is_passed_over(self):
        self.stage("ZamComp.fst", "ZamComp")
        command = self.fifo("bridge-command.json")
        self.comes_back(command, self.adapter.OnIdle)
        self.assertEqual(self.state()["requestId"], "")

        # a link to a FIFO counts as the FIFO
        os.remove(command)
        os.symlink(self.fifo("elsewhere"), command)
        self.comes_back(command, self.adapter.OnIdle)
        self.assertEqual(self.state()["requestId"], "")

        # once it is a file again, the request runs
        self.world.selected = 2
        os.remove(command)
        self.command()
        state = self.finish()
        self.assertEqual(state["requestId"], "r1")
        self.assertEqual(state["error"], "Loaded ZamComp on Insert 2 - Drums.")

    # The opener's three protections, each shown alone: a look before
    # opening, an open that never waits, and a look at what was opened.

    def swapped_at_open(self, path, swap):
        """os.open, for the duration, with swap(path, os.open) run just before
        path is opened: something else put there after the adapter looked at
        it. swap may return a function to run once the open has returned."""
        real_open = os.open

        def opening(name, flags, mode=0o777, **kwargs):
            after = swap(name, real_open) if name == path else None
            try:
                return real_open(name, flags, mode, **kwargs)
            finally:
                if after is not None:
                    after()

        return unittest.mock.patch.object(os, "open", opening)

    def test_the_opener_does_not_open_a_fifo_it_looked_at(self):
        # A writer waiting at a FIFO gets in once anyone opens it for
        # reading, even without blocking: the adapter never opens it.
        path = self.fifo("bridge-command.json")
        opened = threading.Event()

        def writer():
            fd = os.open(path, os.O_WRONLY)
            opened.set()
            os.close(fd)

        waiting = threading.Thread(target=writer, daemon=True)
        waiting.start()
        time.sleep(0.1)
        self.adapter.OnIdle()
        let_in = opened.wait(2)
        os.close(os.open(path, os.O_RDONLY | os.O_NONBLOCK))   # lets the writer go
        waiting.join(10)
        self.assertFalse(let_in, "the adapter opened the FIFO")

    def test_the_opener_never_waits_on_a_fifo_put_there_after_the_look(self):
        path = os.path.join(self.folder, "bridge-command.json")
        self.write_command("{}")
        os.utime(path, ns=(1, 1))   # a new request to read

        def to_fifo(name, real_open):
            os.remove(name)
            os.mkfifo(name)

        done = threading.Event()
        worker = threading.Thread(target=lambda: (self.adapter.OnIdle(), done.set()), daemon=True)
        with self.swapped_at_open(path, to_fifo):
            worker.start()
            returned = done.wait(10)
            if not returned:   # a writer lets the waiting open go
                os.close(os.open(path, os.O_RDWR))
                worker.join(10)
        self.assertTrue(returned, "the adapter waited on the FIFO")

    def test_the_opener_refuses_what_it_opened_when_that_is_no_file(self):
        # A FIFO that holds a request, put in place between the look and the
        # open: what it holds is never run.
        self.stage("ZamComp.fst", "ZamComp")
        path = os.path.join(self.folder, "bridge-command.json")
        self.write_command("{}")
        os.utime(path, ns=(1, 1))
        request = json.dumps({"action": "load", "name": "ZamComp", "instrument": False, "requestId": "fifo",
                              "browserPath": ["Plugin database", "_KXQ Studio", "ZamComp.fst"]}).encode("utf-8")

        def to_fifo_holding_a_request(name, real_open):
            os.remove(name)
            os.mkfifo(name)
            keeper = real_open(name, os.O_RDWR)
            os.write(keeper, request)
            return lambda: os.close(keeper)   # once opened, the FIFO ends after the request

        with self.swapped_at_open(path, to_fifo_holding_a_request):
            self.adapter.OnIdle()
        os.remove(path)
        self.adapter.OnRefresh(0)
        self.assertEqual(self.state()["requestId"], "")
        self.assertEqual(self.world.selections, [])

    def leftovers(self):
        """Temporary files of the adapter's saves left in its folder."""
        return sorted(n for n in os.listdir(self.folder) if n.startswith(".kxq-saving-"))

    def test_the_state_is_never_written_through_what_stands_at_its_temporary_name(self):
        # What a user or another program leaves where the state's temporary
        # file could be: at the name an older adapter used, and at the very
        # name the adapter draws next (it draws another one then).
        user_file = os.path.join(self.home, "notes.txt")
        outside = os.path.join(self.home, "made-outside.json")
        plants = [
            ("a link to a user's file", lambda path: os.symlink(user_file, path)),
            ("a link to nothing", lambda path: os.symlink(outside, path)),
            ("a FIFO", os.mkfifo),
        ]
        planted_name = ".kxq-saving-%s.tmp" % ("0" * 32)
        for number, (label, plant) in enumerate(plants):
            for name in ("bridge-state.json.tmp", planted_name):
                with self.subTest(label, at=name):
                    with open(user_file, "w") as f:
                        f.write("the user's own words")
                    path = os.path.join(self.folder, name)
                    plant(path)
                    drawn = iter([planted_name])
                    fresh = getattr(self.adapter, "_temporary_name", lambda: "")
                    self.adapter._temporary_name = lambda: next(drawn, None) or fresh()
                    self.world.selected = 1 + (number + len(name)) % 3
                    try:
                        if label == "a FIFO":
                            self.comes_back(path, lambda: self.adapter.OnRefresh(0), seconds=10)
                        else:
                            self.adapter.OnRefresh(0)
                        self.assertEqual(self.state()["insert"], self.world.selected, "the state was written")
                        with open(user_file) as f:
                            self.assertEqual(f.read(), "the user's own words")
                        self.assertFalse(os.path.lexists(outside))
                        if label == "a FIFO":
                            self.assertTrue(stat.S_ISFIFO(os.lstat(path).st_mode))
                        else:
                            self.assertTrue(os.path.islink(path))
                        self.assertEqual(self.leftovers(), [planted_name] if name == planted_name else [])
                    finally:
                        self.adapter._temporary_name = fresh
                        for leftover in (path, outside):
                            if os.path.lexists(leftover):
                                os.remove(leftover)

    def test_the_state_is_never_written_through_what_stands_at_its_own_name(self):
        # What stands where the state file goes, put there by a user or
        # another program: the state takes its place, and what it pointed
        # to or shared its contents with stays as it was.
        user_file = os.path.join(self.home, "notes.txt")
        outside = os.path.join(self.home, "made-outside.json")
        path = os.path.join(self.folder, "bridge-state.json")
        plants = [
            ("a link to a user's file", lambda: os.symlink(user_file, path)),
            ("a link to nothing", lambda: os.symlink(outside, path)),
            ("a second name of a user's file", lambda: os.link(user_file, path)),
        ]
        for number, (label, plant) in enumerate(plants):
            with self.subTest(label):
                with open(user_file, "w") as f:
                    f.write("the user's own words")
                if os.path.lexists(path):
                    os.remove(path)
                plant()
                self.world.selected = 1 + number % 3
                self.adapter.OnRefresh(0)
                self.assertFalse(os.path.islink(path))
                self.assertEqual(self.state()["insert"], self.world.selected, "the state was written")
                with open(user_file) as f:
                    self.assertEqual(f.read(), "the user's own words")
                self.assertFalse(os.path.lexists(outside))
                self.assertEqual(self.leftovers(), [])

    def datagrams(self):
        """Collects the state the adapter sends as datagrams from now on."""
        sent = []

        class Socket:
            def sendto(self, data, address):
                sent.append(json.loads(data))

            def recvfrom(self, size):
                raise BlockingIOError()

            def close(self):
                pass

        adapter = self.adapter._adapter
        if adapter.sock is not None:
            adapter.sock.close()
        adapter.sock = Socket()
        return sent

    def test_a_state_that_cannot_be_written_ends_the_load_saying_so(self):
        # A folder stands where bridge-state.json goes: the state still goes
        # out as datagrams, but KXQ Studio checks a channel or a move against
        # the file before it acts, so neither is asked for.
        self.stage("ZamComp.fst", "ZamComp")
        self.stage("Synth.fst", "Synth", kind="generator")
        state_file = os.path.join(self.folder, "bridge-state.json")
        sent = self.datagrams()

        def block():
            os.remove(state_file)
            os.mkdir(state_file)

        # an instrument: no channel is asked for
        block()
        self.command(request_id="c1", file_name="Synth.fst", name="Synth", instrument=True)
        self.assertEqual((sent[-1]["requestId"], sent[-1]["busy"]), ("c1", False))
        self.assertEqual(sent[-1]["error"],
                         "The FL adapter could not write its state file in its folder. No channel was made for Synth.")
        self.assertEqual([s["addChannel"] for s in sent], [None] * len(sent))
        self.assertEqual(len(self.world.channels), 1)
        os.rmdir(state_file)

        # an effect to place before EQ: loaded, not moved, and said why
        self.world.tracks[1]["slots"][0] = "EQ"
        self.world.browser.find("Plugin database").open = True
        self.command(request_id="p1", beforeNames=["EQ"])
        self.assertTrue(self.state()["refreshBrowser"])
        self.world.browser.refresh()
        self.answer("bridge-refresh.json", {"requestId": "p1"})
        block()
        del sent[:]
        self.adapter.OnIdle()
        self.assertEqual((sent[-1]["requestId"], sent[-1]["busy"]), ("p1", False))
        self.assertEqual(sent[-1]["error"],
                         "Loaded ZamComp on Insert 1 - Vocals, but it could not be moved before the chosen effects. "
                         "The FL adapter could not write its state file in its folder.")
        self.assertEqual([s["reorder"] for s in sent], [None] * len(sent))
        self.assertEqual(self.world.tracks[1]["slots"][:2], ["EQ", "ZamComp"])
        self.assertEqual(self.leftovers(), [])

    def test_next_empty_and_target_insert_choose_the_insert(self):
        self.stage("ZamComp.fst", "ZamComp")
        self.world.selected = 1
        self.world.tracks[1]["slots"][0] = "Bright EQ"
        self.command(request_id="a", nextEmpty=True)
        self.assertEqual(self.finish()["error"], "Loaded ZamComp on Insert 3.")
        self.command(request_id="b", targetInsert=2)
        self.assertEqual(self.finish()["error"], "Loaded ZamComp on Insert 2 - Drums.")
        self.assertEqual(self.world.tracks[2]["slots"][:2], ["Compressor", "ZamComp"])

    def answer_reorder(self, error="", move=True):
        request = self.state()["reorder"]
        slots = self.world.tracks[request["track"]]["slots"]
        if move:
            slot = request["slot"]
            slots[slot - 1], slots[slot] = slots[slot], slots[slot - 1]
        with open(os.path.join(self.folder, "bridge-reorder.json"), "w") as f:
            json.dump({"token": request["token"], "error": error}, f)
        self.adapter.OnIdle()

    def test_placement_before_named_effects_asks_for_moves(self):
        self.stage("ZamComp.fst", "ZamComp")
        self.world.tracks[1]["slots"][:3] = ["Limiter", "EQ", "Reverb"]
        self.command(beforeNames=["eq", "Other"])
        self.finish(polls=3)
        state = self.state()
        self.assertTrue(state["busy"])
        self.assertEqual(state["reorder"]["slot"], 3)
        self.assertEqual(state["reorder"]["track"], 1)
        self.assertEqual(state["reorder"]["expected"][:4], ["Limiter", "EQ", "Reverb", "ZamComp"])
        first = state["reorder"]["token"]

        self.answer_reorder()
        state = self.state()
        self.assertTrue(state["busy"], "still below EQ")
        self.assertEqual(state["reorder"]["slot"], 2)
        self.assertNotEqual(state["reorder"]["token"], first)

        self.answer_reorder()
        state = self.state()
        self.assertFalse(state["busy"])
        self.assertIsNone(state["reorder"])
        self.assertEqual(state["error"], "Loaded ZamComp on Insert 1 - Vocals.")
        self.assertEqual(self.world.tracks[1]["slots"][:4], ["Limiter", "ZamComp", "EQ", "Reverb"])

    def test_a_failed_move_ends_the_request(self):
        self.stage("ZamComp.fst", "ZamComp")
        self.world.tracks[1]["slots"][0] = "EQ"
        self.command(beforeNames=["EQ"])
        self.finish(polls=3)
        self.answer_reorder(error="FL's mixer was not visible.", move=False)
        state = self.state()
        self.assertFalse(state["busy"])
        self.assertEqual(state["error"], "Loaded ZamComp on Insert 1 - Vocals. FL's mixer was not visible.")

    def test_a_move_fl_shows_late_is_read_again(self):
        # the application answers once its key went out; FL moves the effect
        # a moment later, or never
        cases = [
            ("shown on a later poll", 30.0, True, "Loaded ZamComp on Insert 1 - Vocals."),
            ("never shown", -1.0, False,
             "Loaded ZamComp on Insert 1 - Vocals, but FL did not show it in its new slot."),
        ]
        for number, (label, bound, moves, expected) in enumerate(cases):
            with self.subTest(label):
                self.adapter.SHOWN_SECONDS = bound
                self.world.tracks[1]["slots"] = ["EQ"] + [""] * 9
                self.stage("ZamComp.fst", "ZamComp")
                self.command(request_id="s%d" % number, beforeNames=["EQ"])
                self.finish(polls=3)
                token = self.state()["reorder"]["token"]
                self.answer_reorder(move=False)
                if moves:
                    state = self.state()
                    self.assertTrue(state["busy"], "not yet shown is not a failure")
                    self.assertEqual(state["reorder"]["token"], token, "the same move, not asked again")
                    self.adapter.OnIdle()
                    self.assertTrue(self.state()["busy"])
                    slots = self.world.tracks[1]["slots"]
                    slots[0], slots[1] = slots[1], slots[0]
                    self.adapter.OnIdle()
                state = self.state()
                self.assertFalse(state["busy"])
                self.assertEqual(state["error"], expected)

    def test_an_unanswered_move_gives_up(self):
        self.stage("ZamComp.fst", "ZamComp")
        self.world.tracks[1]["slots"][0] = "EQ"
        self.adapter.PLACEMENT_SECONDS = -1.0   # the answer is already overdue
        self.command(beforeNames=["EQ"])
        state = self.finish()
        self.assertFalse(state["busy"])
        self.assertEqual(state["error"],
                         "Loaded ZamComp on Insert 1 - Vocals, but it could not be moved before the chosen effects.")

    def test_a_preset_fl_does_not_load(self):
        self.stage("Broken.fst", "Broken", kind="ignored")
        self.command(file_name="Broken.fst", name="Broken")
        self.finish(polls=3)
        self.assertTrue(self.state()["busy"], "FL may still be loading")
        self.command(file_name="Broken.fst", name="Broken", request_id="r2")
        self.adapter._adapter.loading["deadline"] = 0   # FL's time is up
        self.adapter.OnIdle()
        state = self.state()
        self.assertEqual(state["requestId"], "r1", "no second request while busy")
        self.assertFalse(state["busy"])
        self.assertEqual(state["error"], "FL did not load Broken on Insert 1 - Vocals.")

    def test_no_move_when_nothing_named_is_above(self):
        self.stage("ZamComp.fst", "ZamComp")
        self.world.tracks[1]["slots"][0] = "Limiter"
        self.command(beforeNames=["EQ"])
        state = self.finish()
        self.assertFalse(state["busy"])
        self.assertIsNone(state["reorder"])
        self.assertEqual(state["error"], "Loaded ZamComp on Insert 1 - Vocals.")

    def test_an_instrument_asks_for_a_channel_and_replaces_it(self):
        self.stage("Synth.fst", "Synth", kind="generator")
        self.command(file_name="Synth.fst", name="Synth", instrument=True)
        request = self.state()["addChannel"]
        self.assertEqual(request["before"], {"channels": 1, "selected": 0})
        self.assertEqual(self.world.selections, [], "nothing is loaded before the channel exists")
        state = self.finish()
        self.assertEqual(state["error"], "Loaded Synth on a new Channel Rack channel.")
        self.assertEqual([a[0] for a in self.asked], ["addChannel", "refreshBrowser"])
        self.assertEqual(self.asked[0][1], request["token"])
        self.assertEqual([c["name"] for c in self.world.channels], ["Kick", "Synth"])
        self.assertIsNone(state["addChannel"])
        self.assertFalse(state["refreshBrowser"])

    def test_instrument_channel_failures(self):
        self.stage("Synth.fst", "Synth", kind="generator")
        cases = [
            ("the application could not", dict(error="FL's Add menu is unavailable. Existing channels were kept."),
             "FL's Add menu is unavailable. Existing channels were kept."),
            ("no channel appeared", dict(error=""), "FL did not create a channel for Synth."),
            ("no answer in time", None, "FL did not create a channel for Synth."),
        ]
        for number, (label, answer, expected) in enumerate(cases):
            with self.subTest(label):
                if answer is None:
                    self.adapter.CHANNEL_SECONDS = -1.0
                self.command(request_id="i%d" % number, file_name="Synth.fst", name="Synth", instrument=True)
                if answer is not None:
                    token = self.state()["addChannel"]["token"]
                    self.answer("bridge-add-channel.json", dict(answer, token=token))
                self.adapter.OnIdle()
                state = self.state()
                self.assertFalse(state["busy"])
                self.assertEqual(state["error"], expected)
        self.assertEqual(self.world.selections, [])
        self.assertEqual(len(self.world.channels), 1)

    def test_a_staged_preset_shows_after_the_browser_refresh(self):
        # FL read the staging folder before this preset was staged
        self.world.browser.find("Plugin database").open = True
        self.world.browser.find("Plugin database", "_KXQ Studio").open = True
        self.stage("ZamComp.fst", "ZamComp")
        self.command()
        self.assertTrue(self.state()["refreshBrowser"])
        self.assertEqual(self.finish()["error"], "Loaded ZamComp on Insert 1 - Vocals.")

        # without the refresh, FL's browser never shows it
        self.stage("ZamEQ.fst", "ZamEQ")
        self.app_answers = False
        self.adapter.REFRESH_SECONDS = -1.0
        self.command(request_id="r2", file_name="ZamEQ.fst", name="ZamEQ")
        state = self.finish()
        self.assertEqual(state["error"], "FL's browser did not show the staged preset for ZamEQ.")
        self.assertEqual(len(self.world.selections), 1)

    def test_a_refresh_fl_gets_to_after_the_answer_still_loads(self):
        # the application typed the refresh and said so; FL, busy, re-reads
        # its browser only a moment later
        class Clock:
            now = 1000.0

            def time(self):
                return self.now

        clock = Clock()
        self.adapter.time = clock
        self.world.browser.find("Plugin database").open = True
        self.world.browser.find("Plugin database", "_KXQ Studio").open = True
        self.app_answers = False

        for request_id, refreshed_after, error in (
                ("r1", 0.5, "Loaded ZamEQ on Insert 1 - Vocals."),
                ("r2", None, "FL's browser did not show the staged preset for ZamEQ2.")):
            with self.subTest(refreshed_after=refreshed_after):
                name = "ZamEQ" if request_id == "r1" else "ZamEQ2"
                self.stage(name + ".fst", name)
                self.command(request_id=request_id, file_name=name + ".fst", name=name)
                self.assertTrue(self.state()["refreshBrowser"])
                clock.now += 0.2
                self.answer("bridge-refresh.json", {"requestId": request_id})
                asked = clock.now
                for _ in range(40):
                    self.adapter.OnIdle()
                    if not self.state()["busy"]:
                        break
                    clock.now += 0.125
                    if refreshed_after is not None and clock.now - asked >= refreshed_after:
                        self.world.browser.refresh()
                        refreshed_after = None
                state = self.state()
                self.assertFalse(state["busy"])
                self.assertEqual(state["error"], error)
                if request_id == "r2":
                    # it looked for as long as the refresh may take it, and no longer
                    self.assertGreaterEqual(clock.now - asked, 3.8)
                    self.assertLess(clock.now - asked, 4.5)

    def test_a_refresh_the_app_could_not_make_ends_with_its_reason(self):
        self.world.browser.find("Plugin database").open = True
        self.world.browser.find("Plugin database", "_KXQ Studio").open = True
        refused = "FL could not be kept in front before loading. Existing plugins were kept."
        self.app_answers = False

        # not refreshed: the app's reason, at once, not the browser's
        self.stage("ZamEQ.fst", "ZamEQ")
        self.command(request_id="r1", file_name="ZamEQ.fst", name="ZamEQ")
        self.assertTrue(self.state()["refreshBrowser"])
        self.answer("bridge-refresh.json", {"requestId": "r1", "error": refused})
        self.assertEqual(self.finish(polls=3)["error"], refused)
        self.assertEqual(self.world.selections, [])

        # the preset showed all the same: it loads
        self.world.browser.refresh()
        self.stage("ZamComp.fst", "ZamComp")
        self.world.browser.refresh()
        self.command(request_id="r2", file_name="ZamComp.fst", name="ZamComp")
        self.answer("bridge-refresh.json", {"requestId": "r2", "error": refused})
        self.assertEqual(self.finish(polls=3)["error"], "Loaded ZamComp on Insert 1 - Vocals.")

    def test_the_refresh_wait_is_told_on_the_wall_clock(self):
        # the application gives up keeping FL in front 2.5 s after the
        # instant the adapter reports, however late it saw the request; the
        # adapter's own 4 s run from that same instant
        class Clock:
            now = 1000.0

            def time(self):
                return self.now

        clock = Clock()
        self.adapter.time = clock
        self.world.browser.find("Plugin database").open = True
        self.world.browser.find("Plugin database", "_KXQ Studio").open = True
        self.stage("ZamEQ.fst", "ZamEQ")
        self.command(file_name="ZamEQ.fst", name="ZamEQ")
        state = self.state()
        self.assertTrue(state["refreshBrowser"])
        self.assertEqual(state["refreshAskedAt"], 1000000)

        clock.now = 1003.9
        self.adapter.OnIdle()
        self.assertTrue(self.state()["busy"], "still waiting for the application")
        refused = "FL could not be kept in front before loading. Existing plugins were kept."
        self.answer("bridge-refresh.json", {"requestId": "r1", "error": refused})
        clock.now = 1004.0
        self.adapter.OnIdle()
        state = self.state()
        self.assertEqual((state["busy"], state["error"]), (False, refused))
        self.assertEqual(state["refreshAskedAt"], 0)

    def test_walks_the_browser_from_wherever_its_focus_is(self):
        self.stage("ZamComp.fst", "ZamComp")
        browser = self.world.browser
        browser.find("Packs").open = True
        browser.find("Packs", "Drums").open = True
        browser.focus = len(browser.visible()) - 1
        self.command()
        self.assertEqual(self.finish()["error"], "Loaded ZamComp on Insert 1 - Vocals.")
        self.assertEqual(self.world.selections[0][0], os.path.join(self.staging, "ZamComp.fst"))

    def test_selects_only_a_file_directly_in_the_staging_folder(self):
        # FL's browser no longer lists the staged file, but files of that name
        # show elsewhere: in a folder inside the staging folder, and after it
        database = fake_fl_host.plugin_database()
        browser = self.world.browser
        self.adapter.REFRESH_SECONDS = -1.0
        self.app_answers = False
        for number, decoy in enumerate((os.path.join(self.staging, "Older"), os.path.join(database, "Installed"))):
            with self.subTest(os.path.basename(decoy)):
                os.makedirs(decoy)
                with open(os.path.join(decoy, "ZamComp.fst"), "w") as f:
                    f.write("kind=effect\nplugin=Wrong\n")
                browser.refresh()
                for path in (("Plugin database",), ("Plugin database", "_KXQ Studio"),
                             ("Plugin database",) + tuple(os.path.relpath(decoy, database).split(os.sep))):
                    browser.find(*path).open = True
                self.stage("ZamComp.fst", "ZamComp")   # staged after FL read the folder
                self.command(request_id="d%d" % number)
                self.assertEqual(self.finish()["error"], "FL's browser did not show the staged preset for ZamComp.")
                shutil.rmtree(decoy)
                os.remove(os.path.join(self.staging, "ZamComp.fst"))
        self.assertEqual(self.world.selections, [])

    def test_a_request_from_before_the_session_is_not_run(self):
        self.stage("ZamComp.fst", "ZamComp")
        self.command()
        self.finish()
        self.adapter.OnDeInit()
        self.adapter = fake_fl_host.load_adapter(self.folder)
        self.adapter.OnInit()
        self.adapter.OnIdle()
        self.assertEqual(len(self.world.selections), 1)

    def test_keep_alive_is_recognised(self):
        class Event:
            sysex = bytes([0xF0, 0x7D, 0x4B, 0x58, 0x51, 0x01, 0xF7])
            handled = False

        # the keep-alive alone, without OnIdle, runs a waiting request
        self.stage("ZamComp.fst", "ZamComp")
        path = os.path.join(self.folder, "bridge-command.json")
        with open(path, "w") as f:
            json.dump({"action": "load", "name": "ZamComp", "instrument": False, "requestId": "k1",
                       "browserPath": ["Plugin database", "_KXQ Studio", "ZamComp.fst"]}, f)
        event = Event()
        self.adapter.OnSysEx(event)
        self.assertTrue(event.handled)
        self.assertEqual(self.state()["requestId"], "k1")
        other = Event()
        other.sysex = bytes([0xF0, 0x7D, 0x00, 0xF7])
        self.adapter.OnSysEx(other)
        self.assertFalse(other.handled)


class FlAdapterUdpTest(unittest.TestCase):
    """The state also goes out as a datagram from 127.0.0.1:49271 to :49270."""

    def test_state_datagram_comes_from_the_adapter_port(self):
        home = tempfile.mkdtemp(prefix="kxq-fl-")
        old_home = os.environ.get("HOME")
        os.environ["HOME"] = home
        receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        receiver.bind(("127.0.0.1", 49270))
        receiver.settimeout(10)
        try:
            folder = os.path.join(home, "KXQ_Studio_FL")
            shutil.copytree(os.path.join(SCRIPTS, "KXQ_Studio_FL"), folder)
            world = fake_fl_host.FlWorld()
            fake_fl_host.install_modules(world, REFERENCE)
            adapter = fake_fl_host.load_adapter(folder)
            adapter.OnInit()
            data, sender = receiver.recvfrom(65536)
            adapter.OnDeInit()
            self.assertEqual(sender, ("127.0.0.1", 49271))
            self.assertEqual(json.loads(data)["host"], "FL Studio")
        finally:
            receiver.close()
            os.environ["HOME"] = old_home or ""
            shutil.rmtree(home, ignore_errors=True)



class ReferenceLookupTest(unittest.TestCase):
    """Where the FL Studio API stubs are looked for, and a run without them."""

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="kxq-fl-reference-")
        self.checkout = os.path.join(self.top, "clone")
        os.makedirs(self.checkout)

    def tearDown(self):
        shutil.rmtree(self.top, ignore_errors=True)

    def stubs(self, folder):
        os.makedirs(os.path.join(folder, "data"))
        with open(os.path.join(folder, "data", "fl_stubs.json"), "w") as f:
            f.write("{}")
        return folder

    def test_found_beside_the_checkout_or_where_the_variable_says(self):
        beside = os.path.join(self.top, "shared", "reference", "fl-studio-api-stubs")
        named = os.path.join(self.top, "elsewhere")
        lookup = fake_fl_host.reference_folder
        self.assertIsNone(lookup({}, self.checkout), "nothing at hand")
        self.stubs(beside)
        self.assertEqual(lookup({}, self.checkout), beside)
        self.assertEqual(lookup({"KXQ_FL_API_STUBS": ""}, self.checkout), beside, "an empty variable names nothing")
        self.assertIsNone(lookup({"KXQ_FL_API_STUBS": named}, self.checkout),
                          "a named folder without stubs is not made up for by the default")
        self.stubs(named)
        self.assertEqual(lookup({"KXQ_FL_API_STUBS": named}, self.checkout), named)
        # A folder without the stubs' list is no reference.
        os.remove(os.path.join(beside, "data", "fl_stubs.json"))
        self.assertIsNone(lookup({}, self.checkout))

    def test_the_default_checkout_is_the_one_holding_this_file(self):
        root = fake_fl_host.checkout_root()
        self.assertTrue(os.path.samefile(os.path.join(root, "tests", "daw"), os.path.dirname(os.path.abspath(__file__))))

    def test_a_run_without_the_stubs_is_told_as_skipped(self):
        env = dict(os.environ, KXQ_FL_API_STUBS=os.path.join(self.top, "none"), PYTHONDONTWRITEBYTECODE="1")
        run = subprocess.run([sys.executable, "-B", "test_fl_reference.py"], cwd=os.path.dirname(os.path.abspath(__file__)),
                             env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 77, run.stdout + run.stderr)
        self.assertIn("skipped", run.stdout)


class MenuChoiceTest(unittest.TestCase):
    """The fake's Add > Sampler, chosen through its menu file."""

    def test_add_sampler_adds_a_selected_channel_and_refreshes_the_adapter(self):
        world = fake_fl_host.FlWorld()
        refreshed = []

        class Adapter:
            def OnRefresh(self, flags):
                refreshed.append(flags)

        folder = tempfile.mkdtemp(prefix="kxq-fl-menu-")
        try:
            menu = os.path.join(folder, "menu")
            fake_fl_host.menu_choice(world, Adapter(), menu)   # nothing chosen
            self.assertEqual((len(world.channels), refreshed), (1, []))
            with open(menu, "w") as f:
                f.write("Add/Sampler\n")
            fake_fl_host.menu_choice(world, Adapter(), menu)
            self.assertEqual([c["name"] for c in world.channels], ["Kick", "Sampler"])
            self.assertEqual(world.selected_channel, 1)
            self.assertEqual(refreshed, [fake_fl_host.HW_CHANNEL_EVENT | fake_fl_host.HW_DIRTY_CHANNEL_RACK_GROUP])
            self.assertFalse(os.path.exists(menu))
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
