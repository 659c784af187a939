// The installer end to end against loopback stand-ins: a file server for the
// runtime archive, and a runtime that is a small program answering the model
// server's HTTP interface.

#include "assistant/LocalModel.h"
#include "platform/Processes.h"
#include "tests/support/TestFiles.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace studio
{
namespace
{
// Asks the system for a loopback port by binding to port 0, which the zeroed address stands for,
// and reads back the number it chose. The socket is closed before returning because the server
// under test has to bind the port itself.
int freePort()
{
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    socklen_t length = sizeof (address);
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length);
    ::close (fd);
    return ntohs (address.sin_port);
}

// Looks the port up among the listening processes instead of connecting, so the check does not
// reach the server as a request.
bool listening (int port)
{
    return ! platform::listeningProcesses (port).empty();
}

// Polls the condition every 10 ms until it holds or the time is up. The result has to be checked
// by the caller, as a timeout just returns false.
bool waitFor (const std::function<bool()>& condition, int ms = 10000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;

    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        if (condition())
            return true;

        juce::Thread::sleep (10);
    }

    // One last look, for a condition that came true during the final sleep.
    return condition();
}

// The build passes in the path. This one program plays both parts: started with "files" it hands
// out the archive, with "serve" it acts as the model runtime.
const juce::File fakeRuntime { KXQ_FAKE_MODEL_RUNTIME };
const juce::String failurePhases[] = { "Paused", "Local AI needs attention", "Setup needs attention" };

/** What the installer showed while it ran. */
struct Seen
{
    // A phase that comes back later is not added again, so this shows first appearances, not each
    // change.
    juce::StringArray phases;          // each phase once, in the order seen
    juce::Array<double> percents;      // every percent seen
    juce::var last;
};

// Builds a small runtime archive, its SHA-256 and the installer options in a work folder of its
// own for each test. No server runs after SetUp(); a test starts the file server, an unpacked
// runtime or another server as it needs them, and then calls run().
class Installer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The number keeps the tests of one run apart; deleting the folder first clears what an
        // earlier run may have left under the same number.
        work = test::home().getChildFile ("installer " + juce::String (++counter));
        work.deleteRecursively();
        root = work.getChildFile ("Local AI");

        // The runtime archive laid out like the real one: bin/ollama and its libraries.
        const auto package = work.getChildFile ("package");
        package.getChildFile ("bin").createDirectory();
        package.getChildFile ("lib/ollama").createDirectory();
        ASSERT_TRUE (fakeRuntime.copyFileTo (package.getChildFile ("bin/ollama")));
        package.getChildFile ("bin/ollama").setExecutePermission (true);
        package.getChildFile ("lib/ollama/README").replaceWithText ("libraries");
        archive = work.getChildFile ("ollama-linux-amd64.tgz");
        juce::ChildProcess tar;
        // With -C the entries are stored as bin and lib rather than full paths, so unpacking in
        // the runtime folder gives runtime/bin/ollama. The 0 asks for no output streams, so there
        // is no pipe to read.
        ASSERT_TRUE (tar.start ({ "/usr/bin/tar", "-czf", archive.getFullPathName(), "-C", package.getFullPathName(), "bin", "lib" }, 0));
        tar.waitForProcessToFinish (20000);
        ASSERT_TRUE (archive.existsAsFile());

        juce::FileInputStream in (archive);
        // Computed from the archive just made, because its bytes can differ from run to run, for
        // instance through file times.
        pin = juce::SHA256 (in).toHexString();

        options.root = root;
        options.port = freePort();
        filePort = freePort();
        options.runtimeUrl = "http://127.0.0.1:" + juce::String (filePort) + "/v0.40.3/ollama-linux-amd64.tgz";
        options.runtimeSha256 = pin;
    }

    void TearDown() override
    {
        // The servers are stopped before the work folder is deleted, since otherServer may be
        // running a program from inside it.
        for (auto* p : { &fileServer, &otherServer })
            if (p->isRunning())
            {
                p->kill();
                p->waitForProcessToFinish (2000);
            }

        // The environment belongs to the whole test process, so a value left here would slow or
        // change the fake servers of the next test.
        for (const char* name : { "FAKE_FILE_SLOW", "FAKE_PULL_STEP_MS", "FAKE_START_DELAY_MS", "FAKE_MARK_FILE", "FAKE_PULL_ERROR" })
            ::unsetenv (name);

        work.deleteRecursively();
    }

    // Returns once the port is open, so the installer's first request is not refused. The child
    // gets its environment at the start, so FAKE_FILE_SLOW has to be set before this call.
    void startFileServer()
    {
        ASSERT_TRUE (fileServer.start ({ fakeRuntime.getFullPathName(), "files", archive.getFullPathName(), juce::String (filePort) }, 0));
        ASSERT_TRUE (waitFor ([this] { return listening (filePort); }));
    }

    /** Puts the runtime in place as an earlier setup would have. */
    void unpackRuntime()
    {
        // The same folder the installer unpacks into. With the runtime in place, a setup gets past
        // the download with no file server running.
        const auto folder = root.getChildFile ("runtime");
        folder.createDirectory();
        juce::ChildProcess tar;
        ASSERT_TRUE (tar.start ({ "/usr/bin/tar", "-xzf", archive.getFullPathName(), "-C", folder.getFullPathName() }, 0));
        tar.waitForProcessToFinish (20000);
        ASSERT_TRUE (folder.getChildFile ("bin/ollama").existsAsFile());
    }

    /** Starts a runtime server outside the installer, as an earlier run of the
        application (or another program) would have. */
    void startOtherServer (const juce::File& program, const juce::File& models)
    {
        // env sets the variables for this child alone and then becomes the program itself. The
        // listening process is therefore the given program, and kill() reaches the server
        // directly.
        ASSERT_TRUE (otherServer.start ({ "/usr/bin/env", "OLLAMA_HOST=127.0.0.1:" + juce::String (options.port),
                                          "OLLAMA_MODELS=" + models.getFullPathName(), "OLLAMA_NO_CLOUD=1",
                                          program.getFullPathName(), "serve" }, 0));
        ASSERT_TRUE (waitFor ([this] { return listening (options.port); }));
    }

    /** Runs the installer on a thread; `during` gets each state seen and may cancel. */
    Seen run (LocalModel& model, const std::function<void (const juce::var&)>& during = {})
    {
        // runSetup() blocks until the setup ends, so it gets its own thread while this one samples
        // state() every 5 ms. A short phase can fall between two samples, so a test should rely on
        // seeing a phase only if something slows it down.
        Seen seen;
        std::atomic<bool> done { false };
        std::thread installer ([&] { model.runSetup(); done = true; });

        const auto look = [&]
        {
            // Phase, percent and `during` all use this one state, so they belong to the same
            // moment.
            seen.last = model.state();
            seen.phases.addIfNotAlreadyThere (seen.last["phase"].toString());
            seen.percents.add ((double) seen.last["percent"]);

            if (during)
                during (seen.last);
        };

        while (! done)
        {
            look();
            juce::Thread::sleep (5);
        }

        installer.join();
        // The setup may have moved on between the last sample and the end of the thread. After the
        // join nothing changes the state, so `last` holds the final one.
        look();
        return seen;
    }

    // Static because each test gets a new fixture object; an ordinary member would give them all
    // the same number.
    static inline int counter = 0;
    juce::File work, root, archive;
    juce::String pin;
    int filePort = 0;
    LocalModel::Options options;
    juce::ChildProcess fileServer, otherServer;
};

