#pragma once

#include "platform/WindowTitles.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace studio::platform
{
/** One running application as the workspace sees it. */
struct RunningApplication
{
    int pid = 0;                     ///< process id; 0 for "none"
    juce::String bundleIdentifier;   ///< reverse-domain identifier, e.g. "com.image-line.flstudio"
    bool finishedLaunching = true;   ///< false while the application is still starting
    bool terminated = false;         ///< true once the process has ended
};

/** The running applications, the frontmost one, activation and opening of
    URLs and applications.

    On Linux there is no system-wide list of applications with bundle
    identifiers, so applications announce themselves in a small registry:
    one JSON file per process in runningApplicationsFolder(), named
    "<pid>.json" and holding
        {"pid": int, "bundleIdentifier": string, "finishedLaunching": bool,
         "frontmost": bool, "activated": ms since 1970, "startTime": int}
    where "startTime" (optional) is field 22 of /proc/<pid>/stat, which guards
    against a reused pid. An entry counts only while /proc shows the process
    alive and not a zombie.

    FL Studio and Ableton Live run on Linux under Wine, and do not announce
    themselves: their processes are recognised from /proc by the Windows
    program their command line names (see wineBundleIdentifier) and listed
    with the registry's entries (a look at /proc at most once a second).

    Which application is in front is the X server's to say: with a window
    manager running, the frontmost application is the listed one (registry
    or Wine) owning the active window (_NET_ACTIVE_WINDOW, then that
    window's _NET_WM_PID), and activating or raising an application asks
    the window manager to activate its top-level windows
    (activateTopLevelWindows, TopLevelWindows.h). The registry then only
    names the processes. Without a window manager (or a display) nothing
    keeps an active window, and the registry's own word counts: the
    frontmost application is the live entry with "frontmost" true and the
    latest "activated" time, and activating an entry sets those two.
*/
class Workspace
{
public:
    virtual ~Workspace() = default;

    /** Every running application, live processes only, in pid order. */
    virtual std::vector<RunningApplication> runningApplications() = 0;

    /** The frontmost application; pid 0 when none is known. */
    virtual RunningApplication frontmost() = 0;

    /** Brings an application to the front (allWindows: all of its windows,
        else only its main one). False when it does not run. */
    virtual bool activate (int pid, bool allWindows) = 0;

    /** Raises the application's windows whose title names it as name
        (see titleNames, WindowTitles.h). True when the last raise
        succeeded; false when there was none. */
    virtual bool raiseWindows (int pid, const juce::String& name) = 0;

    /** The title of the application's window that has the focus, when the
        application is in front (Linux: the active window, when pid owns
        it); empty otherwise, or when nothing can tell. */
    virtual juce::String focusedWindowTitle (int pid) = 0;

    /** Whether the application is in front with its main window focused
        among its windows whose title names it as name (Linux: the active
        window is the process's main one, see mainTopLevelWindow in
        TopLevelWindows.h, not any window of that title). */
    virtual bool mainWindowFocused (int pid, const juce::String& name)
    {
        const auto title = focusedWindowTitle (pid);
        return title.isNotEmpty() && titleNames (title, name);
    }

    /** Whether the application shows two or more windows titled as name of
        which none can be told to be its main one (Linux: see
        mainTopLevelWindow); false when one can, or nothing can tell. */
    virtual bool mainWindowUnclear (int pid, const juce::String& name)
    {
        juce::ignoreUnused (pid, name);
        return false;
    }

    /** Opens an address with the system's handler; false when nothing took it. */
    virtual bool openUrl (const juce::String& url) = 0;

    /** The application bundle registered for a bundle identifier; an empty
        file when there is none. */
    virtual juce::File applicationForBundleIdentifier (const juce::String& bundleIdentifier) = 0;

    /** The folders that hold applications, system one first. */
    virtual juce::Array<juce::File> applicationFolders() = 0;

    /** Starts an application bundle and activates it. done is called once,
        on any thread, with the new process id (0 on failure) and an error
        description (empty on success). */
    virtual void openApplication (const juce::File& bundle,
                                  std::function<void (int pid, juce::String error)> done) = 0;
};

/** The Linux workspace, reading and writing the registry described above. */
std::unique_ptr<Workspace> makeWorkspace();

/** The registry folder: ~/.local/state/kxq-running-applications. */
juce::File runningApplicationsFolder();

/** The bundle identifier of a DAW's Windows program, by its file name
    (case ignored): "FL64.exe" or "FL.exe" give "com.image-line.flstudio",
    "Ableton Live <version> <edition>.exe" gives "com.ableton.live"; anything
    else is empty. */
juce::String wineBundleIdentifier (const juce::String& programFileName);

/** The DAWs running under Wine, from a /proc tree: every process whose
    command line starts with such a program (a Windows or a Unix path), or
    with a wine loader followed by one. Processes that are gone, zombies or
    dead are left out. In pid order. */
std::vector<RunningApplication> wineApplications (const juce::File& procRoot);

/** wineApplications() kept up to date at a small cost, for a caller that
    looks often: the command line of every process is read only on every
    full look (the first one, then once per fullEveryMs); in between, only
    those of processes first seen less than youngForMs ago, as a starting
    program's command line changes while it starts (Wine's loader names the
    Windows program only once it runs it). Processes gone from the tree
    leave the list at once, and every listed one is checked for being gone
    or a zombie at each look (and for its pid having been taken by another
    process since, by its start time). Between full looks the tree is listed only
    when a process may have started since the last look: when procRoot is
    this process's own /proc, the last process id handed out (the last
    field of loadavg) tells; elsewhere the tree is listed at every look.
    Not thread-safe. */
class WineScan
{
public:
    static constexpr double fullEveryMs = 5000.0;
    static constexpr double youngForMs = 10000.0;

    explicit WineScan (juce::File procRoot);

    /** The DAWs running under Wine, in pid order, at time nowMs (a
        millisecond counter). */
    std::vector<RunningApplication> scan (double nowMs);

    /** What the looks so far did: tree listings and command lines read. */
    struct Work
    {
        int listings = 0;
        int commandLines = 0;
    };

    Work work() const { return done; }

private:
    struct Known
    {
        juce::String identifier;
        double firstSeenMs = 0;
        juce::String startTime;   ///< of a DAW's process, when first listed: tells a reused pid
    };

    juce::File procRoot;
    std::string procPath;
    bool ownTree = false;           ///< procRoot shows this process's pid namespace
    long long lastPidSeen = -1;     ///< loadavg's last pid at the last listing; -1: unknown
    std::map<int, Known> processes;
    double lastFullMs = 0;
    bool scanned = false;
    Work done;

    juce::String identifierOf (int pid);
    long long lastPid() const;
};

/** The X server's active window and its process. */
struct ActiveWindow
{
    bool managed = false;     ///< a window manager runs (_NET_SUPPORTING_WM_CHECK): the server can tell
    juce::uint64 window = 0;  ///< _NET_ACTIVE_WINDOW of the root window; 0 when none
    int pid = 0;              ///< that window's _NET_WM_PID; 0 when none
};

/** The X server's active window; all empty when there is no display. The
    answer is kept until the server reports a change of the root's active
    window or window manager (read at the next call). While a window manager
    names no active window, the client window that holds the keyboard focus
    counts (the moment in which the focus passes from one window to the
    next); that answer is not kept. */
ActiveWindow activeWindow();

/** The process id of the X server's active window (activeWindow().pid). */
int activeWindowPid();

/** A value from a bundle's Contents/Info.plist (XML form); empty when the
    file, the key or a string value is missing. */
juce::String bundleInfo (const juce::File& bundle, const juce::String& key);
}
