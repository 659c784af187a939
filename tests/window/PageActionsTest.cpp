// The page's actions on a studio window over a real engine and a DAW
// connection that finds no DAW, with the page played by a socket client on
// the real bridge, and the desktop's dialogs and file manager recorded.

#include "app/WindowFunctions.h"
#include "library/TextFiles.h"
#include "library/StoragePaths.h"
#include "platform/testing/FakeServices.h"
#include "tests/window/WindowFixtures.h"
#include "window/PageActions.h"
#include "tests/support/Child.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/StallingDrive.h"
#include "tests/support/TestFiles.h"

#include <chrono>
#include <sys/mount.h>
#include <sys/stat.h>

namespace studio::test
{
namespace
{
// Ends a batch in events(). It travels as an ordinary studioNotice, so the text must differ from
// each notice the editor can send, or a batch would be cut short at the real one.
const juce::String sentinel { "-- end of the actions --" };

// Takes literals and juce::String values in the same braces, which the expected lists need when
// they mix fixed sentences with a path or an answer found at run time.
juce::StringArray strings (std::initializer_list<juce::String> list)
{
    juce::StringArray result;

    for (auto& item : list)
        result.add (item);

    return result;
}

// Gives each test its own engine, window and socket page. Actions go straight into the editor
// through act(), while what the page is told comes back over the socket through events() and
// notices(), so a test sees both ends: the state push and the messages sent.
class PageActions : public ::testing::Test
{
protected:
    // One file dialog the editor asked for. Nothing opens: the test plays the user by calling done
    // with a file, or with an empty File for a cancelled dialog. done stays callable, so one
    // recorded dialog can be answered several times.
    struct Chooser
    {
        juce::String title, patterns;
        juce::File initial;
        int flags = 0;
        std::function<void (const juce::File&)> done;
    };

    void SetUp() override
    {
        // JUCE takes the process for a standalone application as soon as this pointer is set. The
        // function itself returns null, so there is still no application object to ask for.
        juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
        WebBrowserComponent::setHeadlessForTesting (true);

        auto synth = pluginAt ("ZamSynth", "/usr/lib/vst3/ZamSynth.vst3");
        synth.isInstrument = true;
        // Written before the engine is made, because the engine's catalog is expected to hold both
        // entries as soon as it is constructed.
        writePluginsXml ({ pluginAt ("ZamComp", "/usr/lib/vst3/ZamComp.vst3"), synth });

        engine = std::make_unique<StudioProcessor>();
        // Stops here if the stored plug-ins were not read: compId() takes the first entry of this
        // snapshot without checking that there is one.
        ASSERT_EQ (engine->catalog.snapshot().size(), 2u);

        DawServices services;
        services.workspace = std::make_shared<platform::FakeWorkspace>();
        services.permissions = std::make_shared<platform::FakePermissions>();
        services.clock = std::make_shared<platform::FakeClock>();
        services.scripts = juce::File (KXQ_TEST_SCRIPTS);

        window = std::make_unique<juce::DocumentWindow> ("KXQ Studio", juce::Colour (0xff0b0b0c), 0, true);
        // The window takes ownership of the editor in the next line, so this pointer is only
        // borrowed and dangles once the window is gone. The editor also gets the engine by
        // reference, which therefore has to outlive it.
        editor = new StudioEditor (*engine, services);
        window->setContentOwned (editor, true);
        window->setVisible (true);
        ASSERT_NE (editor->browser, nullptr);

        // The desktop hooks write to one list, with a word in front for the kind of call, so a
        // test can compare kind, target and order in a single check.
        editor->desktop.openFolder = [this] (const juce::File& f) { opened.add ("folder " + f.getFullPathName()); };
        editor->desktop.reveal = [this] (const juce::File& f) { opened.add ("reveal " + f.getFullPathName()); };
        editor->desktop.openUrl = [this] (const juce::URL& u) { opened.add ("url " + u.toString (false)); };
        // The chooser pointer passed in is left unset, and the callback is kept in the record
        // instead of being run, so an action returns while its dialog still counts as open.
        editor->desktop.launchChooser = [this] (std::unique_ptr<juce::FileChooser>&, const juce::String& title,
                                                const juce::File& initial, const juce::String& patterns, int flags,
                                                std::function<void (const juce::File&)> done)
        {
            choosers.push_back ({ title, patterns, initial, flags, std::move (done) });
        };

        // The port and token are cut from the text after the last colon. A root ending in
        // "host:4000/abc/" leaves "4000/abc/": getIntValue stops at the slash and gives 4000, and
        // the part between the first two slashes gives "abc". The socket is then opened at
        // "/abc/socket".
        const auto root = editor->browser->getResourceProviderRoot();
        const auto port = root.fromLastOccurrenceOf (":", false, false).getIntValue();
        const auto token = root.fromLastOccurrenceOf (":", false, false).fromFirstOccurrenceOf ("/", false, false)
                               .upToFirstOccurrenceOf ("/", false, false);
        page = std::make_unique<SocketClient> (port, "/" + token.toStdString() + "/socket");
        ASSERT_TRUE (page->open);
        // An open socket on the client's side is not enough: the browser has to count the page as
        // connected, and that is waited for while messages run. events() depends on it, since its
        // marker travels over this connection.
        ASSERT_TRUE (runMessagesUntil ([&] { return editor->browser->isPageConnected(); }));
    }

    // The order matters. The page leaves first, then the window deletes the editor, and the engine
    // goes last because the editor holds a reference to it.
    void TearDown() override
    {
        page.reset();
        window.reset();
        engine.reset();
    }

    /** Runs an action and tells whether it ended in a state push. The page
        has not said "ready", so a push attempt only clears the last state text. */
    bool act (const juce::var& payload)
    {
        // A value that a push replaces. If it is still there after receive(), the action returned
        // without pushing, which is what a false result means in these tests.
        editor->lastState = "unchanged";
        editor->receive (payload);
        return editor->lastState.toString() != "unchanged";
    }

    // The payload goes in as JSON text, so receive() has to parse it itself. Pass the result of
    // juce::JSON::parse to hand over a ready object instead.
    bool act (const juce::String& json) { return act (juce::var (json)); }
    // Needed beside the other two overloads: a plain literal converts equally well to juce::var
    // and to juce::String, so without this one the call would be ambiguous.
    bool act (const char* json) { return act (juce::var (json)); }

    /** The events the page got since the last call, up to a marker sent now. */
    std::vector<juce::var> events()
    {
        // Sent as the same event over the same connection as the notices, so what was emitted
        // earlier arrives before it. Reading up to the marker also proves that nothing was sent,
        // which a plain timeout could not.
        editor->emit ("studioNotice", sentinel);
        std::vector<juce::var> got;

        for (int i = 0; i < 400; ++i)
        {
            // Runs at most one waiting message and returns at once if there is none. Without it,
            // work that the message thread still has to do would stand still while this same
            // thread waits on the socket.
            juce::dispatchNextMessageOnSystemQueue (true);

            if (auto text = page->receive (25))
            {
                const auto message = juce::JSON::parse (juce::String::fromUTF8 (text->data(), (int) text->size()));

                // The marker itself is left out of the result, so an empty vector means the page
                // was told nothing since the last call.
                if (message["payload"].toString() == sentinel)
                    return got;

                got.push_back (message);
            }
        }

        // Does not abort the test: the caller still gets what had arrived, and its own checks go
        // on to show how far things came.
        ADD_FAILURE() << "the marker never reached the page";
        return got;
    }

    /** The notices the page got since the last call. */
    juce::StringArray notices()
    {
        // Drains the connection through events() and drops what is not a notice. A test that also
        // wants other events has to call events() instead, because they cannot be read a second
        // time.
        juce::StringArray texts;

        for (auto& message : events())
            if (message["event"].toString() == "studioNotice")
                texts.add (message["payload"].toString());

        return texts;
    }