TEST_F (Installer, DownloadsChecksUnpacksStartsPullsAndIsReady)
{
    startFileServer();
    ::setenv ("FAKE_PULL_STEP_MS", "150", 1);

    {
        LocalModel model (options);
        const auto seen = run (model);

        EXPECT_EQ (seen.last["phase"].toString(), "Ready on this computer") << seen.last["error"].toString();
        EXPECT_EQ ((double) seen.last["percent"], 100.0);
        EXPECT_TRUE ((bool) seen.last["ready"]);
        EXPECT_TRUE ((bool) seen.last["installed"]);
        EXPECT_EQ (seen.last["error"].toString(), "");

        // The phases come in their order, and the percent only rises.
        const juce::StringArray order { "Not installed", "Downloading local AI runtime", "Installing verified runtime",
                                        "Starting local AI", "Downloading Qwen 3 (about 2.5 GB)", "Downloading Qwen 3", "Ready on this computer" };
        // Phases may be skipped but not swapped. An unknown phase has index -1, which is not
        // greater than the starting value, so it fails even if it comes first.
        int at = -1;

        for (const auto& phase : seen.phases)
        {
            const auto index = order.indexOf (phase);
            EXPECT_GT (index, at) << phase;
            at = index;
        }

        EXPECT_TRUE (seen.phases.contains ("Downloading Qwen 3"));
        // Either value will do, as the sampling may miss one of them.
        EXPECT_TRUE (seen.percents.contains (57.5) || seen.percents.contains (76.25)) << "no layer progress seen";

        for (int i = 1; i < seen.percents.size(); ++i)
            EXPECT_GE (seen.percents[i], seen.percents[i - 1]);

        EXPECT_TRUE (root.getChildFile ("runtime/bin/ollama").existsAsFile());
        EXPECT_TRUE (root.getChildFile ("runtime/lib/ollama/README").existsAsFile());
        // The archive is removed after a successful setup; after a failed check it stays, as the
        // next test shows.
        EXPECT_FALSE (root.getChildFile ("ollama-linux-amd64-v0.40.3.tgz").exists());
        EXPECT_EQ (test::readBytes (root.getChildFile ("enabled")), "qwen3:4b-instruct-2507-q4_K_M");
        EXPECT_TRUE (listening (options.port));
    }

    // The server it started goes with it; the next start finds the model installed.
    EXPECT_TRUE (waitFor ([this] { return ! listening (options.port); }, 3000));
    // No server is listening at this point, so the installed state has to come from the folder
    // alone.
    LocalModel again (options);
    EXPECT_EQ (again.state()["phase"].toString(), "Installed on this computer");

    // A model the server already lists is not pulled again.
    root.getChildFile ("download.jsonl").deleteFile();
    // download.jsonl was deleted just before, so finding it afterwards would mean that the model
    // was pulled again.
    const auto seen = run (again);
    EXPECT_EQ (seen.last["phase"].toString(), "Ready on this computer") << seen.last["error"].toString();
    EXPECT_FALSE (seen.phases.contains ("Downloading Qwen 3 (about 2.5 GB)"));
    EXPECT_FALSE (root.getChildFile ("download.jsonl").exists());
}

