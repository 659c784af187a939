#pragma once

#include "platform/Clock.h"
#include "platform/MidiSource.h"
#include "platform/Permissions.h"
#include "platform/Workspace.h"

namespace studio::platform
{
/** A workspace that tests set up by hand; it records what was asked of it. */
class FakeWorkspace final : public Workspace
{
public:
    std::vector<RunningApplication> apps;
    int frontPid = 0;
    juce::Array<int> activated;
    juce::StringArray openedUrls;
    juce::Array<juce::File> openedApplications;
    juce::Array<juce::File> folders;
    std::map<juce::String, juce::File> registered;
    int launchPid = 0;             ///< pid reported by openApplication (0 = failure)
    juce::String launchError;      ///< error reported by openApplication

    // Raising windows by title
    juce::StringArray raised;      ///< "<pid> <application name>" per raiseWindows call
    bool raiseSucceeds = false;    ///< what raiseWindows reports
    juce::String frontTitle;       ///< the focused window's title of the frontmost application
    bool mainUnclear = false;      ///< what mainWindowUnclear reports

    /** Called at each look at the frontmost application, before it is
        answered (a test's user who moves at a given look). */
    std::function<void()> onLook;

    std::vector<RunningApplication> runningApplications() override;
    RunningApplication frontmost() override;
    bool activate (int pid, bool allWindows) override;
    bool raiseWindows (int pid, const juce::String& name) override;
    bool mainWindowUnclear (int, const juce::String&) override { return mainUnclear; }
    juce::String focusedWindowTitle (int pid) override;
    bool openUrl (const juce::String& url) override;
    juce::File applicationForBundleIdentifier (const juce::String& bundleIdentifier) override;
    juce::Array<juce::File> applicationFolders() override;
    void openApplication (const juce::File& bundle, std::function<void (int, juce::String)> done) override;

    /** Adds a running application and returns its pid. */
    int add (int pid, const juce::String& bundleIdentifier, bool finishedLaunching = true);
};

/** Permissions that tests switch on and off. */
class FakePermissions final : public Permissions
{
public:
    bool trusted = true;
    bool trustAfterPrompt = false;
    bool postEvents = true;
    bool screenCapture = true;
    bool screenCaptureAfterRequest = false;
    int prompts = 0;

    bool accessibilityTrusted() override { return trusted; }
    bool promptForAccessibility() override;
    bool canPostEvents() override { return postEvents; }
    bool screenCaptureAllowed() override { return screenCapture; }
    bool requestScreenCapture() override;
};

/** A clock that moves only when a test moves it. */
class FakeClock final : public Clock
{
public:
    double ms = 100000.0;
    juce::Time wall { juce::Time::getCurrentTime() };

    double millisecondCounter() override { return ms; }
    juce::Time now() override { return wall; }

    /** Moves both the counter and the wall clock. */
    void advance (double milliseconds);
};

/** A MIDI source that records each message with the clock's counter. */
class MidiSink final : public MidiSource
{
public:
    struct Sent
    {
        double ms;
        juce::MidiMessage message;
    };

    explicit MidiSink (std::shared_ptr<Clock> c) : clock (std::move (c)) {}

    void sendNow (const juce::MidiMessage& message) override;

    std::shared_ptr<std::vector<Sent>> sent = std::make_shared<std::vector<Sent>>();

private:
    std::shared_ptr<Clock> clock;
};
}