    // Reads the file anew on each call, so it shows what was really stored, as opposed to
    // editor->windowMode, which is what the window uses now. A missing or unreadable file gives an
    // empty string.
    static juce::String generalMode()
    {
        return juce::JSON::parse (supportFolder().getChildFile ("general.json").loadFileAsString())["windowMode"].toString();
    }

    // Relies on ZamComp being the first of the two catalog entries. The tests use this id where an
    // installed effect is needed, and ZamSynth, marked as an instrument, would not do there.
    juce::String compId() const { return engine->catalog.snapshot()[0].id; }

    // Declared before the window so that it is also destroyed after it, the same order TearDown
    // keeps.
    std::unique_ptr<StudioProcessor> engine;
    std::unique_ptr<juce::DocumentWindow> window;
    StudioEditor* editor = nullptr;
    std::unique_ptr<SocketClient> page;
    std::vector<Chooser> choosers;
    juce::StringArray opened;
};
}

//==============================================================================
TEST_F (PageActions, GatedNamesAndPayloadsThatAreNotObjectsDoNothing)
{
    const char* gated[] { "microphone", "voiceSearch", "assistant", "textCommand", "beginTyping", "closeVoice",
                          "chatHistory", "setAssistant", "setupLocalAI", "cancelLocalAI", "testAssistant",
                          "setAudioDevice", "setVoiceMuted", "setAutoVoiceSearch" };

    for (auto* name : gated)
    {
        EXPECT_TRUE (isAssistantAction (name)) << name;
        // The payload carries values as well as the name, so an action that slipped through would
        // have something to apply. The voiceMuted check after the loop looks for the trace of
        // "muted": true.
        EXPECT_FALSE (act (R"({"action": ")" + juce::String (name) + R"(", "muted": true, "enabled": true})")) << name;
    }

    EXPECT_FALSE (engine->voiceMuted);
    // A null name is a legal question with the answer no, and the names are compared with their
    // case.
    EXPECT_FALSE (isAssistantAction (nullptr));
    EXPECT_FALSE (isAssistantAction ("Microphone"));
    EXPECT_FALSE (isAssistantAction ("scan"));

    // An array as text, a number as text, text that is no JSON, a bare number, a parsed array and
    // an empty value. Two of them hold a scan action inside a list, and the isScanning check below
    // shows that a list is not unpacked and run.
    for (auto& payload : { juce::var ("[{\"action\": \"scan\"}]"), juce::var ("42"), juce::var ("not json"), juce::var (42),
                           juce::JSON::parse ("[{\"action\": \"scan\"}]"), juce::var() })
        EXPECT_FALSE (act (payload)) << juce::JSON::toString (payload, true);

    EXPECT_TRUE (events().empty());
    EXPECT_FALSE (engine->catalog.isScanning());
}

TEST_F (PageActions, AnUnknownActionOnlyPushesTheState)
{
    EXPECT_TRUE (act (R"({"action": "teleport"})"));
    EXPECT_TRUE (act (juce::JSON::parse (R"({"action": "teleport"})"))); // an object as well as its text
    // An object without an action is treated like one with an unknown action: it pushes the state
    // and does nothing else.
    EXPECT_TRUE (act (R"({})"));
    EXPECT_TRUE (events().empty());
    EXPECT_TRUE (choosers.empty());
    EXPECT_TRUE (opened.isEmpty());
}

TEST_F (PageActions, WindowModeRule)
{
    // An unknown mode is not stored as it came: both the file and the editor end at "full".
    EXPECT_TRUE (act (R"({"action": "setWindowMode", "mode": "sideways"})"));
    EXPECT_EQ (generalMode(), "full");
    EXPECT_EQ (editor->windowMode, "full");

    EXPECT_TRUE (act (R"({"action": "setWindowMode", "mode": "wheel", "focusSearch": false})"));
    EXPECT_EQ (generalMode(), "wheel");
    // The width shows that the mode reached the real window as well as the setting.
    EXPECT_EQ (window->getWidth(), 650);

    // a temporary mini view from the wheel is not saved and returns to the wheel
    EXPECT_TRUE (act (R"({"action": "setWindowMode", "mode": "mini", "temporary": true})"));
    EXPECT_EQ (generalMode(), "wheel");
    EXPECT_EQ (editor->windowMode, "mini");
    // This flag is what remembers the way back. The next beginOpening() then shows the wheel
    // again, in line with the stored mode, which has stayed "wheel" throughout.
    EXPECT_TRUE (editor->returnToWheel);
    editor->beginOpening();
    EXPECT_EQ (editor->windowMode, "wheel");

    // a mode that cannot be saved does not change
    const auto general = supportFolder().getChildFile ("general.json");
    general.deleteFile();
    // With a folder where general.json belongs, writes of it fail until the folder is deleted
    // further down. The two preferences below fail the same way, so they share this file with the
    // window mode.
    blockWithFolder (general);
    EXPECT_TRUE (act (R"({"action": "setWindowMode", "mode": "full"})"));
    EXPECT_EQ (editor->windowMode, "wheel");
    EXPECT_EQ (notices(), juce::StringArray ("The window mode could not be saved."));

    // A failed save still pushes the state, but the old value is kept in memory: memory and disk
    // may not drift apart. Each preference has its own sentence for the failure.
    EXPECT_TRUE (act (R"({"action": "setHideAfterPluginSelected", "enabled": false})"));
    EXPECT_TRUE (editor->hideAfterPluginSelected);
    EXPECT_TRUE (act (R"({"action": "setShowAllDesktops", "enabled": true})"));
    EXPECT_FALSE (editor->showAllDesktops);
    EXPECT_EQ (notices(), juce::StringArray ("The window preference could not be saved.", "The desktop preference could not be saved."));

    // With the obstacle gone the same request succeeds, and a success brings no notice.
    general.deleteRecursively();
    EXPECT_TRUE (act (R"({"action": "setHideAfterPluginSelected", "enabled": false})"));
    EXPECT_FALSE (editor->hideAfterPluginSelected);
    EXPECT_TRUE (notices().isEmpty());
}

TEST_F (PageActions, PicturesToPrepareKeepTheFirst160DistinctSources)
{
    juce::Array<juce::var> sources;

    // An odd i repeats the number before it: 0, 0, 2, 2 and so on up to 198, 198. That makes 200
    // entries with 100 distinct names.
    for (int i = 0; i < 200; ++i)
        sources.add ("faces/" + juce::String (i % 2 == 0 ? i : i - 1) + ".png"); // every source twice in a row

    auto list = pictureSources (sources);
    EXPECT_EQ (list.size(), 100);

    // Adds 200 more distinct names, so that the limit of 160 falls inside this second group.
    for (int i = 0; i < 200; ++i)
        sources.add ("faces/x" + juce::String (i) + ".png");

    // After the two insertions the distinct order is the empty source, FACES/0.png, the 100 even
    // names at positions 2 to 101, then x0 at 102. Position 159 is therefore x57. The empty source
    // counts like any other, and a different case makes a different source.
    sources.insert (0, "");
    sources.insert (1, "FACES/0.png");
    list = pictureSources (sources);
    ASSERT_EQ (list.size(), 160);
    EXPECT_EQ (list[0], "");
    EXPECT_EQ (list[1], "FACES/0.png");
    EXPECT_EQ (list[2], "faces/0.png");
    EXPECT_EQ (list[159], "faces/x57.png");
    // A single source that is not in a list gives nothing; it is not taken as a list of one.
    EXPECT_TRUE (pictureSources ("faces/0.png").isEmpty());

    // Neither of these two actions pushes the state, even when it is well formed.
    EXPECT_FALSE (act (juce::JSON::parse (R"({"action": "preparePictures", "sources": ["faces/1.png"]})")));
    EXPECT_FALSE (act (R"({"action": "performanceSnapshot", "data": {}})"));
}

TEST_F (PageActions, PresetImportAsksForAFileOnlyForAnInstalledPlugin)
{
    // An id that is not in the catalog ends the action before a dialog, without a notice or a
    // push.
    EXPECT_FALSE (act (R"({"action": "importBrowserPreset", "pluginId": "nope", "name": "Lead"})"));
    EXPECT_TRUE (choosers.empty());
    EXPECT_TRUE (events().empty());

    EXPECT_TRUE (act (R"({"action": "importBrowserPreset", "pluginId": ")" + compId() + R"(", "name": "Lead"})"));
    ASSERT_EQ (choosers.size(), 1u);
    EXPECT_EQ (choosers[0].title, "Import an FL plugin preset");
    EXPECT_EQ (choosers[0].patterns, "*.fst");
    EXPECT_EQ (choosers[0].initial, juce::File());
    EXPECT_NE (choosers[0].flags & juce::FileBrowserComponent::canSelectFiles, 0);

    choosers[0].done ({}); // cancelled
    EXPECT_TRUE (events().empty());

    // The chosen file is read beside the window: its answer comes later.
    const auto fst = home().getChildFile ("Lead Vox.fst");
    // This file does not exist, so its import fails, while the next call with a real file
    // succeeds. The two are independent of each other although they came from the same dialog.
    choosers[0].done (home().getChildFile ("missing.fst"));
    writeBytes (fst, "preset bytes");
    choosers[0].done (fst);
    juce::StringArray told;
    // notices() empties the connection each time, so the answers are gathered in told across the
    // rounds. Testing only the latest batch would miss one if the two arrived apart.
    ASSERT_TRUE (runMessagesUntil ([&] { told.addArray (notices()); return told.size() >= 2; }, 20000));
    // The two files are read beside the window and may finish in either order, so the notices are
    // sorted before they are compared.
    told.sort (false);
    EXPECT_EQ (told, juce::StringArray ("FL plugin preset imported with its saved settings.", "That preset could not be imported."));
    ASSERT_EQ (editor->presets.list().size(), 1);
    // The name comes from the action, not from the file, which is called "Lead Vox". Without a
    // name in the action the file's own name is used, as the preset test on the stalling drive
    // shows.
    EXPECT_EQ (editor->presets.list()[0]["name"].toString(), "Lead");
}

TEST_F (PageActions, ThePictureFolderDoesNotMoveWhilePicturesAreTaken)
{
    // Set by hand in place of a running capture. The folder may not change under one, so the
    // action is refused before a dialog opens and the state is not pushed.
    engine->facesBusy = true;
    EXPECT_FALSE (act (R"({"action": "changeScreenshotLocation"})"));
    EXPECT_TRUE (choosers.empty());
    EXPECT_EQ (notices(), juce::StringArray ("Finish screenshot capture before changing its folder."));

    engine->facesBusy = false;
    EXPECT_TRUE (act (R"({"action": "changeScreenshotLocation"})"));
    ASSERT_EQ (choosers.size(), 1u);
    EXPECT_EQ (choosers[0].title, "Choose a screenshot folder");
    EXPECT_EQ (choosers[0].initial, StoragePaths::screenshotFolder());
    EXPECT_NE (choosers[0].flags & juce::FileBrowserComponent::canSelectDirectories, 0);

    // the capture started while the dialog was open
    const auto folder = home().getChildFile ("Pictures");
    engine->facesBusy = true;
    // The busy check has to be made again when the dialog is answered, since a capture can begin
    // while it is open. The one made before opening the dialog does not cover this.
    choosers[0].done (folder);
    EXPECT_EQ (notices(), juce::StringArray ("Finish screenshot capture before changing its folder."));
    EXPECT_NE (StoragePaths::screenshotFolder(), folder);

    // The copy runs beside the window: told when it starts and when it ends;
    // meanwhile nothing else may write to the picture folder.
    engine->facesBusy = false;
    const auto old = StoragePaths::screenshotFolder();
    test::writeBytes (old.getChildFile ("aa.png"), "a picture");
    // Opening a named pipe to read blocks until someone writes to it, so a copy that opened this
    // entry like a picture would hang. It has to be recognised as no file, left where it is and
    // named in the closing notice.
    ASSERT_EQ (::mkfifo (old.getChildFile ("fifo.png").getFullPathName().toRawUTF8(), 0600), 0);
    choosers[0].done (folder);
    // Asked for while the copy is under way, so it is turned down with the second notice. Pictures
    // written to the old folder now could be missed by the copy.
    act (R"({"action": "captureFaces", "ids": ["x"]})");
    auto told = notices();
    EXPECT_EQ (told[0], "Copying the pictures to the new screenshot folder.");
    EXPECT_EQ (told[1], "Wait until the pictures are copied to the new screenshot folder.");

    // Two notices are already in told, so the wait is for a third, the one that ends the copy.
    ASSERT_TRUE (test::runMessagesUntil ([&] { told.addArray (notices()); return told.size() > 2; }, 20000));
    EXPECT_EQ (told[2], "Screenshot folder updated. Existing pictures were copied. "
                        "These stay in the previous folder: fifo.png (it is not a file).");
    EXPECT_EQ (StoragePaths::screenshotFolder(), folder);
    EXPECT_EQ (test::readBytes (folder.getChildFile ("aa.png")), "a picture");
    // The end of the copy must also release the picture folder, or later captures would find it
    // busy for good.
    EXPECT_FALSE (engine->facesBusy);
}

TEST_F (PageActions, ThePageIsAnsweredWhileTheOldPictureFolderDoesNotAnswer)
{
    // The picture folder on a drive whose listing hangs until the marker goes.
    if (! juce::File ("/dev/fuse").exists() || ! juce::File ("/usr/lib/python3/dist-packages/fusepy.py").existsAsFile())
        GTEST_SKIP() << "needs FUSE and python3-fusepy";

    const auto share = home().getChildFile ("share");
    const auto marker = home().getChildFile ("stall");
    share.createDirectory();
    // Mounting a file system on a folder changes the device number that stat gives for it. The
    // number from before is kept so that the wait below can tell when the mount is in place.
    struct stat before {};
    ::stat (share.getFullPathName().toRawUTF8(), &before);

    Child fuse ({ "/usr/bin/python3", KXQ_STALLING_FOLDER, share.getFullPathName().toStdString(),
                  marker.getFullPathName().toStdString(), "aa.png" });

    // A failing stat counts as not mounted yet, so the lambda asks again instead of taking the
    // error for an answer.
    if (! eventually ([&] { struct stat now {}; return ::stat (share.getFullPathName().toRawUTF8(), &now) == 0 && now.st_dev != before.st_dev; }, 10000))
        GTEST_SKIP() << "FUSE could not mount here";

    // Detaches the mount however the test ends, a failed ASSERT included. It is declared after the
    // child process and so runs before that is destroyed, and MNT_DETACH works even while
    // something still uses the folder.
    struct Unmount
    {
        juce::File at;
        ~Unmount() { ::umount2 (at.getFullPathName().toRawUTF8(), MNT_DETACH); }
    } unmount { share };

    // The folder is chosen while the drive still answers. The marker written next starts the
    // stall; the other way round, this call itself could wait on the drive.
    ASSERT_TRUE (StoragePaths::changeScreenshots (share).wasOk());
    writeBytes (marker, "x");

    ASSERT_TRUE (act (R"({"action": "changeScreenshotLocation"})"));
    ASSERT_EQ (choosers.size(), 1u);
    const auto folder = home().getChildFile ("Pictures");
    const auto started = std::chrono::steady_clock::now();
    choosers[0].done (folder);
    // Choosing the folder may only start the copy. If the old folder were listed on this thread,
    // the call would last as long as the drive hangs.
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (2));

