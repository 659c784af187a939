"""The Live adapter against the fake Live host, over real loopback sockets."""

import json
import os
import socket
import sys
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import fake_live_host  # noqa: E402

SCRIPTS = os.environ.get("KXQ_DAW_SCRIPTS", os.path.join(os.path.dirname(__file__), "..", "..",
                                                         "resources", "daw-scripts"))
ADAPTER = ("127.0.0.1", 49272)


class LiveAdapterTest(unittest.TestCase):
    def setUp(self):
        # plays the application: its port is where requests must come from
        self.app = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.app.bind(("127.0.0.1", 49270))
        self.app.settimeout(5)
        self.world = fake_live_host.LiveWorld()
        fake_live_host.install_modules(self.world)
        package = fake_live_host.load_adapter(os.path.join(SCRIPTS, "KXQ_Studio_Live"))
        self.surface = package.create_instance(object())
        self.script = sys.modules["KXQ_Studio_Live.KXQStudioLive"]
        self.first = self.receive()

    def tearDown(self):
        self.surface.disconnect()
        self.app.close()

    def receive(self):
        data, sender = self.app.recvfrom(65536)
        self.assertEqual(sender, ADAPTER)
        return json.loads(data)

    def latest(self):
        """Ticks once as Live does (its own work, then the script's) and
        returns the states the tick sent."""
        self.surface._last_state = 0
        self.world.tick()
        self.surface.update_display()
        self.app.settimeout(0.5)
        states = []
        try:
            while True:
                states.append(self.receive())
        except socket.timeout:
            pass
        self.app.settimeout(5)
        return states

    def request(self, request_id="r1", name="ZamComp", **extra):
        request = {"action": "load", "name": name, "format": "VST3", "target": "1-Audio",
                   "instrument": False, "targetInsert": -1, "requireEmpty": False, "nextEmpty": False,
                   "beforeNames": [], "requestId": request_id,
                   "targetId": self.first["targetId"], "bridgeSession": self.first["bridgeSession"]}
        request.update(extra)
        return request

    def send(self, request, sender=None):
        data = request if isinstance(request, bytes) else json.dumps(request).encode("utf-8")
        (sender or self.app).sendto(data, ADAPTER)

    def test_state_keys(self):
        state = self.first
        self.assertEqual(state["host"], "Ableton Live")
        self.assertTrue(state["connected"])
        self.assertGreaterEqual(state["protocol"], 8)
        self.assertEqual(state["target"], "1-Audio")
        self.assertEqual(state["adapterError"], "")
        self.assertTrue(state["canLoad"])
        for key in ("targetId", "bridgeSession", "requestId", "busy", "error", "slots", "freeSlots"):
            self.assertIn(key, state)

    def test_load_is_busy_until_the_plugin_shows(self):
        self.send(self.request())
        states = self.latest()
        self.assertTrue(states[0]["busy"])
        self.assertEqual(states[0]["requestId"], "r1")
        self.assertEqual(self.world.loaded, ["ZamComp"])
        for _ in range(self.world.load_ticks - 1):
            self.assertTrue(self.latest()[-1]["busy"], "Live is still loading it")
        done = self.latest()[-1]
        self.assertFalse(done["busy"])
        self.assertEqual(done["requestId"], "r1")
        self.assertEqual(done["error"], "Loaded ZamComp on 1-Audio.")
        self.assertEqual(done["slots"], ["ZamComp"])

    def test_an_instrument_gets_a_new_midi_track(self):
        self.send(self.request(name="Space Delay", format="AudioUnit", instrument=True))
        states = [self.latest()[-1] for _ in range(self.world.load_ticks + 1)]
        self.assertEqual(states[-1]["error"], "Loaded Space Delay on 3-MIDI.")
        self.assertIs(self.world.selected, self.world.tracks[2])
        self.assertEqual([d.name for d in self.world.tracks[2].devices], ["Space Delay"])

    def test_a_plugin_that_never_shows_ends_the_request(self):
        self.world.broken.add("ZamComp")
        self.script.LOAD_SECONDS = 0.3
        self.send(self.request())
        self.assertTrue(self.latest()[-1]["busy"])
        time.sleep(0.4)
        done = self.latest()[-1]
        self.assertFalse(done["busy"])
        self.assertEqual(done["error"], "Live did not load ZamComp on 1-Audio.")

    def test_a_request_up_to_64_kib_is_taken(self):
        names = ["Effect %05d" % i for i in range(4000)]   # about 63 KiB as sent
        request = self.request(beforeNames=names)
        self.assertGreater(len(json.dumps(request)), 60000)
        self.send(request)
        self.assertEqual(self.latest()[0]["requestId"], "r1")

    def test_refusals(self):
        cases = [
            ("missing plug-in", dict(name="Nothing"),
             "Live has no plugin named Nothing. Rescan plugins in Live's settings first."),
            ("other track", dict(targetId="track:1"),
             "The selected Live track changed. Check the track before retrying."),
            ("other session", dict(bridgeSession="old"),
             "Live's Studio connection restarted. Check the track before retrying."),
        ]
        for number, (label, extra, expected) in enumerate(cases):
            with self.subTest(label):
                self.send(self.request(request_id="q%d" % number, **extra))
                done = self.latest()[-1]
                self.assertEqual(done["requestId"], "q%d" % number)
                self.assertFalse(done["busy"])
                self.assertEqual(done["error"], expected)
        self.world.selected = self.world.tracks[1]
        self.send(self.request(request_id="full", requireEmpty=True, targetId=self.latest()[-1]["targetId"]))
        self.assertEqual(self.latest()[-1]["error"],
                         "2-Vocals is not empty. Select an empty track before loading this chain.")
        self.assertEqual(self.world.loaded, [])

    def test_malformed_and_foreign_requests_are_ignored(self):
        stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        stranger.bind(("127.0.0.1", 0))
        try:
            self.send(self.request(request_id="foreign"), sender=stranger)
            for data in (b"not json", b"[1]", b"\"load\"", json.dumps({"action": "load"}).encode(),
                         json.dumps({"action": "load", "requestId": 5}).encode(),
                         b"[" * 5000, b"{\"a\":" * 1500):
                self.send(data)
            state = self.latest()[-1]
            self.assertEqual(state["requestId"], "")
            self.assertEqual(self.world.loaded, [])
        finally:
            stranger.close()

    def test_the_same_request_runs_once(self):
        self.send(self.request())
        self.latest()
        self.send(self.request())
        self.latest()
        self.latest()
        self.assertEqual(self.world.loaded, ["ZamComp"])



class FakeLiveOffersTheDocumentedApi(unittest.TestCase):
    def test_offers_exactly_the_listed_names(self):
        self.assertEqual(fake_live_host.offered_names(), set(fake_live_host.LIVE_API))
        for name, where in fake_live_host.LIVE_API.items():
            self.assertTrue(where, name)

    def test_a_name_live_does_not_have_fails(self):
        world = fake_live_host.LiveWorld()
        fake_live_host.install_modules(world)
        with self.assertRaises(AttributeError):
            world.tracks[0].mixer_device
        with self.assertRaises(AttributeError):
            sys.modules["Live"].Application.get_application().get_major_version()


if __name__ == "__main__":
    unittest.main()
