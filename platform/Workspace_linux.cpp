#include "platform/Workspace.h"
#include "platform/Subprocess.h"
#include "platform/TopLevelWindows.h"
#include "parse/StoredFiles.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string_view>
#include <strings.h>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace studio::platform
{
namespace
{
/** Fields of /proc/<pid>/stat after the command name: state is field 3,
    the start time field 22. Empty when the process does not exist. */
juce::StringArray procStat (int pid, const juce::File& procRoot = juce::File ("/proc"))
{
    const auto text = procRoot.getChildFile (juce::String (pid) + "/stat").loadFileAsString();
    const auto close = text.lastIndexOfChar (')');

    if (pid <= 0 || close < 0)
        return {};

    return juce::StringArray::fromTokens (text.substring (close + 1).trim(), " ", "");
}

bool isGone (const juce::StringArray& stat)
{
    const auto state = stat.isEmpty() ? juce::String() : stat[0];
    return state.isEmpty() || state == "Z" || state == "X" || state == "x";
}

/** The DAW's bundle identifier named by a process's command line (its
    NUL-separated words, as /proc/<pid>/cmdline holds them), or empty. Every
    DAW program ends in ".exe", so the usual command line is turned down
    without making strings of it. */
juce::String wineCommandLineIdentifier (const char* data, size_t size)
{
    const auto word = [&] (size_t start)
    {
        if (start >= size)
            return std::string_view();

        const auto* end = static_cast<const char*> (std::memchr (data + start, 0, size - start));
        return std::string_view (data + start, end != nullptr ? (size_t) (end - (data + start)) : size - start);
    };

    const auto fileName = [] (std::string_view path)
    {
        const auto slash = path.find_last_of ("/\\");
        return slash == std::string_view::npos ? path : path.substr (slash + 1);
    };

    const auto first = word (0);
    auto program = fileName (first);

    if (program == "wine" || program == "wine64" || program == "wine-preloader" || program == "wine64-preloader")
        program = fileName (word (first.size() + 1));

    if (program.size() < 4 || ::strncasecmp (program.data() + program.size() - 4, ".exe", 4) != 0)
        return {};

    return wineBundleIdentifier (juce::String::fromUTF8 (program.data(), (int) program.size()));
}

/** The identifier named by the command line in a /proc file; empty when
    the file cannot be read (the process is gone). */
juce::String commandLineIdentifier (const char* path)
{
    const int fd = ::open (path, O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return {};

    char buffer[8192];
    size_t size = 0;

    for (ssize_t got = 0; size < sizeof (buffer) && (got = ::read (fd, buffer + size, sizeof (buffer) - size)) > 0;)
        size += (size_t) got;

    ::close (fd);
    return wineCommandLineIdentifier (buffer, size);
}

/** wineApplications() of /proc, looked at again at most once a second
    (WineScan): the DAW connection asks for the running applications several
    times per poll, ten polls a second while the studio window shows. */
class WineProcesses
{
public:
    std::vector<RunningApplication> get()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto now = juce::Time::getMillisecondCounterHiRes();

        if (! valid || now - readMs >= 1000.0)
        {
            apps = scan.scan (now);
            readMs = now;
            valid = true;
        }

        return apps;
    }

private:
    std::mutex mutex;
    WineScan scan { juce::File ("/proc") };
    std::vector<RunningApplication> apps;
    double readMs = 0;
    bool valid = false;
};

/** One 32-bit value of a window property; 0 when it is missing. */
uint32_t windowProperty (xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    const auto cookie = xcb_get_property (connection, 0, window, property, type, 0, 1);
    auto* reply = xcb_get_property_reply (connection, cookie, nullptr);
    uint32_t value = 0;

    if (reply != nullptr && reply->format == 32 && reply->type == type && xcb_get_property_value_length (reply) >= 4)
        value = *static_cast<const uint32_t*> (xcb_get_property_value (reply));

    free (reply);
    return value;
}

xcb_atom_t atom (xcb_connection_t* connection, const char* name)
{
    auto* reply = xcb_intern_atom_reply (connection, xcb_intern_atom (connection, 0, (uint16_t) strlen (name), name), nullptr);
    const xcb_atom_t value = reply != nullptr ? reply->atom : (xcb_atom_t) XCB_ATOM_NONE;
    free (reply);
    return value;
}

struct Entry
{
    RunningApplication app;
    bool frontmost = false;
    double activated = 0;
};

bool readEntry (const juce::File& file, Entry& entry)
{
    const auto json = guarded::parseJsonFile (file);

    if (! json.isObject())
        return false;

    entry.app.pid = (int) json.getProperty ("pid", 0);
    entry.app.bundleIdentifier = json.getProperty ("bundleIdentifier", {}).toString();
    entry.app.finishedLaunching = (bool) json.getProperty ("finishedLaunching", true);
    entry.frontmost = (bool) json.getProperty ("frontmost", false);
    entry.activated = (double) json.getProperty ("activated", 0.0);

    if (entry.app.pid <= 0 || file.getFileNameWithoutExtension() != juce::String (entry.app.pid))
        return false;

    // state: field 3 (index 0 after the name); start time: field 22 (index 19)
    const auto stat = procStat (entry.app.pid);
    entry.app.terminated = isGone (stat);

    const auto start = json.getProperty ("startTime", {});

    if (! start.isVoid() && stat.size() > 19 && stat[19].getLargeIntValue() != (juce::int64) start)
        entry.app.terminated = true;

    return true;
}

std::vector<Entry> readRegistry()
{
    std::vector<Entry> entries;
    const auto folder = runningApplicationsFolder();

    // Nothing on this system announces itself but our own tools: usually
    // the folder does not exist, and one look says so.
    if (! folder.isDirectory())
        return entries;

    for (const auto& file : guarded::filesIn (folder, "*.json"))
    {
        Entry entry;

        // A rewrite's temporary file (a frontmost flag being set) is no entry.
        if (guarded::isTemporaryName (file.getFileName()))
            continue;

        if (readEntry (file, entry) && ! entry.app.terminated)
            entries.push_back (entry);
    }

    std::sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b) { return a.app.pid < b.app.pid; });
    return entries;
}