    // The page is answered while the copy waits on the drive.
    act (R"({"action": "captureFaces", "ids": ["x"]})");
    auto told = notices();
    EXPECT_EQ (told, strings ({ "Copying the pictures to the new screenshot folder.",
                                "Wait until the pictures are copied to the new screenshot folder." }));
    // The new folder is not in use until its copy has ended, so until then the setting still names
    // the old one.
    EXPECT_EQ (StoragePaths::screenshotFolder(), share);

    // Once the drive answers, the copy ends and says so.
    marker.deleteFile();
    ASSERT_TRUE (test::runMessagesUntil ([&] { told.addArray (notices()); return told.size() > 2; }, 20000));
    EXPECT_EQ (told[2], "Screenshot folder updated. Existing pictures were copied.");
    EXPECT_EQ (StoragePaths::screenshotFolder(), folder);
    EXPECT_EQ (readBytes (folder.getChildFile ("aa.png")), "x");
}

/** How long a call on the window's thread took. */
template <typename Fn>
std::chrono::milliseconds timed (Fn&& fn)
{
    // A steady clock, so a change of the system time cannot distort the result. What fn returns is
    // dropped; a caller that needs it checks it inside the lambda.
    const auto started = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - started);
}

TEST_F (PageActions, APictureFolderWhoseDriveStopsAnsweringNeverHoldsTheWindow)
{
    // Not even a look at the folder itself answers, as on a dropped network share.
    StallingDrive drive (home().getChildFile ("share"), { "aa.png" });

    if (! drive.mounted())
        GTEST_SKIP() << "needs FUSE and python3-fusepy";

    // The change has to come before the stall, since it needs a folder that answers.
    ASSERT_TRUE (StoragePaths::changeScreenshots (drive.at).wasOk());
    drive.stall();
    // With the page counted as ready, pushes are no longer skipped and the state is really built,
    // which is where a look at the silent drive could hold the thread.
    editor->pageReady = true;

    // The state is built at once, again and again, while the look beside
    // the window finds the drive silent; that is told once.
    const auto sentence = "The screenshot folder " + drive.at.getFullPathName()
                        + " did not answer. Pictures are not taken until it answers or another folder is chosen.";
    juce::StringArray told;

    ASSERT_TRUE (runMessagesUntil ([&]
    {
        // The state goes on naming the chosen folder although the drive is silent: it is reported,
        // not replaced by a default. The check runs inside the timed call, so building the state
        // is what gets measured.
        EXPECT_LT (timed ([&] { EXPECT_EQ (editor->pageState()["locations"]["screenshots"].toString(), drive.at.getFullPathName()); }),
                   std::chrono::milliseconds (500));
        told.addArray (notices());
        return ! told.isEmpty();
    }, 15000));

    // Gives the repeated looks beside the window time to find the drive silent again. The exact
    // comparison below then shows that no second notice came.
    runMessagesFor (1500);
    told.addArray (notices());
    EXPECT_EQ (told, juce::StringArray (sentence));

    // Every action on the pictures answers at once and says why nothing is done.
    for (auto* action : { R"({"action": "captureFaces", "ids": ["x"]})", R"({"action": "recaptureFace", "id": "x"})",
                          R"({"action": "recaptureFaces", "ids": ["x"]})", R"({"action": "redoActivationScreenshots"})",
                          R"({"action": "reviewScreenshots"})", R"({"action": "openLocation", "kind": "screenshots"})" })
    {
        EXPECT_LT (timed ([&] { act (action); }), std::chrono::milliseconds (500)) << action;
        // The background look tells this once, but an action that is asked for gets the sentence
        // each time, so a click is never left without an answer.
        EXPECT_EQ (notices(), juce::StringArray (sentence)) << action;
    }

    // The refusals leave nothing behind: no picture waits in the queue to be taken when the drive
    // returns, and no folder was handed to the file manager.
    EXPECT_TRUE (engine->pendingFaces.isEmpty());
    EXPECT_FALSE (engine->facesBusy);
    EXPECT_TRUE (opened.isEmpty());

    // Another folder can be chosen: the dialog starts at home, not on the silent drive.
    EXPECT_LT (timed ([&] { act (R"({"action": "changeScreenshotLocation"})"); }), std::chrono::milliseconds (500));
    ASSERT_EQ (choosers.size(), 1u);
    EXPECT_EQ (choosers[0].initial, home());
    // Accepting a new folder has to return at once too, though the copy it starts reads from the
    // drive that is silent.
    EXPECT_LT (timed ([&] { choosers[0].done (home().getChildFile ("Pictures")); }), std::chrono::milliseconds (500));
    EXPECT_EQ (notices(), juce::StringArray ("Copying the pictures to the new screenshot folder."));

    // The copy begun above still depends on the old drive, so the drive is let go before the
    // fixture is torn down.
    drive.answer();
}

