// Starts the real application with a support folder that cannot be written
// (read-only, as a user who is not root sees it; or on a disk that is full,
// a small file system of its own), plays its page over the
// real bridge, and asks for every setting the page can save: each failure
// is told with a notice, the state the page gets shows what is stored (not
// what was asked), the files are as they were, and the next start shows the
// same. The page's view host is a stand-in that only writes down the orders
// the window sends it, so the test learns the page's address (and token).

#include "tests/support/Child.h"
#include "tests/support/TestFiles.h"
#include "tests/window/BridgeClient.h"
#include "window/bridge/BridgeServer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace studio
{
namespace
{
const juce::File appFile (KXQ_APP_PATH);

/** What the stand-in host writes down: every order line of the window. */
const char* const standInHost = R"(#!/usr/bin/python3
import os
control = os.fdopen (3, 'rb', buffering=0)
with open (os.environ['KXQ_TEST_HOST_LOG'], 'ab', buffering=0) as log:
    while True:
        data = control.read (4096)
        if not data:
            break
        log.write (data)
)";

/** Sets the mode of a folder and of every folder in it. */
bool setFolderModes (const juce::File& folder, mode_t mode)
{
    bool ok = ::chmod (folder.getFullPathName().toRawUTF8(), mode) == 0;

    for (const auto& inner : folder.findChildFiles (juce::File::findDirectories, true))
        ok = ::chmod (inner.getFullPathName().toRawUTF8(), mode) == 0 && ok;

    return ok;
}

/** Where the support folder cannot be written: read-only, or on a full disk. */
class FailedSaves : public ::testing::TestWithParam<const char*>
{
protected:
    std::unique_ptr<test::Child> server;
    std::string displayName;
    juce::File runtime, bundle, hostLog, program;
    bool unprivileged = true;

    void SetUp() override
    {
        if (! juce::File ("/usr/bin/Xvfb").existsAsFile() || ! juce::File ("/usr/bin/python3").existsAsFile())
            GTEST_SKIP() << "needs Xvfb and python3";

        // Root may write into any folder: the application then runs as an
        // ordinary user in a user namespace of its own (its files still ours).
        if (fullDisk() && std::system ("unshare --map-root-user --mount sh -c 'mount -t tmpfs -o size=64k tmpfs /mnt' 2>/dev/null") != 0)
            GTEST_SKIP() << "no file system of its own can be mounted here (no user or mount namespaces)";

        if (! fullDisk() && ::geteuid() == 0 && std::system ("unshare --map-user=1000 --map-group=1000 true 2>/dev/null") != 0)
            GTEST_SKIP() << "runs as root and cannot give that up here (no user namespaces)";

        displayName = test::startXvfb (server, { "-screen", "0", "1600x1000x24", "-nolisten", "tcp" },
                                       test::Child::Options().killedAtEnd());
        ASSERT_FALSE (displayName.empty());

        runtime = test::home().getChildFile ("run");
        runtime.createDirectory();
        ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);

        // A copy of the bundle whose view host is the stand-in; the rest of
        // its resources are the real ones.
        bundle = test::home().getChildFile ("Bundle/Contents");
        program = bundle.getChildFile ("bin").getChildFile (appFile.getFileName());
        program.getParentDirectory().createDirectory();

        if (::link (appFile.getFullPathName().toRawUTF8(), program.getFullPathName().toRawUTF8()) != 0)
        {
            ASSERT_TRUE (appFile.copyFileTo (program));
        }

        const auto resources = appFile.getParentDirectory().getSiblingFile ("Resources");
        const auto ours = bundle.getChildFile ("Resources");
        ours.createDirectory();

        for (const auto& entry : resources.findChildFiles (juce::File::findFilesAndDirectories, false))
        {
            if (entry.getFileName() != "KXQStudioWebView")
            {
                ASSERT_TRUE (entry.createSymbolicLink (ours.getChildFile (entry.getFileName()), true));
            }
        }

        const auto host = ours.getChildFile ("KXQStudioWebView");
        test::writeBytes (host, standInHost);
        ::chmod (host.getFullPathName().toRawUTF8(), 0755);
        hostLog = test::home().getChildFile ("host.log");
    }

    void TearDown() override
    {
        setFolderModes (test::supportFolder(), 0755);
        server.reset();
    }

    bool fullDisk() const { return juce::String (GetParam()) == "full disk"; }

    /** The application; on a full disk, its support folder is a small file
        system of its own (a mount namespace of its own), first given the
        folder's files. */
    std::unique_ptr<test::Child> launch()
    {
        hostLog.deleteFile();
        std::vector<std::string> args { program.getFullPathName().toStdString() };

        if (fullDisk())
        {
            const auto seed = test::home().getChildFile ("seed");
            seed.deleteRecursively();
            args = { "/usr/bin/unshare", "--map-root-user", "--mount", "--", "/bin/sh", "-c",
                     "cp -a \"$1\" \"$2\" && mount -t tmpfs -o size=4m,mode=0755 tmpfs \"$1\" && cp -a \"$2\"/. \"$1\"/ && exec \"$3\"",
                     "sh", test::supportFolder().getFullPathName().toStdString(), seed.getFullPathName().toStdString(),
                     program.getFullPathName().toStdString() };
        }
        else if (::geteuid() == 0)
        {
            args.insert (args.begin(), { "/usr/bin/unshare", "--map-user=1000", "--map-group=1000", "--" });
        }

        return std::make_unique<test::Child> (args, test::Child::Options()
                                                        .with ({ { "DISPLAY", displayName },
                                                                 { "XDG_RUNTIME_DIR", runtime.getFullPathName().toStdString() },
                                                                 { "KXQ_TEST_HOST_LOG", hostLog.getFullPathName().toStdString() } })
                                                        .killedAtEnd());
    }

    /** The page, as the window's orders to its view host name it: connected over the bridge. */
    std::unique_ptr<test::SocketClient> connectPage()
    {
        juce::String address;
        const bool told = test::eventually ([&]
        {
            for (const auto& line : juce::StringArray::fromLines (hostLog.loadFileAsString()))
                if (line.startsWith ("navigate "))
                    address = line.fromFirstOccurrenceOf ("navigate ", false, false);

            return address.isNotEmpty();
        }, 60000, 50);

        if (! told)
            return nullptr;

        // kxq-studio://studio/<token>/?build=N&bridge=<port>
        const auto token = address.fromFirstOccurrenceOf ("://studio/", false, false).upToFirstOccurrenceOf ("/", false, false);
        const auto port = address.fromLastOccurrenceOf ("bridge=", false, false).getIntValue();
        auto page = std::make_unique<test::SocketClient> (port, "/" + token.toStdString() + "/socket", BridgeServer::pageOrigin);
        return page->open ? std::move (page) : nullptr;
    }

    static void act (test::SocketClient& page, const juce::var& action)
    {
        auto* message = new juce::DynamicObject();
        message->setProperty ("type", "event");
        message->setProperty ("event", "studioAction");
        message->setProperty ("payload", juce::JSON::toString (action, true));
        page.send (juce::JSON::toString (juce::var (message), true).toStdString());
    }

    static juce::var action (const char* name, std::initializer_list<std::pair<const char*, juce::var>> members)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", name);

        for (auto& [key, value] : members)
            o->setProperty (key, value);

        return juce::var (o);
    }

    /** Events until a notice (nothing when none came); the last state seen on the way is kept. */
    static std::optional<juce::String> nextNotice (test::SocketClient& page, juce::var& state)
    {
        for (;;)
        {
            const auto text = page.receive (30000);

            if (! text.has_value())
                return std::nullopt;

            const auto message = juce::JSON::parse (juce::String::fromUTF8 (text->data(), (int) text->size()));

            if (message["event"].toString() == "studioState")
                state = message["payload"];
            else if (message["event"].toString() == "studioNotice")
                return message["payload"].toString();
        }
    }

    /** The state after everything sent so far: a slot selection that changes it forces a push. */
    static juce::var stateNow (test::SocketClient& page, int& slot)
    {
        slot = (slot + 1) % 14;
        act (page, action ("selectSlot", { { "index", slot } }));

        for (;;)
        {
            const auto state = page.receiveEvent ("studioState", 30000);

            if (! state.has_value())
                return {};

            if ((int) (*state)["selected"] == slot)
                return *state;
        }
    }
};