class LinuxWorkspace final : public Workspace
{
public:
    std::vector<RunningApplication> runningApplications() override
    {
        std::vector<RunningApplication> apps;

        for (const auto& entry : readRegistry())
            apps.push_back (entry.app);

        for (const auto& app : wine.get())
            if (std::none_of (apps.begin(), apps.end(), [&] (const RunningApplication& a) { return a.pid == app.pid; }))
                apps.push_back (app);

        std::sort (apps.begin(), apps.end(), [] (const RunningApplication& a, const RunningApplication& b) { return a.pid < b.pid; });
        return apps;
    }

    RunningApplication frontmost() override
    {
        const auto entries = readRegistry();
        const auto wineApps = wine.get();

        // With nothing running that could be in front there is nothing to
        // ask the X server.
        if (entries.empty() && wineApps.empty())
            return { 0, {}, false, false };

        if (const auto active = activeWindow(); active.managed)
        {
            if (active.pid > 0)
            {
                for (const auto& entry : entries)
                    if (entry.app.pid == active.pid)
                        return entry.app;

                for (const auto& app : wineApps)
                    if (app.pid == active.pid)
                        return app;
            }

            return { 0, {}, false, false };
        }

        // no window manager: the registry's own word
        const Entry* best = nullptr;

        for (const auto& entry : entries)
            if (entry.frontmost && (best == nullptr || entry.activated > best->activated))
                best = &entry;

        return best != nullptr ? best->app : RunningApplication { 0, {}, false, false };
    }

    bool activate (int pid, bool allWindows) override
    {
        return bringToFront (pid, {}, allWindows);
    }

    bool raiseWindows (int pid, const juce::String& name) override
    {
        return bringToFront (pid, name, true);
    }