TEST_F (PageActions, AChosenPictureFolderThatIsGoneIsToldAndNothingIsWrittenThere)
{
    // The folder's drive is taken out and its mount point removed.
    const auto usb = home().getChildFile ("media/USB");
    ASSERT_TRUE (usb.createDirectory().wasOk());
    ASSERT_TRUE (StoragePaths::changeScreenshots (usb).wasOk());
    // The parent goes as well. Code that created the picture folder on demand would bring "media"
    // back, and the check for it further down would see that.
    ASSERT_TRUE (home().getChildFile ("media").deleteRecursively());
    editor->pageReady = true;

    const auto sentence = "The screenshot folder " + usb.getFullPathName()
                        + " is not there. Pictures are not taken until it is back or another folder is chosen.";
    juce::StringArray told;
    ASSERT_TRUE (runMessagesUntil ([&] { told.addArray (notices()); return ! told.isEmpty(); }, 10000));
    EXPECT_EQ (told, juce::StringArray (sentence));

    EXPECT_TRUE (act (R"({"action": "captureFaces", "ids": ["x"]})"));
    EXPECT_EQ (notices(), juce::StringArray (sentence));
    EXPECT_TRUE (engine->pendingFaces.isEmpty());

    // A capture asked for before the look saw the folder go takes nothing either.
    engine->captureFaces ({ compId() }, true);
    // This capture was started on the engine directly and so went past the check made for the
    // page's action. The engine makes its own and puts the same sentence in its status text.
    ASSERT_TRUE (runMessagesUntil ([&] { return ! engine->facesBusy; }, 10000));
    EXPECT_EQ (engine->statusText(), sentence);
    EXPECT_TRUE (engine->pendingFaces.isEmpty());
    EXPECT_FALSE (home().getChildFile ("media").exists());

    // Back: nothing more is said, and pictures may be taken again.
    ASSERT_TRUE (usb.createDirectory().wasOk());
    // The refusals go by the last look at the folder, not by a fresh one, so the test waits until
    // a look has seen it back before it acts.
    ASSERT_TRUE (runMessagesUntil ([] { return StoragePaths::lastLook().there(); }, 10000));
    EXPECT_TRUE (act (R"({"action": "reviewScreenshots"})"));
    EXPECT_TRUE (notices().isEmpty());
}

TEST_F (PageActions, APresetFileOnADriveThatStopsAnsweringIsReadBesideTheWindow)
{
    StallingDrive drive (home().getChildFile ("share"), { "Lead.fst" });

    if (! drive.mounted())
        GTEST_SKIP() << "needs FUSE and python3-fusepy";

    // The action has no "name" here, so the stored preset is called after the file, Lead.
    EXPECT_TRUE (act (R"({"action": "importBrowserPreset", "pluginId": ")" + compId() + R"("})"));
    ASSERT_EQ (choosers.size(), 1u);
    drive.stall();

    EXPECT_LT (timed ([&] { choosers[0].done (drive.at.getChildFile ("Lead.fst")); }), std::chrono::milliseconds (500));
    // An unknown action only pushes the state, which makes it a plain probe: the window still
    // answers while the file is being read.
    EXPECT_LT (timed ([&] { EXPECT_TRUE (act (R"({"action": "teleport"})")); }), std::chrono::milliseconds (500));

    juce::StringArray told;
    ASSERT_TRUE (runMessagesUntil ([&] { told.addArray (notices()); return ! told.isEmpty(); }, 20000));
    EXPECT_EQ (told, juce::StringArray ("The drive of that preset file did not answer. Nothing was imported."));

    // Once the drive answers, what was given up stays given up.
    drive.answer();
    // Leaves time for a late read to come through. An import that was reported as failed may not
    // appear afterwards, so both the notices and the preset list have to stay empty.
    runMessagesFor (1500);
    EXPECT_TRUE (notices().isEmpty());
    EXPECT_EQ (editor->presets.list().size(), 0);

    // A drive that answers imports as any other.
    choosers[0].done (drive.at.getChildFile ("Lead.fst"));
    // Clears the earlier sentence; otherwise the wait below would end at once on the old notice.
    told.clear();
    ASSERT_TRUE (runMessagesUntil ([&] { told.addArray (notices()); return ! told.isEmpty(); }, 20000));
    EXPECT_EQ (told, juce::StringArray ("FL plugin preset imported with its saved settings."));
    ASSERT_EQ (editor->presets.list().size(), 1);
    EXPECT_EQ (editor->presets.list()[0]["name"].toString(), "Lead");
}

