// Starts the real application with a drive that stops answering every call
// (a look at a name, stat included, waits as long as the drive does), used in
// turn as the picture folder, as a folder of plug-ins in ~/.vst3, as the
// place every dialog of the page's imports answers with, and as the old
// folder of a picture folder change. While the drive does not answer, the
// page sends every action of the bridge's own action table (and every name
// the bridge accepts and ignores): each must be answered within about a
// second. The page is played over the real bridge; the view host is a
// stand-in that writes down the window's orders (so the test learns the
// page's address); the desktop's dialog and file manager are stand-ins on
// the application's PATH: the dialog answers with what the test chose.

#include "tests/support/Child.h"
#include "tests/support/TestFiles.h"
#include "tests/window/BridgeClient.h"
#include "window/PageActions.h"
#include "window/bridge/BridgeServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <cstdlib>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace studio
{
namespace
{
const juce::File appFile (KXQ_APP_PATH);

/** How long an action may hold the page's answer. One that misses it gets
    graceMs more and is then sent once more: held by the drive, it misses
    both times; late only because the machine is busy, it rarely does. */
constexpr int answerLimitMs = 1000, graceMs = 3000;

/** What the stand-in view host writes down: every order line of the window. */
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

/** The desktop's file dialog: answers at once with the folder or the file
    the test chose (nothing chosen: cancelled), and says when it ran. */
const char* const standInDialog = R"(#!/bin/sh
kind=file
for argument in "$@"; do
  [ "$argument" = "--directory" ] && kind=folder
done
echo "asked $kind" >> "$KXQ_TEST_DIALOG_LOG"
choice=$(cat "$KXQ_TEST_CHOICES/$kind" 2>/dev/null)
[ -n "$choice" ] && printf '%s\n' "$choice"
echo "answered $kind" >> "$KXQ_TEST_DIALOG_LOG"
[ -n "$choice" ]
)";

/** The desktop's opener: writes down what it was asked to open. */
const char* const standInOpener = R"(#!/bin/sh
echo "$*" >> "$KXQ_TEST_OPENED_LOG"
)";

/** The question whose answer shows the window is free: a shortcut for a
    plug-in that is not installed, answered with this notice alone. */
const juce::String probeNotice { "Choose an installed plugin for this shortcut." };

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();

    for (auto& [key, value] : members)
        o->setProperty (key, value);

    return juce::var (o);
}

juce::var list (std::initializer_list<juce::var> items)
{
    return juce::var (juce::Array<juce::var> (items));
}

/** Where the drive that stops answering stands. */
enum class Role { pictureFolder, pluginFolder, importSource, oldPictureFolder };

struct RoleCase
{
    Role role;
    const char* label;   // the test's name
    const char* name;
};

void PrintTo (const RoleCase& row, std::ostream* os)
{
    *os << row.name;
}

class StalledDrive : public ::testing::TestWithParam<RoleCase>
{
protected:
    std::unique_ptr<test::Child> server;
    std::string displayName;
    juce::File runtime, program, hostLog, tools, choices, dialogLog, openedLog;
    juce::File share, marker;
    juce::String stalledId, installedId;

    void SetUp() override
    {
        if (! juce::File ("/usr/bin/Xvfb").existsAsFile() || ! juce::File ("/usr/bin/python3").existsAsFile())
            GTEST_SKIP() << "needs Xvfb and python3";

        if (! juce::File ("/dev/fuse").exists() || ! juce::File ("/usr/lib/python3/dist-packages/fusepy.py").existsAsFile()
            || ! juce::File ("/usr/bin/fusermount3").existsAsFile())
            GTEST_SKIP() << "needs FUSE, fusermount3 and python3-fusepy";

        displayName = test::startXvfb (server, { "-screen", "0", "1600x1000x24", "-nolisten", "tcp" },
                                       test::Child::Options().killedAtEnd());
        ASSERT_FALSE (displayName.empty());

        // A runtime folder of each case's own: what a case's application
        // started there (a session's buses) is not the next one's.
        runtime = test::home().getChildFile (juce::String ("run-") + GetParam().label);
        runtime.createDirectory();
        ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);

