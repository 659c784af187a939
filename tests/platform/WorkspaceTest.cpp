// The Linux workspace: the registry of running applications, activation,
// bundle information and starting an application; file times.

#include "platform/Clock.h"
#include "platform/Workspace.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace studio::test
{
namespace
{
// Checks how the workspace reads its registry of announced programs, application bundles and file
// times, using real files and real processes. The registry tests write one JSON file per process
// into the running applications folder, then ask the workspace which processes are running and
// which is frontmost. They use the pids of the test process and its parent, because entries for
// processes that are not running are dropped. The bundle tests build small application folders
// under the test home and read or start them, and the last test stamps a file with touch and reads
// the time back.
class Registry : public ::testing::Test
{
protected:
    void SetUp() override { platform::runningApplicationsFolder().deleteRecursively(); }

    // The file is named after the pid, so announcing a pid again addresses the same entry. The
    // extra text goes in unchanged before the closing brace, so it must begin with a comma.
    static void announce (int pid, const juce::String& identifier, bool frontmost, double activated,
                          const juce::String& extra = {})
    {
        writeBytes (platform::runningApplicationsFolder().getChildFile (juce::String (pid) + ".json"),
                    "{\"pid\":" + juce::String (pid) + ",\"bundleIdentifier\":\"" + identifier + "\",\"frontmost\":"
                        + (frontmost ? "true" : "false") + ",\"activated\":" + juce::String (activated) + extra + "}");
    }

    static juce::String startTime (int pid)
    {
        const auto text = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
        // The program name in stat stands in parentheses and may itself hold spaces or
        // parentheses, so splitting starts after the last one.
        const auto fields = juce::StringArray::fromTokens (text.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
        // The first token left is field 3, the state, so index 19 is field 22, the start time in
        // clock ticks since boot.
        return fields[19];
    }

    std::unique_ptr<platform::Workspace> workspace = platform::makeWorkspace();
};

TEST_F (Registry, ListsOnlyLiveProcesses)
{
    const int self = (int) getpid();
    const int parent = (int) getppid();
    announce (self, "com.image-line.flstudio", false, 1, ",\"startTime\":" + startTime (self));
    announce (parent, "com.ableton.live", false, 2, ",\"finishedLaunching\":false,\"startTime\":1");   // pid reused
    announce (999999, "com.apple.logic10", true, 3);                                                     // gone
    // This file's name and the pid inside it disagree; it must not list the test process a second
    // time.
    writeBytes (platform::runningApplicationsFolder().getChildFile ("12.json"), "{\"pid\":" + juce::String (self) + "}");
    writeBytes (platform::runningApplicationsFolder().getChildFile ("broken.json"), "not json");

    // Other programs on the machine may run a DAW under Wine, which the
    // workspace lists too: only the processes named here count.
    std::vector<platform::RunningApplication> apps;

    for (const auto& app : workspace->runningApplications())
        if (app.pid == self || app.pid == parent || app.pid == 999999)
            apps.push_back (app);

    ASSERT_EQ (apps.size(), 1u);
    EXPECT_EQ (apps[0].pid, self);
    EXPECT_EQ (apps[0].bundleIdentifier, "com.image-line.flstudio");
    EXPECT_TRUE (apps[0].finishedLaunching);
    EXPECT_EQ (workspace->frontmost().pid, 0) << "the only frontmost entry is dead";
}

TEST_F (Registry, FrontmostIsTheLatestActivated)
{
    const int self = (int) getpid();
    const int parent = (int) getppid();
    announce (self, "com.image-line.flstudio", true, 100);
    announce (parent, "com.ableton.live", true, 200);
    // Both entries claim to be frontmost, so the later activation decides: 200 beats 100.
    EXPECT_EQ (workspace->frontmost().pid, parent);

    EXPECT_TRUE (workspace->activate (self, true));
    EXPECT_EQ (workspace->frontmost().pid, self);
    EXPECT_EQ (workspace->frontmost().bundleIdentifier, "com.image-line.flstudio");
    EXPECT_FALSE (workspace->activate (999999, true));

    // The time 300 is the higher one, but without the frontmost flag it does not count, so the
    // parent is in front again.
    announce (self, "com.image-line.flstudio", false, 300);
    EXPECT_EQ (workspace->frontmost().pid, parent);
}

TEST (Bundle, ReadsInfoPlist)
{
    const auto bundle = home().getChildFile ("Applications/Live.app");
    writeBytes (bundle.getChildFile ("Contents/Info.plist"),
                "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n"
                "<key>CFBundleIdentifier</key><string>com.ableton.live</string>\n"
                "<key>LSMinimumSystemVersion</key><integer>11</integer>\n"
                "<key>CFBundleExecutable</key><string>Live</string>\n</dict></plist>\n");

    EXPECT_EQ (platform::bundleInfo (bundle, "CFBundleIdentifier"), "com.ableton.live");
    EXPECT_EQ (platform::bundleInfo (bundle, "CFBundleExecutable"), "Live");
    // The key exists but holds an integer; the result is empty, just as for a missing key.
    EXPECT_EQ (platform::bundleInfo (bundle, "LSMinimumSystemVersion"), "");
    EXPECT_EQ (platform::bundleInfo (bundle, "Missing"), "");
    EXPECT_EQ (platform::bundleInfo (home().getChildFile ("Nothing.app"), "CFBundleIdentifier"), "");
}

TEST (Bundle, OpensAnApplication)
{
    const auto bundle = home().getChildFile ("Applications/Tool.app");
    const auto marker = home().getChildFile ("started");
    writeBytes (bundle.getChildFile ("Contents/Info.plist"),
                "<plist><dict><key>CFBundleExecutable</key><string>tool</string></dict></plist>");
    const auto program = bundle.getChildFile ("Contents/MacOS/tool");
    // The shell writes its own pid, which lets the test compare the process that really ran with
    // the pid reported to the callback.
    writeBytes (program, "#!/bin/sh\necho $$ > '" + marker.getFullPathName() + "'\n");
    ASSERT_TRUE (program.setExecutePermission (true));

    int pid = 0;
    juce::String error;
    // The callback fills locals that are checked right after the call, so it has to run before
    // openApplication returns.
    platform::makeWorkspace()->openApplication (bundle, [&] (int p, juce::String e) { pid = p; error = e; });
    EXPECT_GT (pid, 0);
    EXPECT_EQ (error, "");

    // Waits up to 5 seconds (500 times 10 ms) for text, not just for the file, since the shell
    // creates the file before echo writes to it.
    for (int i = 0; i < 500 && marker.loadFileAsString().trim().isEmpty(); ++i)
        juce::Thread::sleep (10);

    EXPECT_EQ (marker.loadFileAsString().trim().getIntValue(), pid);

    platform::makeWorkspace()->openApplication (home().getChildFile ("Applications/None.app"),
                                               [&] (int p, juce::String e) { pid = p; error = e; });
    // The pid still held the first program's value, so zero shows that the callback ran for the
    // failure too.
    EXPECT_EQ (pid, 0);
    EXPECT_EQ (error, "The application None.app has no program to start.");
}

TEST (FileTimes, KeepMilliseconds)
{
    const auto file = home().getChildFile ("stamped");
    writeBytes (file, "x");
    // Milliseconds since 1970; touch takes the same moment in seconds, 1700000000.123, so a time
    // cut to whole seconds would differ by 123.
    const auto stamp = juce::Time (1700000000123);
    const juce::String command = "touch -d @1700000000.123 '" + file.getFullPathName() + "'";
    ASSERT_EQ (std::system (command.toRawUTF8()), 0);
    EXPECT_EQ (platform::modificationTime (file), stamp);
    EXPECT_EQ (platform::modificationTime (home().getChildFile ("missing")).toMilliseconds(), 0);
}
}
}