    juce::String focusedWindowTitle (int pid) override
    {
        const auto active = activeWindow();
        return pid > 0 && active.managed && active.pid == pid ? topLevelWindowTitle (active.window) : juce::String();
    }

    bool mainWindowFocused (int pid, const juce::String& name) override
    {
        const auto active = activeWindow();
        return pid > 0 && active.managed && active.pid == pid && active.window != 0
            && active.window == mainTopLevelWindow (pid, name);
    }

    bool mainWindowUnclear (int pid, const juce::String& name) override
    {
        bool unclear = false;
        return pid > 0 && mainTopLevelWindow (pid, name, &unclear) == 0 && unclear;
    }

    bool openUrl (const juce::String& url) override
    {
        return openWithDesktop (url);
    }

    juce::File applicationForBundleIdentifier (const juce::String&) override
    {
        return {};
    }

    juce::Array<juce::File> applicationFolders() override
    {
        return { juce::File ("/Applications"),
                 juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Applications") };
    }

    void openApplication (const juce::File& bundle, std::function<void (int, juce::String)> done) override
    {
        const auto name = bundleInfo (bundle, "CFBundleExecutable");
        const auto executable = bundle.getChildFile ("Contents/MacOS").getChildFile (name);

        if (name.isEmpty() || name.containsChar ('/') || ! executable.existsAsFile())
        {
            done (0, "The application " + bundle.getFileName() + " has no program to start.");
            return;
        }

        const auto pid = startDetached (executable);

        if (pid <= 0)
            done (0, "The application " + bundle.getFileName() + " could not be started.");
        else
            done (pid, {});
    }

private:
    WineProcesses wine;

    bool isRunning (int pid)
    {
        const auto apps = runningApplications();
        return std::any_of (apps.begin(), apps.end(), [pid] (const RunningApplication& a) { return a.pid == pid; });
    }

    /** Asks the window manager to activate the application's windows (those
        whose title names it as name); without a window manager, its
        registry entry is marked frontmost as well, as nothing else can say
        it is in front. */
    bool bringToFront (int pid, const juce::String& name, bool allWindows)
    {
        if (pid <= 0 || ! isRunning (pid))
            return false;

        const bool raised = activateTopLevelWindows (pid, name, allWindows) != 0;

        if (activeWindow().managed)
            return raised;

        return markFrontmost (pid) || raised;
    }

    static bool markFrontmost (int pid)
    {
        const auto file = runningApplicationsFolder().getChildFile (juce::String (pid) + ".json");
        Entry entry;

        if (! readEntry (file, entry) || entry.app.terminated)
            return false;

        auto json = guarded::parseJsonFile (file);

        if (auto* object = json.getDynamicObject())
        {
            object->setProperty ("frontmost", true);
            object->setProperty ("activated", (double) juce::Time::currentTimeMillis());
            // Through a temporary file beside it, so a reader never sees half an entry.
            juce::TemporaryFile temporary (file, guarded::makeTemporaryBeside (file));
            return temporary.getFile() != juce::File() && temporary.getFile().appendText (juce::JSON::toString (json))
                && temporary.overwriteTargetFileWithTemporary();
        }

        return false;
    }

    /** Starts a program in its own session, not as our child (so it is never
        left a zombie); returns its pid, or 0. */
    static int startDetached (const juce::File& executable)
    {
        const auto path = executable.getFullPathName().toStdString();

        // Made before the fork: the child only calls what is safe there.
        auto environment = childEnvironment();
        std::vector<char*> envp;
        for (auto& e : environment)
            envp.push_back (e.data());
        envp.push_back (nullptr);

        int fds[2];

        if (pipe2 (fds, O_CLOEXEC) != 0)
            return 0;

        const auto child = fork();

        if (child == 0)
        {
            setsid();
            const auto grandChild = fork();

            if (grandChild == 0)
            {
                char* const argv[] { const_cast<char*> (path.c_str()), nullptr };
                execve (path.c_str(), argv, envp.data());
                _exit (127);
            }

            const int value = (int) grandChild;
            [[maybe_unused]] auto written = write (fds[1], &value, sizeof (value));
            _exit (0);
        }

        close (fds[1]);
        int pid = 0;

        if (child > 0)
        {
            waitpid (child, nullptr, 0);

            if (read (fds[0], &pid, sizeof (pid)) != (ssize_t) sizeof (pid))
                pid = 0;
        }

        close (fds[0]);
        return pid;
    }
};
}