        // A copy of the bundle whose view host is the stand-in; the rest of
        // its resources are the real ones.
        const auto bundle = test::home().getChildFile ("Bundle/Contents");
        bundle.getParentDirectory().deleteRecursively();   // an earlier case's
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
            if (entry.getFileName() != "KXQStudioWebView")
            {
                ASSERT_TRUE (entry.createSymbolicLink (ours.getChildFile (entry.getFileName()), true));
            }

        hostLog = test::home().getChildFile ("host.log");
        tools = test::home().getChildFile ("tools");
        choices = test::home().getChildFile ("choices");
        dialogLog = test::home().getChildFile ("dialog.log");
        openedLog = test::home().getChildFile ("opened.log");
        choices.createDirectory();

        for (auto [file, text] : { std::pair { ours.getChildFile ("KXQStudioWebView"), standInHost },
                                   std::pair { tools.getChildFile ("zenity"), standInDialog },
                                   std::pair { tools.getChildFile ("xdg-open"), standInOpener } })
        {
            test::writeBytes (file, text);
            ::chmod (file.getFullPathName().toRawUTF8(), 0755);
        }

        share = test::home().getChildFile (GetParam().role == Role::pluginFolder ? ".vst3/share" : "share");
        marker = test::home().getChildFile ("stalled");
    }

    void TearDown() override
    {
        server.reset();
    }

    /** The plug-ins the application knows at start: every one installed (on
        the done list, so the scan at the page's "ready" has nothing new to
        look at) and one inside ~/.vst3/share. */
    void writeCatalog()
    {
        juce::StringArray known;
        juce::Array<juce::PluginDescription> catalogued;

        const auto describe = [&] (const juce::File& bundle)
        {
            juce::PluginDescription d;
            d.name = d.descriptiveName = bundle.getFileNameWithoutExtension();
            d.pluginFormatName = "VST3";
            d.category = "Fx";
            d.fileOrIdentifier = bundle.getFullPathName();
            d.uniqueId = d.deprecatedUid = d.name.hashCode();
            known.add (bundle.getFullPathName());
            catalogued.add (d);
            return d.createIdentifierString();
        };

        for (const auto* folder : { "/usr/lib/vst3", "/usr/local/lib/vst3" })
            for (const auto& installed : juce::File (folder).findChildFiles (juce::File::findDirectories, false, "*.vst3"))
                installedId = describe (installed);

        stalledId = describe (test::home().getChildFile (".vst3/share/Stalled.vst3"));

        const auto support = test::supportFolder();
        support.createDirectory();
        test::writePluginsXml (catalogued);
        test::writeBytes (support.getChildFile ("scanned-files.txt"), known.joinIntoString ("\r\n") + "\r\n");

        // Two saved chains of the plug-in on the drive (one to rename and
        // delete, one to load).
        for (auto* id : { "sweep-chain", "sweep-other" })
        {
            const auto recipe = object ({ { "schema", 1 }, { "id", id }, { "name", "Sweep" }, { "type", "Chain recipe" },
                                          { "daw", "Any supported DAW" },
                                          { "plugins", list ({ object ({ { "id", stalledId }, { "name", "Stalled" }, { "format", "VST3" } }) }) },
                                          { "updated", "2026-01-01T00:00:00.000Z" } });
            test::writeBytes (support.getChildFile ("BrowserPresets").getChildFile (juce::String (id) + ".json"),
                              juce::JSON::toString (recipe));
        }
    }

    std::unique_ptr<test::Child> launch()
    {
        for (const auto& log : { hostLog, dialogLog, openedLog })
            log.deleteFile();

        const juce::String path (std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "/usr/bin:/bin");

        return std::make_unique<test::Child> (
            std::vector<std::string> { program.getFullPathName().toStdString() },
            test::Child::Options().with ({ { "DISPLAY", displayName },
                                           { "XDG_RUNTIME_DIR", runtime.getFullPathName().toStdString() },
                                           { "PATH", (tools.getFullPathName() + ":" + path).toStdString() },
                                           { "KXQ_TEST_HOST_LOG", hostLog.getFullPathName().toStdString() },
                                           { "KXQ_TEST_CHOICES", choices.getFullPathName().toStdString() },
                                           { "KXQ_TEST_DIALOG_LOG", dialogLog.getFullPathName().toStdString() },
                                           { "KXQ_TEST_OPENED_LOG", openedLog.getFullPathName().toStdString() } })
                                  .killedAtEnd());
    }


    /** The page, as the window's orders to its view host name it: connected over the bridge. */
    std::unique_ptr<test::SocketClient> connectPage()
    {
        juce::String address;
        const bool named = test::eventually ([&]
        {
            for (const auto& line : juce::StringArray::fromLines (hostLog.loadFileAsString()))
                if (line.startsWith ("navigate "))
                    address = line.fromFirstOccurrenceOf ("navigate ", false, false);

            return address.isNotEmpty();
        }, 60000, 50);

        if (! named)
            return nullptr;

        // kxq-studio://studio/<token>/?build=N&bridge=<port>
        const auto token = address.fromFirstOccurrenceOf ("://studio/", false, false).upToFirstOccurrenceOf ("/", false, false);
        const auto port = address.fromLastOccurrenceOf ("bridge=", false, false).getIntValue();
        auto page = std::make_unique<test::SocketClient> (port, "/" + token.toStdString() + "/socket", BridgeServer::pageOrigin);
        return page->open ? std::move (page) : nullptr;
    }

    static void send (test::SocketClient& page, const juce::var& action)
    {
        auto* message = new juce::DynamicObject();
        message->setProperty ("type", "event");
        message->setProperty ("event", "studioAction");
        message->setProperty ("payload", juce::JSON::toString (action, true));
        page.send (juce::JSON::toString (juce::var (message), true).toStdString());
    }

    /** The notices and the last state the page was told, as they come. */
    juce::StringArray told;
    juce::var lastState;

    /** Reads what the page is told until the probe's answer; false when it
        did not come within limitMs. */
    bool probeAnswered (test::SocketClient& page, int limitMs)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + limitMs;

        for (;;)
        {
            const auto left = (int) (end - juce::Time::getMillisecondCounterHiRes());

            if (left <= 0)
                return false;

            const auto text = page.receive (left);

            if (! text.has_value())
                return false;

            const auto message = juce::JSON::parse (juce::String::fromUTF8 (text->data(), (int) text->size()));

            if (message["event"].toString() == "studioState")
                lastState = message["payload"];

            if (message["event"].toString() != "studioNotice")
                continue;

            if (message["payload"].toString() == probeNotice)
                return true;

            told.add (message["payload"].toString());
        }
    }

    /** Sends the action, then the probe: the time until the probe was
        answered, or nothing within limitMs. */
    std::optional<double> answerTime (test::SocketClient& page, const juce::var& action, int limitMs)
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();

        if (action.isObject())
            send (page, action);

        send (page, object ({ { "action", "setKeyBinding" }, { "id", "not-installed" }, { "code", "KeyP" }, { "modifiers", 512 } }));

        if (! probeAnswered (page, limitMs))
            return std::nullopt;

        return juce::Time::getMillisecondCounterHiRes() - started;
    }

    /** How many times the dialog stand-in was asked, or answered. */
    int dialogLines (const char* word) const
    {
        int count = 0;

        for (const auto& line : juce::StringArray::fromLines (dialogLog.loadFileAsString()))
            count += line.startsWith (word) ? 1 : 0;

        return count;
    }

    /** What the page sends beyond the action's name: an action on the drive's
        plug-in, its pictures and its chains wherever it takes one. An action
        with several rows is sent once per row. */
    std::map<juce::String, std::vector<juce::var>> payloads() const
    {
        const auto picture = juce::String ("faces/e16801510db89efd.png?v=1");
        return {
            { "performanceSnapshot", { object ({ { "data", object ({ { "frames", 1 } }) } }) } },
            { "preparePictures", { object ({ { "sources", list ({ picture }) } }) } },
            { "moveWindow", { object ({ { "dx", 5 }, { "dy", 5 } }) } },
            { "saveRackPromo", { object ({ { "record", object ({ { "lastImpressionAt", 1 }, { "dueAt", 2 } }) } }) } },
            { "recaptureFace", { object ({ { "id", stalledId } }) } },
            { "recaptureFaces", { object ({ { "ids", list ({ stalledId, installedId }) } }) } },
            { "loadInDaw", { object ({ { "id", stalledId } }) } },
            { "loadChainSelection", { object ({ { "chainKey", "k" }, { "keys", list ({ "0" }) } }) } },
            { "loadShortcutBatch", { object ({ { "ids", list ({ stalledId }) } }) } },
            { "setShortcutQueueModifier", { object ({ { "modifier", 512 } }) } },
            { "setKeyBinding", { object ({ { "id", stalledId }, { "code", "KeyP" }, { "modifiers", 512 } }),
                                 object ({ { "id", stalledId }, { "remove", true } }) } },
            { "setHideAfterPluginSelected", { object ({ { "enabled", false } }) } },
            { "setShowAllDesktops", { object ({ { "enabled", true } }) } },
            { "setOpenAtLogin", { object ({ { "enabled", true } }), object ({ { "enabled", false } }) } },
            { "setWindowMode", { object ({ { "mode", "mini" } }), object ({ { "mode", "full" } }) } },
            { "setInputShape", { object ({ { "width", 400 }, { "height", 400 },
                                           { "shapes", list ({ object ({ { "x", 0 }, { "y", 0 }, { "width", 100 }, { "height", 100 } }) }) } }) } },
            { "saveBrowserPreset", { object ({ { "name", "Bus" }, { "ids", list ({ stalledId }) } }) } },
            { "renameBrowserPreset", { object ({ { "id", "sweep-chain" }, { "name", "Renamed" } }) } },
            { "deleteBrowserPreset", { object ({ { "id", "sweep-chain" } }) } },
            { "loadBrowserPreset", { object ({ { "id", "sweep-other" } }) } },
            { "importBrowserPreset", { object ({ { "pluginId", stalledId }, { "name", "Imported" } }) } },
            { "selectSlot", { object ({ { "index", 1 } }) } },
            { "loadPlugin", { object ({ { "index", 0 }, { "id", stalledId } }) } },
            { "captureFaces", { object ({ { "ids", list ({ stalledId }) } }) } },
            { "saveUserPreset", { object ({ { "name", "Sweep" } }) } },
            { "faceCovered", { object ({ { "covered", true } }) } },
            { "resize", { object ({ { "scale", 0.8 } }) } },
            { "setEditorOpen", { object ({ { "open", false } }) } },
            { "openLocation", { object ({ { "kind", "application" } }), object ({ { "kind", "screenshots" } }),
                                object ({ { "kind", "presets" } }), object ({ { "kind", "model" } }),
                                object ({ { "kind", "library" } }) } },
        };
    }
};