TEST_F (PageActions, ShortcutsWithoutTheShortcutManager)
{
    // Giving a shortcut to a plug-in that is not installed is refused before the shortcut manager
    // is asked, and without a push. Removing one for the same id is let through below, so a
    // shortcut can still be cleared after its plug-in is gone.
    EXPECT_FALSE (act (R"({"action": "setKeyBinding", "id": "gone", "code": "KeyP", "modifiers": 512})"));
    EXPECT_EQ (notices(), juce::StringArray ("Choose an installed plugin for this shortcut."));

    // studio actions, installed plug-ins and removals reach the shortcut manager
    for (auto* binding : { R"({"action": "setKeyBinding", "id": "toggle", "code": "KeyS", "modifiers": 6144})",
                           R"({"action": "setKeyBinding", "id": "gone", "remove": true})" })
        EXPECT_TRUE (act (binding));

    EXPECT_TRUE (act (R"({"action": "setKeyBinding", "id": ")" + compId() + R"(", "code": "KeyP"})"));
    EXPECT_TRUE (act (R"({"action": "setShortcutQueueModifier", "modifier": 512})"));
    EXPECT_TRUE (act (R"({"action": "recordKeyBinding", "enabled": true})"));
    // Five actions have run since the last call but four notices are expected, so one of the five
    // pushes the state without a notice.
    EXPECT_EQ (notices(), juce::StringArray ({ "Open the standalone app to edit shortcuts.", "Open the standalone app to edit shortcuts.",
                                               "Open the standalone app to edit shortcuts.", "Open the standalone app to edit shortcuts." }));
}

TEST_F (PageActions, ChainRecipes)
{
    EXPECT_TRUE (act (R"({"action": "saveBrowserPreset", "name": "Bus", "ids": [")" + compId() + R"("]})"));
    // The ids must be a list. A text is refused with the general sentence on names and plug-ins,
    // and the chain saved just before under the same name stays as it was.
    EXPECT_TRUE (act (R"({"action": "saveBrowserPreset", "name": "Bus", "ids": "all"})"));
    // Only one save has succeeded, so the first entry is the chain from above.
    const auto id = editor->presets.list()[0]["id"].toString();
    EXPECT_TRUE (act (R"({"action": "renameBrowserPreset", "id": ")" + id + R"(", "name": "Vocal Bus"})"));
    // An id that looks like a path out of the preset folder finds no preset and ends in the
    // ordinary rename failure.
    EXPECT_TRUE (act (R"({"action": "renameBrowserPreset", "id": "../x", "name": "Vocal Bus"})"));
    EXPECT_TRUE (act (R"({"action": "loadBrowserPreset", "id": ")" + id + R"("})"));
    EXPECT_TRUE (act (R"({"action": "deleteBrowserPreset", "id": ")" + id + R"("})"));
    // The second delete of the same id fails because the first one removed the preset: a repeat is
    // reported, not passed over as done.
    EXPECT_TRUE (act (R"({"action": "deleteBrowserPreset", "id": ")" + id + R"("})"));

    EXPECT_EQ (notices(), juce::StringArray ({ "Plugin chain saved on this computer.",
                                               "Could not save the chain. Use a name and 1-10 installed VST3 or AU effects, and check the preset folder is writable.",
                                               "Preset name saved.",
                                               "The preset could not be renamed. Check the preset folder is writable.",
                                               "Connect a DAW and select a track to load this preset.",
                                               "Preset deleted.",
                                               "The preset could not be deleted." }));
}

TEST_F (PageActions, LoadsGoThroughTheQueue)
{
    EXPECT_TRUE (act (R"({"action": "loadInDaw", "id": "gone"})"));
    // Eleven ids, one more than the limit. The whole batch is turned down; it is not cut to the
    // first ten.
    EXPECT_TRUE (act (R"({"action": "loadShortcutBatch", "ids": ["a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"]})"));
    EXPECT_TRUE (act (R"({"action": "loadShortcutBatch", "ids": ")" + compId() + R"("})")); // not a list: nothing
    // There is no chain preview yet, so the key "k" matches none. The editor treats that as a
    // chain that has changed since the page showed it.
    EXPECT_TRUE (act (R"({"action": "loadChainSelection", "chainKey": "k", "keys": ["0"]})"));

    // Asks the connection for the same kind of load directly, to learn the refusal it gives here.
    // The page's action must pass on that same text, and comparing the two avoids fixing the
    // wording in this test.
    const auto answer = editor->connection.load ("ZamComp", "VST3", false, {}, -1, false, false, {});
    ASSERT_FALSE (answer.startsWith ("Loading ")); // no DAW runs
    EXPECT_TRUE (act (R"({"action": "loadInDaw", "id": ")" + compId() + R"("})"));

    EXPECT_EQ (notices(), strings ({ juce::String ("The plugin assigned to this shortcut is no longer installed."),
                                               "Queue up to ten plugins at a time. No plugins were loaded.",
                                               "This chain has changed. Select the plugins again.",
                                               answer }));
    EXPECT_TRUE (window->isVisible()); // a refused load leaves the window up

    editor->chainPreview = juce::JSON::parse (R"({"key": "k"})");
    EXPECT_TRUE (act (R"({"action": "clearChainPreview"})"));
    EXPECT_TRUE (editor->chainPreview.isVoid());
}

TEST_F (PageActions, PictureRetakes)
{
    // Empty ids are dropped, and a list with nothing else in it queues nothing.
    EXPECT_TRUE (act (R"({"action": "recaptureFaces", "ids": ["", ""]})"));
    EXPECT_TRUE (engine->pendingFaces.isEmpty());

    // The first mention decides the order: "b", "", "a", "b" becomes b, a, with the empty id and
    // the repeat left out.
    EXPECT_TRUE (act (R"({"action": "recaptureFaces", "ids": ["b", "", "a", "b"]})"));
    EXPECT_EQ (engine->pendingFaces, juce::StringArray ("b", "a"));
    EXPECT_EQ (engine->retakeFaces, juce::StringArray ("b", "a"));

    // Only "c" qualifies for the redo: "d" may need activation but is an AudioUnit, and "e" is a
    // VST3 without the mark.
    editor->lastCatalog = juce::JSON::parse (R"([{"id": "c", "format": "VST3", "possibleActivation": true},
                                                 {"id": "d", "format": "AudioUnit", "possibleActivation": true},
                                                 {"id": "e", "format": "VST3", "possibleActivation": false}])");
    EXPECT_TRUE (act (R"({"action": "redoActivationScreenshots"})"));
    EXPECT_TRUE (act (R"({"action": "captureFaces", "ids": ["f"]})"));
    EXPECT_EQ (engine->pendingFaces, juce::StringArray ("b", "a", "c", "f"));
    // "f" is missing here although it is in the queue above. A plain capture joins pendingFaces
    // only, while the two kinds of retake go into both lists.
    EXPECT_EQ (engine->retakeFaces, juce::StringArray ("b", "a", "c"));
}