TEST_F (Installer, RefusesWithoutAPinOrWithAWrongOne)
{
    startFileServer();

    options.runtimeSha256 = {};
    {
        // There is no pin in the options and no runtime-sha256 file yet. The setup must stop
        // before the download, since nothing could vouch for the archive.
        LocalModel model (options);
        const auto seen = run (model);
        EXPECT_EQ (seen.last["phase"].toString(), "Setup needs attention");
        EXPECT_TRUE (seen.last["error"].toString().contains ("no SHA-256 pin")) << seen.last["error"].toString();
        EXPECT_FALSE (seen.phases.contains ("Downloading local AI runtime"));
        EXPECT_FALSE (root.getChildFile ("ollama-linux-amd64-v0.40.3.tgz").exists());
    }

    // A pin kept in the folder's file is used; here it is not the archive's.
    root.getChildFile ("runtime-sha256").replaceWithText (juce::String::repeatedString ("0", 64) + "\n");
    {
        // The pin has the length of a real SHA-256, so the setup gets through the download and
        // fails when the two are compared.
        LocalModel model (options);
        const auto seen = run (model);
        EXPECT_EQ (seen.last["phase"].toString(), "Setup needs attention");
        EXPECT_EQ (seen.last["error"].toString(), "The runtime download could not be verified. Retry setup.");
        EXPECT_EQ ((double) seen.last["percent"], 0.0);
        EXPECT_TRUE (root.getChildFile ("ollama-linux-amd64-v0.40.3.tgz").existsAsFile());   // kept for the next run
        // Nothing may be unpacked or started from an archive that failed the check.
        EXPECT_FALSE (root.getChildFile ("runtime").exists());
        EXPECT_FALSE (listening (options.port));
    }

    // The same folder with the right pin (upper-case is fine) installs.
    root.getChildFile ("runtime-sha256").replaceWithText (pin.toUpperCase());
    {
        LocalModel model (options);
        const auto seen = run (model);
        EXPECT_EQ (seen.last["phase"].toString(), "Ready on this computer") << seen.last["error"].toString();
    }
}