TEST_P (StalledDrive, EveryPageActionIsAnswered)
{
    const auto role = GetParam().role;
    const auto support = test::supportFolder();
    support.getParentDirectory().deleteRecursively();   // what an earlier case left
    writeCatalog();

    // The drive: a folder of pictures (with the picture of the drive's
    // plug-in), the plug-in's bundle, a preset to import and an empty folder.
    share.createDirectory();
    struct stat before {};
    ::stat (share.getFullPathName().toRawUTF8(), &before);
    test::Child fuse ({ "/usr/bin/python3", KXQ_STALLING_FOLDER, "--everything", share.getFullPathName().toStdString(),
                        marker.getFullPathName().toStdString(), "pictures/e16801510db89efd.png", "Stalled.vst3/",
                        "preset.fst", "empty/" });

    if (! test::eventually ([&] { struct stat now {}; return ::stat (share.getFullPathName().toRawUTF8(), &now) == 0 && now.st_dev != before.st_dev; }, 10000))
        GTEST_SKIP() << "FUSE could not mount here";

    // However the test ends: the drive answers again, and goes.
    struct Unmount
    {
        juce::File at, marker;

        ~Unmount()
        {
            marker.deleteFile();
            const auto path = at.getFullPathName().toStdString();

            if (std::system (("/usr/bin/fusermount3 -u '" + path + "' 2>/dev/null").c_str()) != 0)
                std::system (("/usr/bin/fusermount3 -uz '" + path + "' 2>/dev/null").c_str());
        }
    } unmount { share, marker };

    const auto localPreset = test::home().getChildFile ("Presets/Lead.fst");
    const auto localFolder = test::home().getChildFile ("Pictures");
    test::writeBytes (localPreset, "FL preset");
    const auto pictures = role == Role::pictureFolder || role == Role::oldPictureFolder ? share.getChildFile ("pictures")
                                                                                        : test::home().getChildFile ("Local pictures");
    test::writeBytes (support.getChildFile ("storage.json"), juce::JSON::toString (object ({ { "screenshots", pictures.getFullPathName() } })));

    // What the dialogs answer: nothing (the user closed them), the drive's
    // preset and folder, or a preset and a folder of the user's own.
    juce::String fileChoice, folderChoice;

    if (role == Role::importSource)
    {
        fileChoice = share.getChildFile ("preset.fst").getFullPathName();
        folderChoice = share.getChildFile ("empty").getFullPathName();
    }
    else if (role == Role::oldPictureFolder)
    {
        fileChoice = localPreset.getFullPathName();
        folderChoice = localFolder.getFullPathName();
    }

    test::writeBytes (choices.getChildFile ("file"), fileChoice);
    test::writeBytes (choices.getChildFile ("folder"), folderChoice);

    auto app = launch();
    auto page = connectPage();
    const auto ended = page == nullptr ? app->exitCode (0) : std::nullopt;
    ASSERT_NE (page, nullptr) << "the page could not reach the bridge (the application "
                              << (ended.has_value() ? "ended with " + juce::String (*ended) : juce::String ("runs"))
                              << "); the window's orders to its view host:\n" << hostLog.loadFileAsString();

    // The page starts while the drive answers; its first scan ends.
    send (*page, object ({ { "action", "ready" } }));
    ASSERT_TRUE (answerTime (*page, {}, 30000).has_value()) << "the window never answered";

    for (int i = 0; i < 300 && (lastState.isVoid() || (bool) lastState["scanning"]); ++i)
        answerTime (*page, object ({ { "action", "selectSlot" }, { "index", i % 14 } }), 10000);

    ASSERT_FALSE ((bool) lastState["scanning"]) << "the first scan did not end";

    // From here on the drive does not answer, until the end or an action
    // that was not answered in time (each such is written down; the drive
    // then answers until the window has caught up, and stops again).
    test::writeBytes (marker, "x");
    juce::StringArray unanswered;
    double slowest = 0;
    juce::String slowestAction;

    const auto catchUp = [&] (const juce::String& what)
    {
        marker.deleteFile();
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const bool answered = probeAnswered (*page, 60000);
        unanswered.add (what + (answered ? " (answered " + juce::String (juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - started))
                                               + " ms after the drive answered again)"
                                         : " (and not within 60 s of the drive answering again)"));
        test::writeBytes (marker, "x");
        return answered;
    };

    // Nothing asked: the window's own timers must not wait for the drive either.
    juce::Thread::sleep (500);

    if (! answerTime (*page, {}, answerLimitMs).has_value()
        && ! (probeAnswered (*page, graceMs) && answerTime (*page, {}, answerLimitMs).has_value()))
    {
        ASSERT_TRUE (catchUp ("nothing asked"));
        ADD_FAILURE() << GetParam().name << ": with nothing asked, the window did not answer within "
                      << answerLimitMs << " ms while the drive did not answer; the actions were not sent";
        app->stop (SIGKILL);
        return;
    }

    // Every name of the bridge's own table, each row of payload it has here
    // (else the name alone), then every name the bridge accepts and ignores.
    auto sent = payloads();

    for (const auto& [name, rows] : sent)
        EXPECT_TRUE (pageActionNames().contains (name)) << name << " is not an action of the bridge any more";

    std::vector<juce::var> actions;

    for (const auto& name : pageActionNames())
    {
        auto rows = sent.count (name) != 0 ? sent[name] : std::vector<juce::var> { object ({}) };

        for (auto& row : rows)
        {
            row.getDynamicObject()->setProperty ("action", name);
            actions.push_back (row);
        }
    }

    for (const auto& name : assistantActionNames())
        actions.push_back (object ({ { "action", name } }));

    ASSERT_GE (actions.size(), (size_t) (pageActionNames().size() + assistantActionNames().size()));

    int dialogsChecked = 0;

    for (const auto& action : actions)
    {
        const auto text = juce::JSON::toString (action, true);
        auto time = answerTime (*page, action, answerLimitMs);

        // Late, on a busy machine, or held by the drive: a moment more (the
        // drive still not answering), and once more in time, or written down.
        if (! time.has_value() && probeAnswered (*page, graceMs))
            time = answerTime (*page, action, answerLimitMs);

        if (! time.has_value())
        {
            ASSERT_TRUE (catchUp (text)) << "the window no longer answers";
            dialogsChecked = dialogLines ("asked");
            continue;
        }

        if (*time > slowest)
        {
            slowest = *time;
            slowestAction = text;
        }

        // An action that opened a dialog: the dialog's answer must not hold
        // the window either (the framework looks for that answer every
        // 100 ms). The stand-in starts a moment later; one that starts later
        // still is seen after the next action.
        if (! test::eventually ([&] { return dialogLines ("asked") > dialogsChecked; }, 50, 10))
            continue;

        const auto asked = dialogLines ("asked");
        ASSERT_TRUE (test::eventually ([&] { return dialogLines ("answered") >= asked; }, 5000, 10)) << text << ": the dialog never ended";
        dialogsChecked = asked;
        juce::Thread::sleep (300);

        if (! answerTime (*page, {}, answerLimitMs).has_value()
            && ! (probeAnswered (*page, graceMs) && answerTime (*page, {}, answerLimitMs).has_value()))
        {
            ASSERT_TRUE (catchUp (text + " once its dialog answered")) << "the window no longer answers";
        }
    }

    EXPECT_TRUE (unanswered.isEmpty()) << GetParam().name << ": not answered within " << answerLimitMs
                                       << " ms while the drive did not answer:\n  " << unanswered.joinIntoString ("\n  ");
    std::cout << GetParam().name << ": " << actions.size() << " actions, slowest answered in "
              << juce::roundToInt (slowest) << " ms (" << slowestAction << ")" << std::endl;

    // The drive answers again: the window still answers and quits as asked.
    marker.deleteFile();
    EXPECT_TRUE (answerTime (*page, {}, 30000).has_value());
    page.reset();
    app->stop (SIGINT);
    EXPECT_EQ (app->exitCode (30000).value_or (-1), 0);
}

INSTANTIATE_TEST_SUITE_P (Where, StalledDrive,
                          ::testing::Values (RoleCase { Role::pictureFolder, "PictureFolder", "the picture folder" },
                                             RoleCase { Role::pluginFolder, "PluginFolder", "a folder of plug-ins in ~/.vst3" },
                                             RoleCase { Role::importSource, "ImportSource", "what the import dialogs answer" },
                                             RoleCase { Role::oldPictureFolder, "OldPictureFolder",
                                                        "the old folder of a picture folder change" }),
                          [] (const auto& row) { return std::string (row.param.label); });
}
}