TEST_F (PageActions, FoldersPagesAndLogin)
{
    const auto support = StoragePaths::support();

    // Six kinds lead to only the first five entries of the list below, so one of the last two
    // opens nothing. The state is pushed for each of them all the same.
    for (auto* kind : { "application", "screenshots", "presets", "model", "library", "elsewhere" })
        EXPECT_TRUE (act (R"({"action": "openLocation", "kind": ")" + juce::String (kind) + R"("})"));

    EXPECT_TRUE (act (R"({"action": "openPresetFolder"})"));
    EXPECT_TRUE (act (R"({"action": "openSupport"})"));
    // This one opens the maker's page like openQuillmereSite below, but without a state push. The
    // page's address stands twice in the expected list for that reason.
    EXPECT_FALSE (act (R"({"action": "openRackPage"})"));
    EXPECT_TRUE (act (R"({"action": "openQuillmereSite"})"));
    EXPECT_TRUE (act (R"({"action": "openLoginSettings"})"));

    const juce::String makerPage = "url " + juce::String (StudioEditor::makerPluginsPage);
    EXPECT_EQ (opened, strings ({ juce::String ("reveal ") + StoragePaths::application().getFullPathName(),
                                            "folder " + StoragePaths::screenshotFolder().getFullPathName(),
                                            "folder " + support.getChildFile ("BrowserPresets").getFullPathName(),
                                            "folder " + support.getChildFile ("Local AI").getFullPathName(),
                                            "folder " + support.getFullPathName(),
                                            "folder " + support.getChildFile ("BrowserPresets").getFullPathName(),
                                            "folder " + support.getFullPathName(),
                                            makerPage, makerPage,
                                            "folder " + windowrules::autostartFile().getParentDirectory().getFullPathName() }));

    editor->loginState = juce::JSON::parse (R"({"enabled": false})");
    EXPECT_TRUE (act (R"({"action": "setOpenAtLogin", "enabled": true})"));
    // The stored login state is dropped when the preference changes, so the old "enabled": false
    // cannot be shown again after the save.
    EXPECT_TRUE (editor->loginState.isVoid());
    EXPECT_TRUE (windowrules::autostartFile().existsAsFile());
    EXPECT_EQ (notices(), juce::StringArray ("Login preference saved."));
}

TEST_F (PageActions, SavesOfTheRecentListAndTheOfferReminderThatFailAreTold)
{
    // The recent list shows what is stored.
    const auto recent = supportFolder().getChildFile ("recent-plugins.json");
    blockWithFolder (recent);
    // The save fails, so the plug-in is not added in memory either. The list the page shows would
    // otherwise hold an entry that is gone at the next start.
    editor->rememberPlugin ("ZamComp", "VST3", false);
    EXPECT_EQ (notices(), juce::StringArray ("The recent plugins list could not be saved."));
    EXPECT_TRUE (editor->recentPluginIds.isEmpty());

    recent.deleteRecursively();
    editor->rememberPlugin ("ZamComp", "VST3", false);
    EXPECT_TRUE (notices().isEmpty());
    EXPECT_EQ (editor->recentPluginIds.size(), 1);
    EXPECT_TRUE (recent.existsAsFile());

    // The page's timer saves the reminder again and again: told once a run.
    blockWithFolder (supportFolder().getChildFile ("rack-promo.json"));
    EXPECT_FALSE (act (R"({"action": "saveRackPromo", "record": {"lastImpressionAt": 1, "dueAt": 2}})"));   // no push
    EXPECT_FALSE (act (R"({"action": "saveRackPromo", "record": {"lastImpressionAt": 3, "dueAt": 4}})"));   // no push
    EXPECT_EQ (notices(), juce::StringArray ("The offer reminder could not be saved."));
}

TEST_F (PageActions, EngineSettingsAndSlots)
{
    EXPECT_TRUE (act (R"({"action": "setInputGain", "db": -6.5})"));
    EXPECT_TRUE (act (R"({"action": "setReplyVoice", "voice": "v2"})"));
    EXPECT_TRUE (act (R"({"action": "setHints", "enabled": false})"));
    EXPECT_TRUE (act (R"({"action": "selectSlot", "index": 3})"));
    EXPECT_TRUE (act (R"({"action": "resize", "scale": 0.1})"));
    EXPECT_TRUE (act (R"({"action": "faceCovered", "covered": true})"));

    EXPECT_FLOAT_EQ (engine->inputGainDb.load(), -6.5f);
    EXPECT_EQ (engine->replyVoice, "v2");
    EXPECT_FALSE (engine->hints);
    EXPECT_EQ (engine->selectedSlot, 3);
    // The requested scale of 0.1 is raised to the smallest one, 0.4. That gives 1536 * 0.4 =
    // 614.4, rounded to 614.
    EXPECT_EQ (editor->getWidth(), juce::roundToInt (1536 * 0.4));
    EXPECT_TRUE (editor->faceCovered);
    // None of these settings sends a notice; the state push is the whole answer.
    EXPECT_TRUE (events().empty());
}
}

namespace studio::test
{
TEST_F (PageActions, ChainConversationQueueAndQuestions)
{
    auto step = juce::JSON::parse (R"({"name": "ZamComp", "format": "VST3", "targetInsert": 2})");

    // "stop" ends only a queue the conversation started, silently
    editor->queue.queueSteps = { step };
    // A request is pending, but voiceQueue is still false, so this queue did not come from the
    // conversation. An empty answer means the words were not handled as a command, and the step
    // stays.
    editor->queue.pendingRequestId = "r1";
    EXPECT_EQ (editor->handleBrowserCommand ("stop"), "");
    EXPECT_EQ (editor->queue.queueSteps.size(), 1);

    editor->queue.voiceQueue = true;
    // Enters through the engine this time and still reaches the editor's queue. Spaces around the
    // word, its case and the punctuation after it make no difference.
    EXPECT_EQ (engine->browserCommand ("  Stop!? "), "Stopped the remaining loads. Already loaded effects were kept.");
    EXPECT_TRUE (editor->queue.queueSteps.isEmpty());
    EXPECT_TRUE (editor->queue.pendingRequestId.isEmpty());
    EXPECT_FALSE (editor->queue.voiceQueue);

    // the question about another insert
    const auto target = editor->connection.state()["target"].toString();
    auto ask = [&] (const juce::String& where)
    {
        // Set anew for each case, because each of the answers below clears the question, whether
        // it is a yes, a no or something else.
        editor->pendingConfirmation = { step };
        editor->confirmTarget = where;
    };

    ask (target);
    EXPECT_EQ (editor->handleBrowserCommand ("No."), "Cancelled. Your effects were kept.");
    EXPECT_TRUE (editor->pendingConfirmation.isEmpty());

    ask (target + " elsewhere");
    EXPECT_EQ (editor->handleBrowserCommand ("yes"), "The selected insert changed. Ask me to build the chain again.");
    EXPECT_TRUE (editor->pendingConfirmation.isEmpty());

    ask (target); // yes: the chain goes to the queue (which finds no DAW to load into)
    EXPECT_EQ (editor->handleBrowserCommand ("Move to another insert please"), "Wait for the current DAW load to finish.");
    EXPECT_TRUE (editor->pendingConfirmation.isEmpty());

    ask (target); // anything else drops the question and is a new request: neither chain nor command here
    EXPECT_EQ (editor->handleBrowserCommand ("play me something"), "");
    EXPECT_TRUE (editor->pendingConfirmation.isEmpty());
    EXPECT_TRUE (editor->chainPreview.isVoid());

    EXPECT_TRUE (events().empty());
}
}