TEST_F (Installer, LeavesAForeignServerAloneAndFindsItsOwnAgain)
{
    unpackRuntime();
    const auto models = root.getChildFile ("models");
    const auto runtime = root.getChildFile ("runtime/bin/ollama");

    // The same program from another place, even with our settings, is not ours.
    startOtherServer (fakeRuntime, models);
    // A server counts as ours if the program's path, the model folder and the port all match. Here
    // just the path differs.
    EXPECT_FALSE (LocalModel::privateServerRunning (runtime, models, "127.0.0.1", options.port));
    {
        LocalModel model (options);
        const auto seen = run (model);
        EXPECT_EQ (seen.last["phase"].toString(), "Setup needs attention");
        EXPECT_EQ (seen.last["error"].toString(),
                   "Another application is using the local AI address. KXQ could not verify it as its own server.");
    }
    // The setup may give up, but it must not stop a server that it did not start.
    EXPECT_TRUE (otherServer.isRunning());
    otherServer.kill();
    otherServer.waitForProcessToFinish (2000);
    // The next server needs the same port, so it has to be free before that one starts.
    ASSERT_TRUE (waitFor ([this] { return ! listening (options.port); }));

    // Our runtime with another model folder is not ours either.
    startOtherServer (runtime, work.getChildFile ("other models"));
    EXPECT_FALSE (LocalModel::privateServerRunning (runtime, models, "127.0.0.1", options.port));
    otherServer.kill();
    otherServer.waitForProcessToFinish (2000);
    ASSERT_TRUE (waitFor ([this] { return ! listening (options.port); }));

    // Our runtime on our folder, left by an earlier run, is used and outlives us.
    const auto marks = work.getChildFile ("servers started");
    ::setenv ("FAKE_MARK_FILE", marks.getFullPathName().toRawUTF8(), 1);
    // The mark file was set in the environment before this, so this server leaves its mark there,
    // and so would a second one started by the installer.
    startOtherServer (runtime, models);
    EXPECT_TRUE (LocalModel::privateServerRunning (runtime, models, "127.0.0.1", options.port));
    // Tries a port that nobody serves. If the next number happens to be the file port it goes one
    // further: with 40001 and 40002 it asks for 40003.
    EXPECT_FALSE (LocalModel::privateServerRunning (runtime, models, "127.0.0.1", options.port + 1 == filePort ? options.port + 2 : options.port + 1));
    {
        ::setenv ("FAKE_PULL_STEP_MS", "200", 1);
        LocalModel model (options);
        const auto seen = run (model);
        EXPECT_EQ (seen.last["phase"].toString(), "Ready on this computer") << seen.last["error"].toString();
        EXPECT_TRUE (seen.phases.contains ("Reconnecting to local AI"));
    }
    EXPECT_EQ (juce::StringArray::fromLines (marks.loadFileAsString().trim()).size(), 1);   // no second server
    // The LocalModel is gone by now. A server it started would have gone with it, but one it
    // merely found has to keep running.
    EXPECT_TRUE (otherServer.isRunning());
}

TEST_F (Installer, ACancelInEachPhasePauses)
{
    const auto expectPaused = [] (const Seen& seen)
    {
        EXPECT_EQ (seen.last["phase"].toString(), "Paused");
        EXPECT_EQ (seen.last["error"].toString(), "You can resume the download.");
        EXPECT_EQ ((double) seen.last["percent"], 0.0);
    };

    // Makes a callback for run() that cancels while one of the phases is showing. It holds the
    // model by reference and the phases by value, since it outlives this call. It can fire on
    // several samples, so cancel() has to accept being called repeatedly.
    const auto cancelIn = [] (LocalModel& model, juce::StringArray phases)
    {
        return [&model, phases] (const juce::var& state)
        {
            if (phases.contains (state["phase"].toString()))
                model.cancel();
        };
    };

    // Downloading the runtime: the partial archive stays.
    ::setenv ("FAKE_FILE_SLOW", "1", 1);
    startFileServer();
    {
        LocalModel model (options);
        const auto partial = root.getChildFile ("ollama-linux-amd64-v0.40.3.tgz");
        // Waits for the first bytes and not for the phase, which may show before anything has
        // arrived; there would then be no partial archive to check.
        const auto seen = run (model, [&] (const juce::var&) { if (partial.getSize() > 0) model.cancel(); });
        expectPaused (seen);
        EXPECT_TRUE (partial.existsAsFile());
        EXPECT_LT (partial.getSize(), archive.getSize());
        EXPECT_FALSE (root.getChildFile ("runtime").exists());
    }

    // Lets the next two setups start beyond the download, which is still slow.
    unpackRuntime();

    // Waiting for the server: the server it started is stopped with it.
    ::setenv ("FAKE_START_DELAY_MS", "4000", 1);
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        {
            LocalModel model (options);
            expectPaused (run (model, cancelIn (model, { "Starting local AI" })));
        }
        // The server would take 4000 ms to answer, so ending within 3500 shows that the cancel
        // broke off the wait. The time includes destroying the model, which stops the server.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 3500);
        EXPECT_FALSE (listening (options.port));
    }
    ::unsetenv ("FAKE_START_DELAY_MS");

    // Pulling the model: curl is stopped and the model stays incomplete.
    ::setenv ("FAKE_PULL_STEP_MS", "1000", 1);
    {
        LocalModel model (options);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // Both names belong to the pull; whichever is sampled first triggers the cancel.
        expectPaused (run (model, cancelIn (model, { "Downloading Qwen 3 (about 2.5 GB)", "Downloading Qwen 3" })));
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 4000);
        EXPECT_FALSE (LocalModel::modelComplete (root.getChildFile ("models")));
        // The "enabled" file is expected only after a complete setup, so a paused one must not
        // leave it.
        EXPECT_FALSE (root.getChildFile ("enabled").exists());
    }
}
}
}