std::unique_ptr<Workspace> makeWorkspace()
{
    return std::make_unique<LinuxWorkspace>();
}

juce::File runningApplicationsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile (".local/state/kxq-running-applications");
}

juce::String wineBundleIdentifier (const juce::String& programFileName)
{
    const auto name = programFileName.toLowerCase();

    if (name == "fl64.exe" || name == "fl.exe")
        return "com.image-line.flstudio";

    if (name.startsWith ("ableton live ") && name.endsWith (".exe"))
        return "com.ableton.live";

    return {};
}

namespace
{
/** The numeric entries of a /proc tree. */
std::vector<int> processIds (const std::string& procPath)
{
    std::vector<int> pids;
    std::vector<guarded::FolderEntry> entries;
    guarded::listFolder (juce::File (juce::String (procPath)), entries);

    for (const auto& entry : entries)
    {
        // digits only, at most 9 of them, not 0
        long long value = 0;
        int digits = 0;
        const auto name = entry.file.getFileName().toStdString();
        const char* c = name.c_str();

        for (; *c >= '0' && *c <= '9' && digits <= 9; ++c, ++digits)
            value = value * 10 + (*c - '0');

        if (*c == 0 && digits > 0 && digits <= 9 && value > 0)
            pids.push_back ((int) value);
    }

    return pids;
}

std::string commandLinePath (const std::string& procPath, int pid)
{
    return procPath + "/" + std::to_string (pid) + "/cmdline";
}
}

WineScan::WineScan (juce::File procRootToUse)
    : procRoot (std::move (procRootToUse)),
      procPath (procRoot.getFullPathName().toStdString())
{
    // Only a tree of our own pid namespace shows our own pid as "self"; only
    // then does its loadavg count the processes it lists.
    char self[32] = {};
    const auto length = ::readlink ((procPath + "/self").c_str(), self, sizeof (self) - 1);
    ownTree = length > 0 && std::string (self, (size_t) length) == std::to_string (::getpid());
}