namespace studio::test
{
TEST_F (PageActions, ChainConversationWithThePluginKnowledge)
{
    editor->chainEffectHistory = juce::var();  // the file is written as an object all the same

    // a chain request in the wheel: the preview of what the catalog holds, in the full window, the history written
    ASSERT_TRUE (act (R"({"action": "setWindowMode", "mode": "wheel", "focusSearch": false})"));
    // Starting from the wheel is what gives the check for "full" below its meaning: the preview
    // itself has to switch the window.
    ASSERT_EQ (editor->windowMode, "wheel");
    EXPECT_EQ (editor->handleBrowserCommand ("Give me a vocal chain please"),
               "Here's The vocal chain. Choose a plugin, or hold Control to select several.");
    const auto preview = editor->chainPreview;
    EXPECT_EQ (preview["title"].toString(), "The vocal chain");
    EXPECT_EQ (preview["summary"].toString(), "A vocal starting point built from your installed plugins, in signal order.");
    // One plug-in may fill several steps of a chain. The two compression steps both get ZamComp,
    // and the eight steps that nothing installed can fill are listed as missing instead of being
    // left out silently.
    ASSERT_EQ (preview["items"].size(), 2);  // the one compressor, fast and levelling
    EXPECT_EQ (preview["items"][0]["name"].toString(), "ZamComp");
    EXPECT_EQ (preview["items"][0]["purpose"].toString(), "Fast compression");
    EXPECT_EQ (preview["items"][1]["purpose"].toString(), "Leveling compression");
    EXPECT_EQ (preview["items"][1]["role"].toString(), "comp");
    EXPECT_EQ (preview["missing"].size(), 8);
    EXPECT_EQ (editor->windowMode, "full");

    const auto history = supportFolder().getChildFile ("chain-effect-history.json");
    ASSERT_TRUE (history.existsAsFile());
    // The history was an empty value when the request came, yet the file must hold an object,
    // because the readable members are looked up by name when it is read.
    EXPECT_TRUE (juce::JSON::parse (history.loadFileAsString()).isObject());

    // the same compressor controls an instrument's dynamics
    EXPECT_EQ (editor->handleBrowserCommand ("what should i use on my synth"),
               "Here's The instrument chain. Choose a plugin, or hold Control to select several.");

    // load commands: the plan's questions, then the DAW that is not there
    EXPECT_EQ (editor->handleBrowserCommand ("load xyzzy"), "I couldn't match xyzzy. Try its product name.");
    EXPECT_EQ (editor->handleBrowserCommand ("load ab"), "Which plugin would you like to load?");
    // The command is understood, the plug-in and the insert number included, and fails only at the
    // missing DAW. The answer therefore differs from the two questions above, where no plug-in was
    // settled.
    EXPECT_EQ (editor->handleBrowserCommand ("load zamcomp on insert 3"), "Connect a DAW and select an insert first.");
    EXPECT_EQ (editor->handleBrowserCommand ("load zamsynth then zamcomp"), "Connect a DAW and select an insert first.");
    EXPECT_EQ (editor->handleBrowserCommand ("build a vocal chain"),
               "Here's The vocal chain. Choose a plugin, or hold Control to select several.");
    // Words that are neither a chain request nor a load command give an empty answer, which leaves
    // them to the caller.
    EXPECT_EQ (editor->handleBrowserCommand ("play me something"), "");
}
}

namespace studio::test
{
TEST (ChainEffectHistoryFile, ReadableMembersAreKeptAndTheFileIsKeptAsideAtTheNextWrite)
{
    const auto file = supportFolder().getChildFile ("chain-effect-history.json");
    // Lists the folder again on each call, so it shows the copies that exist at that moment.
    const auto aside = [&]
    {
        return supportFolder().findChildFiles (juce::File::findFiles, false, "chain-effect-history.damaged-*.json");
    };

    file.deleteFile();
    // A missing file reads as an empty object, not as an empty value, so a caller can add members
    // without a check.
    EXPECT_EQ (juce::JSON::toString (preferences::readChainEffectHistory(), true), "{}");

    ASSERT_TRUE (file.replaceWithText (R"({"VST3:reverb": ["maker:space"]})"));
    EXPECT_EQ (preferences::readChainEffectHistory()["VST3:reverb"][0].toString(), "maker:space");
    EXPECT_TRUE (aside().isEmpty());

    struct Case { const char* text; const char* kept; };
    // Valid JSON of the wrong shape keeps nothing, a file cut off inside its second member keeps
    // the first, and text that is no JSON keeps nothing.
    const Case cases[] {
        { R"(["maker:space"])", "{}" },
        { R"({"VST3:reverb": ["maker:space"], "VST3:comp": ["maker:sq)", R"({"VST3:reverb": ["maker:space"]})" },
        { "garbage", "{}" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);

        // Copies left by the case before would spoil the count of one that is checked below.
        for (auto& old : aside())
            old.deleteFile();

        ASSERT_TRUE (file.replaceWithText (c.text));
        auto history = preferences::readChainEffectHistory();
        EXPECT_EQ (juce::JSON::toString (history, true), c.kept);
        EXPECT_EQ (file.loadFileAsString(), c.text) << "reading changes nothing";

        // The chain command's write: the damaged file goes aside, the readable members stay.
        history.getDynamicObject()->setProperty ("VST3:eq", juce::Array<juce::var> { "maker:tilt" });
        // The write is told to expect an object. It finds that the file on disk is damaged, and
        // moves that file aside unchanged before the new content takes its place.
        ASSERT_TRUE (replaceStoredJson (file, guarded::Shape::object, history));
        ASSERT_EQ (aside().size(), 1);
        EXPECT_EQ (aside()[0].loadFileAsString(), c.text);
        // Both sides are parsed and printed the same way, so the layout of the file on disk does
        // not matter, only its content.
        EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (file.loadFileAsString()), true),
                   juce::JSON::toString (history, true));
    }
}
}

