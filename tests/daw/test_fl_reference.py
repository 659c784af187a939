"""The fake FL host's script modules against FL's published scripting API
(the FL Studio API stubs, found as fake_fl_host.reference_folder says).

Run as a program (as ctest runs it), a run without the stubs at hand ends
with exit code 77, which ctest reports as skipped: the comparison is never
told as passed when it did not take place."""

import inspect
import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import fake_fl_host  # noqa: E402

REFERENCE = fake_fl_host.reference_folder()
SKIPPED = 77


@unittest.skipIf(REFERENCE is None, "the FL Studio API stubs are not at hand (KXQ_FL_API_STUBS, or ../shared/reference beside the checkout)")
class FakeFlFollowsTheReference(unittest.TestCase):
    """The fake's modules against FL's published scripting API."""

    def test_modules_offer_exactly_fl_functions(self):
        api = fake_fl_host.reference_api(REFERENCE)
        fake_fl_host.install_modules(fake_fl_host.FlWorld(), REFERENCE)
        for module in fake_fl_host.MODULES:
            with self.subTest(module):
                offered = {n for n in vars(sys.modules[module]) if not n.startswith("__")}
                self.assertEqual(offered, set(api[module]))

    def test_modelled_functions_take_fl_parameters(self):
        api = fake_fl_host.reference_api(REFERENCE)

        def shape(signature):
            return [(p.name, p.kind, p.default) for p in signature.parameters.values()]

        for module, functions in fake_fl_host.modelled_functions(fake_fl_host.FlWorld()).items():
            for name, function in functions.items():
                with self.subTest("%s.%s" % (module, name)):
                    self.assertIn(name, api[module])
                    self.assertEqual(shape(inspect.signature(function)), shape(api[module][name]))

    def test_a_call_fl_does_not_have_fails(self):
        fake_fl_host.install_modules(fake_fl_host.FlWorld(), REFERENCE)
        ui = sys.modules["ui"]
        self.assertFalse(hasattr(ui, "getFocusedNodeFileName"))
        with self.assertRaises(TypeError):
            ui.navigateBrowser(41)
        with self.assertRaises(NotImplementedError):
            ui.previewBrowserMenuItem()

    def test_menu_choice_tells_the_adapter_with_fl_refresh_flags(self):
        flags = os.path.join(REFERENCE, "src", "midi_controller_scripting", "midi", "__on_refresh_flags.py")
        with open(flags) as f:
            source = f.read()
        self.assertIn("HW_ChannelEvent = %d" % fake_fl_host.HW_CHANNEL_EVENT, source)
        self.assertIn("HW_Dirty_ChannelRackGroup = %d" % fake_fl_host.HW_DIRTY_CHANNEL_RACK_GROUP, source)
        callbacks = os.path.join(REFERENCE, "src", "midi_controller_scripting", "callbacks", "__init__.py")
        with open(callbacks) as f:
            self.assertIn("def OnRefresh(flags: int)", f.read())


def main():
    if REFERENCE is None:
        print("skipped: the FL Studio API stubs are not at hand (KXQ_FL_API_STUBS, or "
              "../shared/reference/fl-studio-api-stubs beside the checkout); the fake FL host was not compared with FL's API")
        return SKIPPED
    print("comparing with the FL Studio API stubs in " + REFERENCE)
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(FakeFlFollowsTheReference)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() and result.testsRun > 0 and not result.skipped else 1


if __name__ == "__main__":
    sys.exit(main())
