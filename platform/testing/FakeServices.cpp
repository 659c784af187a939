/*
 * Answers workspace, permission, clock and MIDI calls from fields a test sets, and records many of
 * the requests for checking afterwards. Activating or opening an application leaves the
 * application list and front pid unchanged, so a test moves those itself. The sink stamps messages
 * from the clock it was given, so advancing a FakeClock between sends spaces the records.
 */
#include "platform/testing/FakeServices.h"

namespace studio::platform
{
std::vector<RunningApplication> FakeWorkspace::runningApplications()
{
    std::vector<RunningApplication> live;

    for (const auto& app : apps)
        if (! app.terminated)
            live.push_back (app);

    return live;
}

RunningApplication FakeWorkspace::frontmost()
{
    if (onLook != nullptr)
        onLook();

    for (const auto& app : apps)
        if (app.pid == frontPid && ! app.terminated)
            return app;

    // A front pid that is unlisted or terminated is still reported, with an empty bundle
    // identifier.
    return { frontPid, {}, true, false };
}

bool FakeWorkspace::activate (int pid, bool)
{
    // Recorded before the lookup, so refused requests show up too.
    activated.add (pid);

    for (const auto& app : apps)
        if (app.pid == pid && ! app.terminated)
            return true;

    return false;
}

bool FakeWorkspace::raiseWindows (int pid, const juce::String& name)
{
    raised.add (juce::String (pid) + " " + name);
    return raiseSucceeds;
}

juce::String FakeWorkspace::focusedWindowTitle (int pid)
{
    return pid > 0 && pid == frontPid ? frontTitle : juce::String();
}

bool FakeWorkspace::openUrl (const juce::String& url)
{
    openedUrls.add (url);
    return true;
}

juce::File FakeWorkspace::applicationForBundleIdentifier (const juce::String& bundleIdentifier)
{
    const auto found = registered.find (bundleIdentifier);
    return found != registered.end() ? found->second : juce::File();
}

juce::Array<juce::File> FakeWorkspace::applicationFolders()
{
    return folders;
}

void FakeWorkspace::openApplication (const juce::File& bundle, std::function<void (int, juce::String)> done)
{
    openedApplications.add (bundle);
    // Runs before this call returns, so the caller must be ready for its result already.
    done (launchPid, launchError);
}

int FakeWorkspace::add (int pid, const juce::String& bundleIdentifier, bool finishedLaunching)
{
    apps.push_back ({ pid, bundleIdentifier, finishedLaunching, false });
    return pid;
}

bool FakePermissions::promptForAccessibility()
{
    ++prompts;
    // Trust once given stays; a prompt can only add it.
    trusted = trusted || trustAfterPrompt;
    return trusted;
}

bool FakePermissions::requestScreenCapture()
{
    screenCapture = screenCapture || screenCaptureAfterRequest;
    return screenCapture;
}

void FakeClock::advance (double milliseconds)
{
    ms += milliseconds;
    // The cast drops fractions: advancing by 1.5 adds 1.5 to the counter but 1 to the wall clock.
    wall = wall + juce::RelativeTime::milliseconds ((juce::int64) milliseconds);
}

void MidiSink::sendNow (const juce::MidiMessage& message)
{
    sent->push_back ({ clock->millisecondCounter(), message });
}
}