long long WineScan::lastPid() const
{
    // "0.52 0.58 0.59 3/412 12345": the last field is the last pid handed out.
    if (! ownTree)
        return -1;

    const int fd = ::open ((procPath + "/loadavg").c_str(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return -1;

    char buffer[128];
    const auto size = ::read (fd, buffer, sizeof (buffer) - 1);
    ::close (fd);

    if (size <= 0)
        return -1;

    buffer[size] = 0;
    const char* last = std::strrchr (buffer, ' ');
    return last != nullptr && last[1] >= '0' && last[1] <= '9' ? std::atoll (last + 1) : -1;
}

juce::String WineScan::identifierOf (int pid)
{
    ++done.commandLines;
    return commandLineIdentifier (commandLinePath (procPath, pid).c_str());
}

std::vector<RunningApplication> WineScan::scan (double nowMs)
{
    const bool full = ! scanned || nowMs - lastFullMs >= fullEveryMs;
    const auto newest = lastPid();

    // No process started since the last listing: the known ones are the
    // tree, less those that ended (left out below when their files are gone).
    if (! full && newest >= 0 && newest == lastPidSeen)
    {
        for (auto known = processes.begin(); known != processes.end();)
        {
            if (nowMs - known->second.firstSeenMs < youngForMs)
            {
                const auto path = commandLinePath (procPath, known->first);

                if (::access (path.c_str(), F_OK) != 0)
                {
                    known = processes.erase (known);
                    continue;
                }

                known->second.identifier = identifierOf (known->first);
            }

            ++known;
        }
    }
    else
    {
        ++done.listings;
        std::map<int, Known> now;

        for (const auto pid : processIds (procPath))
        {
            auto known = processes.find (pid);

            if (known == processes.end() || full || nowMs - known->second.firstSeenMs < youngForMs)
                now[pid] = { identifierOf (pid), known == processes.end() ? nowMs : known->second.firstSeenMs };
            else
                now[pid] = std::move (known->second);
        }

        processes = std::move (now);
        lastPidSeen = newest;
    }

    if (full)
        lastFullMs = nowMs;

    scanned = true;
    std::vector<RunningApplication> apps;

    for (auto& [pid, known] : processes)
    {
        if (known.identifier.isEmpty())
            continue;

        // state: field 3 (index 0 after the name); start time: field 22 (index 19)
        const auto stat = procStat (pid, procRoot);

        if (isGone (stat))
            continue;

        if (known.startTime.isEmpty())
        {
            known.startTime = stat[19];
        }
        else if (stat[19] != known.startTime)
        {
            // The DAW ended and another process got its pid: read as new.
            known = { identifierOf (pid), nowMs, {} };

            if (known.identifier.isEmpty())
                continue;

            known.startTime = stat[19];
        }

        apps.push_back ({ pid, known.identifier, true, false });
    }

    return apps;
}

std::vector<RunningApplication> wineApplications (const juce::File& procRoot)
{
    std::vector<RunningApplication> apps;
    const auto procPath = procRoot.getFullPathName().toStdString();

    for (const auto pid : processIds (procPath))
        if (const auto identifier = commandLineIdentifier (commandLinePath (procPath, pid).c_str());
            identifier.isNotEmpty() && ! isGone (procStat (pid, procRoot)))
            apps.push_back ({ pid, identifier, true, false });

    std::sort (apps.begin(), apps.end(), [] (const RunningApplication& a, const RunningApplication& b) { return a.pid < b.pid; });
    return apps;
}

/** The client window holding the keyboard focus, for the moment in which
    the window manager names no active window. Window managers clear
    _NET_ACTIVE_WINDOW when the focus leaves a window and set it again once
    they have seen it arrive at the next one (openbox does so as a dialog of
    an application opens, or as the application's main window is activated
    from its dialog), so the root names none while the focus already rests
    on the next window; on a busy machine that lasts long enough to be seen.
    A window manager that leaves no window focused moves the focus to a
    window of its own or to none, so a focus that rests on a client window
    is the application in front. */
ActiveWindow focusedClient (xcb_connection_t* connection, xcb_window_t root, xcb_atom_t pidAtom)
{
    ActiveWindow found;
    found.managed = true;
    auto* focus = xcb_get_input_focus_reply (connection, xcb_get_input_focus (connection), nullptr);
    auto window = focus != nullptr ? focus->focus : (xcb_window_t) XCB_WINDOW_NONE;
    free (focus);

    // The focus may rest on a window inside the client's own; its top-level
    // window carries the process id (none: PointerRoot, or the root itself).
    for (int depth = 0; depth < 8 && window != XCB_WINDOW_NONE && window != XCB_INPUT_FOCUS_POINTER_ROOT && window != root;
         ++depth)
    {
        if (const auto pid = windowProperty (connection, window, pidAtom, XCB_ATOM_CARDINAL); pid != 0)
        {
            found.window = window;
            found.pid = (int) pid;
            break;
        }

        auto* tree = xcb_query_tree_reply (connection, xcb_query_tree (connection, window), nullptr);
        window = tree != nullptr ? tree->parent : (xcb_window_t) XCB_WINDOW_NONE;
        free (tree);
    }

    return found;
}

ActiveWindow activeWindow()
{
    // One connection for the process, made on first use and again after it
    // broke. It selects property changes on the root window, so the answer
    // is kept until the window manager names another active window (or
    // comes or goes): asking costs no round trip to the server while the
    // active window stays. The events wait in the connection until the next
    // call reads them; the root's properties change a few times per window
    // switch at most.
    static std::mutex mutex;
    static xcb_connection_t* connection = nullptr;
    static int screenNumber = 0;
    static xcb_atom_t activeAtom = XCB_ATOM_NONE, pidAtom = XCB_ATOM_NONE, checkAtom = XCB_ATOM_NONE;
    static xcb_window_t root = XCB_WINDOW_NONE;
    static bool known = false;
    static ActiveWindow kept;

    const std::lock_guard<std::mutex> lock (mutex);

    if (connection != nullptr && xcb_connection_has_error (connection) != 0)
    {
        xcb_disconnect (connection);
        connection = nullptr;
    }

    if (connection == nullptr)
    {
        known = false;
        connection = xcb_connect (nullptr, &screenNumber);

        if (xcb_connection_has_error (connection) != 0)
        {
            xcb_disconnect (connection);
            connection = nullptr;
            return {};
        }

        activeAtom = atom (connection, "_NET_ACTIVE_WINDOW");
        pidAtom = atom (connection, "_NET_WM_PID");
        checkAtom = atom (connection, "_NET_SUPPORTING_WM_CHECK");

        auto screens = xcb_setup_roots_iterator (xcb_get_setup (connection));

        for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
            xcb_screen_next (&screens);

        root = screens.rem > 0 ? screens.data->root : (xcb_window_t) XCB_WINDOW_NONE;

        // Selected before the first look, so no change after it is missed.
        if (root != XCB_WINDOW_NONE)
        {
            const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes (connection, root, XCB_CW_EVENT_MASK, &mask);
        }
    }

    // Queued events, and the errors of failed requests, which land among them.
    while (auto* event = xcb_poll_for_event (connection))
    {
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY)
            if (const auto changed = reinterpret_cast<xcb_property_notify_event_t*> (event)->atom;
                changed == activeAtom || changed == checkAtom)
                known = false;

        free (event);
    }

    if (known)
        return kept;

    ActiveWindow now;
    bool viaFocus = false;

    if (root != XCB_WINDOW_NONE && activeAtom != XCB_ATOM_NONE && pidAtom != XCB_ATOM_NONE)
    {
        now.managed = windowProperty (connection, root, checkAtom, XCB_ATOM_WINDOW) != XCB_WINDOW_NONE;
        now.window = windowProperty (connection, root, activeAtom, XCB_ATOM_WINDOW);

        if (now.window != XCB_WINDOW_NONE)
            now.pid = (int) windowProperty (connection, (xcb_window_t) now.window, pidAtom, XCB_ATOM_CARDINAL);
        else if (now.managed)
        {
            viaFocus = true;
            now = focusedClient (connection, root, pidAtom);
        }
    }

    // An active window that names no process yet may name it a moment
    // later, without a change on the root; and while the root names none,
    // the keyboard focus may move without one: asked again next time.
    known = xcb_connection_has_error (connection) == 0 && ! viaFocus && (now.window == 0 || now.pid != 0);
    kept = now;
    return now;
}

int activeWindowPid()
{
    return activeWindow().pid;
}

juce::String bundleInfo (const juce::File& bundle, const juce::String& key)
{
    const auto xml = guarded::parseXmlFile (bundle.getChildFile ("Contents/Info.plist"));

    if (xml == nullptr)
        return {};

    auto* dict = xml->getChildByName ("dict");

    if (dict == nullptr)
        return {};

    for (auto* child = dict->getFirstChildElement(); child != nullptr; child = child->getNextElement())
    {
        if (child->hasTagName ("key") && child->getAllSubText() == key)
        {
            auto* value = child->getNextElement();
            return value != nullptr && value->hasTagName ("string") ? value->getAllSubText() : juce::String();
        }
    }

    return {};
}
}
