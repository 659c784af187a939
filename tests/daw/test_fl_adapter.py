"""The FL adapter against the fake FL host."""

import json
import os
import shutil
import socket
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import fake_fl_host  # noqa: E402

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
        fake_fl_host.install_modules(self.world)
        self.adapter = fake_fl_host.load_adapter(self.folder)
        self.adapter.OnInit()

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
        state = self.state()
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
        self.command()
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

    def test_next_empty_and_target_insert_choose_the_insert(self):
        self.stage("ZamComp.fst", "ZamComp")
        self.world.selected = 1
        self.world.tracks[1]["slots"][0] = "Bright EQ"
        self.command(request_id="a", nextEmpty=True)
        self.assertEqual(self.state()["error"], "Loaded ZamComp on Insert 3.")
        self.command(request_id="b", targetInsert=2)
        self.assertEqual(self.state()["error"], "Loaded ZamComp on Insert 2 - Drums.")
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
        self.answer_reorder(error="FL's mixer was not visible.", move=False)
        state = self.state()
        self.assertFalse(state["busy"])
        self.assertEqual(state["error"], "Loaded ZamComp on Insert 1 - Vocals. FL's mixer was not visible.")

    def test_an_unanswered_move_gives_up(self):
        self.stage("ZamComp.fst", "ZamComp")
        self.world.tracks[1]["slots"][0] = "EQ"
        self.adapter.PLACEMENT_SECONDS = -1.0   # the answer is already overdue
        self.command(beforeNames=["EQ"])
        self.adapter.OnIdle()
        state = self.state()
        self.assertFalse(state["busy"])
        self.assertEqual(state["error"],
                         "Loaded ZamComp on Insert 1 - Vocals, but it could not be moved before the chosen effects.")

    def test_a_preset_fl_does_not_load(self):
        self.stage("Broken.fst", "Broken", kind="ignored")
        self.command(file_name="Broken.fst", name="Broken")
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
        state = self.state()
        self.assertFalse(state["busy"])
        self.assertIsNone(state["reorder"])
        self.assertEqual(state["error"], "Loaded ZamComp on Insert 1 - Vocals.")

    def test_an_instrument_gets_a_new_channel(self):
        self.stage("Synth.fst", "Synth", kind="generator")
        self.command(file_name="Synth.fst", name="Synth", instrument=True)
        self.assertEqual(self.state()["error"], "Loaded Synth on a new Channel Rack channel.")
        self.assertEqual(self.world.channels[-1]["name"], "Synth")

    def test_a_request_from_before_the_session_is_not_run(self):
        self.stage("ZamComp.fst", "ZamComp")
        self.command()
        self.adapter.OnDeInit()
        self.adapter = fake_fl_host.load_adapter(self.folder)
        self.adapter.OnInit()
        self.adapter.OnIdle()
        self.assertEqual(len(self.world.selections), 1)

    def test_keep_alive_is_recognised(self):
        class Event:
            sysex = bytes([0xF0, 0x7D, 0x4B, 0x58, 0x51, 0x01, 0xF7])
            handled = False

        event = Event()
        self.adapter.OnSysEx(event)
        self.assertTrue(event.handled)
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
            fake_fl_host.install_modules(world)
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


if __name__ == "__main__":
    unittest.main()