namespace studio::test
{
namespace
{
/** The children of this process that have ended but were never waited for. */
int zombieChildren()
{
    int zombies = 0;

    for (const auto& dir : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto stat = dir.getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", {});

        if (fields.size() > 2 && fields[0] == "Z" && fields[1].getIntValue() == (int) getpid())
            ++zombies;
    }

    return zombies;
}
}

TEST (DesktopServices, PathsAndAddressesReachTheHandlerAsOneArgumentAndNoChildIsLeft)
{
    // A stand-in for the desktop's handler, first on PATH, records each
    // argument it gets, NUL-terminated.
    const auto bin = home().getChildFile ("bin");
    // The handler appends each argument to this file followed by a NUL. A newline could not serve
    // as the separator, because one of the folder names contains one.
    const auto record = home().getChildFile ("opened");
    const auto marker = home().getChildFile ("injected");
    writeBytes (bin.getChildFile ("xdg-open"), "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$KXQ_OPENED\"; done\n");
    bin.getChildFile ("xdg-open").setExecutePermission (true);
    const juce::String oldPath (std::getenv ("PATH"));
    // The new folder goes in front and the old value stays behind it, so only the handler is
    // replaced and other programs are still found.
    setenv ("PATH", (bin.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
    setenv ("KXQ_OPENED", record.getFullPathName().toRawUTF8(), 1);

    // The marker's path is passed in the environment because the text that uses it becomes a
    // folder name, and a path with slashes would be split into several folders.
    setenv ("KXQ_MARKER", marker.getFullPathName().toRawUTF8(), 1);
    const juce::String touch ("touch \"$KXQ_MARKER\"");
    // Names that mean something to a shell: two forms of command substitution, a double quote that
    // would end a quoted argument, a single quote and a line break. If a shell read one of the
    // first three as a command, the marker file would appear.
    const juce::StringArray names { "$(" + touch + ")", "`" + touch + "`", "a\"; " + touch + "; \"b", "it's", "two\nlines" };

    auto desktop = StudioEditor::Desktop::make();
    juce::StringArray expected;

    for (const auto& name : names)
    {
        const auto folder = home().getChildFile ("stored").getChildFile (name);
        ASSERT_TRUE (folder.getChildFile ("shot.png").create().wasOk()) << name;

        desktop.openFolder (folder);
        desktop.reveal (folder.getChildFile ("shot.png"));
        expected.add (folder.getFullPathName());
        // The same folder is expected a second time because revealing a file opens the folder that
        // holds it.
        expected.add (folder.getFullPathName());
    }

    const auto address = "https://quillmere.example/plugins?q=$(" + touch + ")";
    desktop.openUrl (juce::URL (address));
    expected.add (juce::URL (address).toString (true));

    juce::StringArray got;
    const auto end = juce::Time::getMillisecondCounter() + 10000;

    // The handler runs in processes of its own that finish at their own pace, so the record is
    // read again from the start until enough arguments are in it or ten seconds have passed.
    while (juce::Time::getMillisecondCounter() < end)
    {
        juce::MemoryBlock bytes;
        record.loadFileAsData (bytes);
        got.clear();
        const auto* data = (const char*) bytes.getData();

        // Only what ends in a NUL counts as an argument, so one that is half written waits for the
        // next round. For the bytes a, NUL, b, NUL the cuts come at 1 and 3: the first gives "a"
        // and moves start to 2, the second gives "b".
        for (size_t start = 0, i = 0; i < bytes.getSize(); ++i)
            if (data[i] == 0)
            {
                got.add (juce::String::fromUTF8 (data + start, (int) (i - start)));
                start = i + 1;
            }

        if (got.size() >= expected.size())
            break;

        juce::Thread::sleep (20);
    }

    // The handlers run side by side and may write in another order than the calls were made, so
    // both lists are sorted.
    got.sort (false);
    expected.sort (false);
    EXPECT_EQ (got, expected);
    EXPECT_FALSE (marker.exists()) << "a shell ran a command from a stored path";

    // Many clicks leave no child behind.
    for (int i = 0; i < 40; ++i)
        desktop.openFolder (home());

    juce::Thread::sleep (1000);
    EXPECT_EQ (zombieChildren(), 0);

    setenv ("PATH", oldPath.toRawUTF8(), 1);
}
}

namespace studio::test
{
TEST_F (PageActions, NumbersThatAreNotFiniteAreRefused)
{
    // Known values to start from. Later checks can then tell a refused number from one that was
    // quietly replaced by zero or a limit.
    ASSERT_TRUE (act (R"({"action": "setInputGain", "db": -3})"));
    ASSERT_TRUE (act (R"({"action": "setOutputGain", "db": 2})"));
    ASSERT_TRUE (act (R"({"action": "setMix", "slot": 0, "mix": 40})"));
    const auto width = editor->getWidth();

    // Text that reads as a number, JSON numbers past the double range, and
    // whole numbers past the int range.
    for (auto* payload : { R"({"action": "setInputGain", "db": "nan"})",
                           R"({"action": "setOutputGain", "db": "nan"})",
                           R"({"action": "setMix", "slot": 0, "mix": "nan"})",
                           R"({"action": "setInputGain", "db": "-inf"})",
                           R"({"action": "setOutputGain", "db": 1e999})",
                           R"({"action": "setMix", "slot": "Infinity", "mix": 50})",
                           R"({"action": "setParam", "index": 0, "value": "NaN"})",
                           R"({"action": "resize", "scale": "nan"})",
                           R"({"action": "selectSlot", "index": 1e300})",
                           R"({"action": "moveWindow", "dx": -1e12, "dy": 0})",
                           R"({"action": "loadChainSelection", "steps": [{"name": "ZamComp", "targetInsert": -1e999}]})" })
        EXPECT_FALSE (act (payload)) << payload;

    // A refused payload changes nothing at all. That holds for the last one too, whose number sits
    // inside a step in a list, so the check is not limited to the top level of the payload.
    EXPECT_FLOAT_EQ (engine->inputGainDb.load(), -3.0f);
    EXPECT_FLOAT_EQ (engine->outputGainDb.load(), 2.0f);
    EXPECT_EQ (editor->getWidth(), width);

    // The saved state holds only the numbers that were accepted.
    ASSERT_TRUE (act (R"({"action": "saveUserPreset", "name": "checked"})"));
    const auto preset = supportFolder().getChildFile ("Presets").findChildFiles (juce::File::findFiles, false, "checked*");
    ASSERT_EQ (preset.size(), 1);
    const auto text = preset[0].loadFileAsString().toLowerCase();
    EXPECT_TRUE (text.contains ("ingain=\"-3.0\"")) << text;
    // The text is in lower case by now, so NaN is found however it was written. The quote in the
    // pattern ties it to the start of an attribute's value.
    EXPECT_FALSE (text.contains ("=\"nan") || text.contains ("=\"-nan")) << text;
    EXPECT_FALSE (text.contains ("inf\"")) << text;

    // Text that is not a number, in a key read as text, is still fine.
    EXPECT_TRUE (act (R"({"action": "setReplyVoice", "voice": "nan"})"));
    EXPECT_EQ (engine->replyVoice, "nan");
    // Text is not refused as such: "-6" reads as a finite number and is applied.
    EXPECT_TRUE (act (R"({"action": "setInputGain", "db": "-6"})"));
    EXPECT_FLOAT_EQ (engine->inputGainDb.load(), -6.0f);
}

TEST_F (PageActions, AFloodOverTheBridgeIsBoundedAndThePageKeepsAnswering)
{
    // Starts from what the browser has already counted, so that messages from the set-up do not
    // upset the comparison in allArrived.
    int sent = editor->browser->pageMessagesArrived();

    // Goes over the socket in the bridge's own envelope, unlike act(), which calls the editor
    // directly and would go past the queue under test.
    const auto send = [this, &sent] (const juce::String& payload)
    {
        page->send (("{\"type\":\"event\",\"event\":\"studioAction\",\"payload\":" + payload + "}").toStdString());
        ++sent;
    };

    // A page in a loop sends faster than its actions run: here the message
    // thread runs nothing until the bridge has taken in every message.
    const auto allArrived = [this, &sent]
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + 60000.0;

        // Sleeps without running messages. The actions therefore pile up behind this thread, and
        // the limits are met in the same way on a fast machine and a slow one.
        while (editor->browser->pageMessagesArrived() < sent && juce::Time::getMillisecondCounterHiRes() < end)
            juce::Thread::sleep (2);

        return editor->browser->pageMessagesArrived() == sent;
    };

    // Repeats of one setting wait as one, the newest.
    for (int i = 0; i < 20000; ++i)
        send (R"({"action": "setShortcutQueueModifier", "modifier": )" + juce::String (i) + "}");

    // The last i is 19999, which is odd, so the newest value is false. That is the one expected to
    // survive.
    for (int i = 0; i < 20000; ++i)
        send (R"({"action": "setHideAfterPluginSelected", "enabled": )" + juce::String (i % 2 == 1 ? "false" : "true") + "}");

    // Sent last so that it can serve as the end mark: once the file says "mini", the settings
    // waiting before it have had their turn.
    send (R"({"action": "setWindowMode", "mode": "mini", "focusSearch": false})");
    ASSERT_TRUE (allArrived());
    ASSERT_TRUE (runMessagesUntil ([] { return generalMode() == "mini"; }));

    EXPECT_FALSE (editor->hideAfterPluginSelected);
    // 20000 requests for the queue modifier bring one notice, so the action behind them ran once.
    EXPECT_EQ (notices(), juce::StringArray ("Open the standalone app to edit shortcuts."));

    // Actions that are not settings wait up to the limit; the rest are
    // refused, with one notice.
    for (int i = 0; i < 3000; ++i)
        send (R"({"action": "openSupport"})");

    ASSERT_TRUE (allArrived());
    ASSERT_TRUE (runMessagesUntil ([this] { return opened.size() >= 256; }));
    // Runs what is still waiting after the 256th, so that a further action let through by mistake
    // would show in the exact count below.
    runPendingMessages();
    EXPECT_EQ (opened.size(), 256);
    EXPECT_EQ (notices(), juce::StringArray ("The page asked for too much at once. Some of its requests were skipped."));

    // Once the waiting ones have run, the page is answered as before.
    opened.clear();
    // The refusal lasts only as long as the queue is full: a single request afterwards runs, and
    // without a notice.
    send (R"({"action": "openSupport"})");
    ASSERT_TRUE (runMessagesUntil ([this] { return opened.size() == 1; }));
    EXPECT_TRUE (notices().isEmpty());
}
}
