#include "platform/Workspace.h"
#include "platform/Subprocess.h"
#include "library/GuardedParse.h"

#include <fcntl.h>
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
juce::StringArray procStat (int pid)
{
    const auto text = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    const auto close = text.lastIndexOfChar (')');

    if (pid <= 0 || close < 0)
        return {};

    return juce::StringArray::fromTokens (text.substring (close + 1).trim(), " ", "");
}

struct Entry
{
    RunningApplication app;
    bool frontmost = false;
    double activated = 0;
};

bool readEntry (const juce::File& file, Entry& entry)
{
    const auto json = guarded::parseJson (file.loadFileAsString());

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
    const auto state = stat.isEmpty() ? juce::String() : stat[0];
    entry.app.terminated = state.isEmpty() || state == "Z" || state == "X";

    const auto start = json.getProperty ("startTime", {});

    if (! start.isVoid() && stat.size() > 19 && stat[19].getLargeIntValue() != (juce::int64) start)
        entry.app.terminated = true;

    return true;
}

std::vector<Entry> readRegistry()
{
    std::vector<Entry> entries;

    for (const auto& file : runningApplicationsFolder().findChildFiles (juce::File::findFiles, false, "*.json"))
    {
        Entry entry;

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

        return apps;
    }

    RunningApplication frontmost() override
    {
        const Entry* best = nullptr;
        const auto entries = readRegistry();

        for (const auto& entry : entries)
            if (entry.frontmost && (best == nullptr || entry.activated > best->activated))
                best = &entry;

        return best != nullptr ? best->app : RunningApplication { 0, {}, false, false };
    }

    bool activate (int pid, bool) override
    {
        const auto file = runningApplicationsFolder().getChildFile (juce::String (pid) + ".json");
        Entry entry;

        if (! readEntry (file, entry) || entry.app.terminated)
            return false;

        auto json = guarded::parseJson (file.loadFileAsString());

        if (auto* object = json.getDynamicObject())
        {
            object->setProperty ("frontmost", true);
            object->setProperty ("activated", (double) juce::Time::currentTimeMillis());
            return file.replaceWithText (juce::JSON::toString (json));
        }

        return false;
    }

    bool raiseWindows (int pid, const juce::String&) override
    {
        // The registry knows processes, not windows: raising means activating.
        return activate (pid, true);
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
    /** Starts a program in its own session, not as our child (so it is never
        left a zombie); returns its pid, or 0. */
    static int startDetached (const juce::File& executable)
    {
        const auto path = executable.getFullPathName().toStdString();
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
                execl (path.c_str(), path.c_str(), (char*) nullptr);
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