TEST_P (FailedSaves, AreToldAndThePageShowsWhatIsStored)
{
    const auto support = test::supportFolder();
    const auto credentials = support.getSiblingFile ("ZQJ").getChildFile ("credentials.json");
    support.createDirectory();
    credentials.getParentDirectory().createDirectory();
    test::writeBytes (credentials, "{\"startup_hints\": \"0\", \"voice_greeting\": \"0\"}");
    ::chmod (credentials.getFullPathName().toRawUTF8(), 0600);
    test::writeBytes (support.getChildFile ("settings.json"),
                      "{\"processingMode\": \"live\", \"greeting\": false, \"voiceMuted\": false, \"hints\": false}");
    test::writeBytes (support.getChildFile ("general.json"), "{\"windowMode\": \"full\", \"hideAfterPluginSelected\": true}");
    test::writeBytes (support.getChildFile ("shortcut-settings.json"), "{\"queueModifier\": 4096}");

    // The installed plug-ins are known already (catalogued, and on the done
    // list): the scan at the page's "ready" finds nothing new to save.
    juce::StringArray known;
    juce::Array<juce::PluginDescription> catalogued;

    for (const auto* folder : { "/usr/lib/vst3", "/usr/local/lib/vst3" })
        for (const auto& installed : juce::File (folder).findChildFiles (juce::File::findDirectories, false, "*.vst3"))
        {
            known.add (installed.getFullPathName());
            juce::PluginDescription d;
            d.name = d.descriptiveName = installed.getFileNameWithoutExtension();
            d.pluginFormatName = "VST3";
            d.category = "Fx";
            d.fileOrIdentifier = installed.getFullPathName();
            d.uniqueId = d.deprecatedUid = d.name.hashCode();
            catalogued.add (d);
        }

    test::writePluginsXml (catalogued);
    test::writeBytes (support.getChildFile ("scanned-files.txt"), known.joinIntoString ("\r\n") + "\r\n");

    {
        auto app = launch();
        auto page = connectPage();
        ASSERT_NE (page, nullptr) << "the page could not reach the bridge from its own address";

        // The page's storage of the days when its address was the bridge's
        // is carried over to its own address.
        EXPECT_TRUE (hostLog.loadFileAsString().contains ("\ncarry\n"));

        // The support folder as the application sees it (on a full disk, its own file system).
        const auto inApp = [&] (const juce::File& file)
        {
            return fullDisk() ? juce::File ("/proc/" + juce::String (app->pid) + "/root" + file.getFullPathName()) : file;
        };
        act (*page, action ("ready", {}));

        int slot = 0;
        auto state = stateNow (*page, slot);
        ASSERT_TRUE (state.isObject());
        EXPECT_FALSE ((bool) state["hintsEnabled"]);
        EXPECT_FALSE ((bool) state["greetingEnabled"]);

        // Read-only, or full, from here on; what is there stays readable.
        std::map<juce::String, juce::String> before;

        // (but the record of the folders saves write to, which a save that
        // could not be made still adds its folder to, for the start-up clean-up)
        for (const auto& file : inApp (support).findChildFiles (juce::File::findFiles, false))
            if (file.getFileName() != "save-folders.txt")
                before[file.getFileName()] = test::readBytes (file);

        const auto credentialsBefore = test::readBytes (credentials);

        if (fullDisk())
        {
            juce::FileOutputStream filler (inApp (support).getChildFile ("filler"));
            ASSERT_TRUE (filler.openedOk());
            const juce::MemoryBlock block (64 * 1024, true);

            for (int i = 0; i < 1024 && filler.getStatus().wasOk(); ++i)
                if (! filler.write (block.getData(), block.getSize()))
                    break;

            filler.flush();
            ASSERT_LT (inApp (support).getBytesFreeOnVolume(), 64 * 1024) << "the disk did not fill";
        }
        else
        {
            ASSERT_TRUE (setFolderModes (support, 0555));
        }

        struct Case { juce::var action; const char* notice; const char* key; juce::var shown; };
        const Case cases[] = {
            { action ("setHints", { { "enabled", true } }), "The hints preference could not be saved.", "hintsEnabled", false },
            { action ("setGreeting", { { "enabled", true } }), "The greeting preference could not be saved.", "greetingEnabled", false },
            { action ("setProcessingMode", { { "mode", "mixing" } }), "The processing mode could not be saved.", "processingMode", "live" },
            { action ("setReplyVoice", { { "voice", "another" } }), "The reply voice could not be saved.", "replyVoice", state["replyVoice"] },
            { action ("setHideAfterPluginSelected", { { "enabled", false } }), "The window preference could not be saved.",
              "hideAfterPluginSelected", true },
            { action ("setWindowMode", { { "mode", "mini" } }), "The window mode could not be saved.", "windowMode", "full" },
            { action ("setShortcutQueueModifier", { { "modifier", 2048 } }), "The queue modifier could not be saved.",
              "pluginShortcutModifier", 4096 },
            { action ("saveUserPreset", { { "name", "Vocal" } }), "The preset Vocal could not be saved.", "presetName", "Init" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.action["action"].toString().toStdString());
            act (*page, c.action);
            juce::var seen;
            EXPECT_EQ (nextNotice (*page, seen).value_or ("(no notice)"), juce::String (c.notice));
            EXPECT_EQ (stateNow (*page, slot)[c.key], c.shown);
        }

        // A scan that finds a plug-in it cannot save in the catalog says so,
        // once the scan at "ready" is over.
        for (int i = 0; i < 300 && (bool) stateNow (*page, slot)["scanning"]; ++i)
            juce::Thread::sleep (100);

        ASSERT_FALSE ((bool) stateNow (*page, slot)["scanning"]);
        const auto plugin = test::home().getChildFile (".vst3/FixtureChatty.vst3");
        ASSERT_TRUE (juce::File (KXQ_FIXTURE_VST3_DIR).getChildFile ("FixtureChatty.vst3").copyDirectoryTo (plugin));
        act (*page, action ("scan", {}));
        juce::var seen;
        EXPECT_EQ (nextNotice (*page, seen).value_or ("(no notice)"),
                   "The plugin library could not be saved: " + juce::String (std::strerror (fullDisk() ? ENOSPC : EACCES))
                       + ". Saving is tried again at the next scan.");

        // Nothing changed on disk, the credentials file (which could be written) included.
        for (const auto& [name, text] : before)
            EXPECT_EQ (test::readBytes (inApp (support).getChildFile (name)), text) << name;

        EXPECT_EQ (test::readBytes (credentials), credentialsBefore);
        EXPECT_EQ (inApp (support).getChildFile ("Presets").findChildFiles (juce::File::findFiles, false).size(), 0);

        app->stop (SIGINT);
        EXPECT_EQ (app->exitCode (30000).value_or (-1), 0);
    }

    // The next start shows what the page was shown (the full disk went with
    // the application: its files are those of before).
    ASSERT_TRUE (setFolderModes (support, 0755));
    auto app = launch();
    auto page = connectPage();
    ASSERT_NE (page, nullptr);
    act (*page, action ("ready", {}));
    int slot = 0;
    const auto state = stateNow (*page, slot);
    EXPECT_FALSE ((bool) state["hintsEnabled"]);
    EXPECT_FALSE ((bool) state["greetingEnabled"]);
    EXPECT_EQ (state["processingMode"].toString(), "live");
    EXPECT_TRUE ((bool) state["hideAfterPluginSelected"]);
    EXPECT_EQ (state["windowMode"].toString(), "full");
    app->stop (SIGINT);
    EXPECT_EQ (app->exitCode (30000).value_or (-1), 0);
}

INSTANTIATE_TEST_SUITE_P (Where, FailedSaves, ::testing::Values ("read-only folder", "full disk"),
                          [] (const auto& row) { return juce::String (row.param).replaceCharacter (' ', '_').replaceCharacter ('-', '_').toStdString(); });
}
}
