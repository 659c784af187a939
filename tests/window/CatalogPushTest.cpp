/*
 * Drives a real editor and engine against files on disk and a connected test page, then checks
 * what the editor tells that page. The catalog tests write a plug-in list first, let the page
 * become ready, and compare three results of one push: the editor's last list, the files in the
 * support folder and the event the page received. A push finishes later, so tests pump messages
 * until the editor's flags settle before they read anything. Reading page messages consumes them,
 * so tests drain old ones before counting or ordering new ones. The remaining tests cover the
 * engine's state, recent plug-ins and page probes.
 */
#include "library/FaceGrabber.h"
#include "tests/window/WindowFixtures.h"

namespace studio::test
{
namespace
{
/** A catalog of three plug-ins: one whose scan file exists, one whose file
    is gone (its description's modification time counts), and an Audio Unit
    twin of the first, without its own picture. */
struct CatalogFixture : WindowFixture
{
    juce::File bundle;

    void prepareFiles() override
    {
        bundle = home().getChildFile ("plugins/Real Verb.vst3");
        writeBytes (bundle, "bundle");

        auto gone = pluginAt ("Gone Delay", "/nowhere/Gone Delay.vst3");
        // This value, in milliseconds, must come back unchanged as the installedAt of "Gone
        // Delay", since its path has no file to ask.
        gone.lastFileModTime = juce::Time (1600000000000);

        // The twin's name differs in case and outer spaces, so the shared picture shows that
        // pairing the two does not need identical names.
        writePluginsXml ({ pluginAt ("Real Verb", bundle.getFullPathName()), gone,
                           pluginAt ("  REAL verb ", "AudioUnit:Effects/aufx,rvrb,Mker", "AudioUnit", "maker ") });
    }

    // Compares names exactly, so "Real Verb" never finds its twin "  REAL verb ". An unknown name
    // gives an empty string.
    juce::String idOf (const juce::String& name)
    {
        for (auto& e : engine->catalog.snapshot())
            if (e.name == name)
                return e.id;

        return {};
    }

    // Counting also discards every other waiting message, so a second call counts only the
    // catalogs that arrived after the first.
    int catalogEvents()
    {
        int n = 0;

        for (auto& m : drain (200))
            n += m["event"].toString() == "studioCatalog" ? 1 : 0;

        return n;
    }

    // The list must hold an array, because getArray() gives null for anything else. A name that is
    // not found gives a void var, whose properties read as void too.
    juce::var entry (const juce::var& list, const juce::String& name)
    {
        for (auto& item : *list.getArray())
            if (item["name"].toString() == name)
                return item;

        return {};
    }
};
}

TEST_F (CatalogFixture, CatalogListHasTheEngineKeysInstallDatesAndPictureKeys)
{
    // The picture's file name is derived from the id, so the id is needed before the picture can
    // be written.
    const auto verbId = idOf ("Real Verb");
    ASSERT_TRUE (verbId.isNotEmpty());

    // The VST3 plug-in has a picture: its Audio Unit twin shows it too.
    juce::Image image (juce::Image::RGB, 40, 30, true);
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (image, png);
    FaceGrabber::directory().createDirectory(); // naming the picture folder makes none
    FaceGrabber::fileFor (verbId).replaceWithData (png.getData(), png.getDataSize());
    // The note's name is the picture's full file name plus ".failure.txt"; its text should come
    // back as captureError.
    writeBytes (FaceGrabber::fileFor (verbId).getSiblingFile (FaceGrabber::fileFor (verbId).getFileName() + ".failure.txt"),
                "The editor stayed black.");

    // The picture and the note are on disk before this point, so the first catalog can already
    // include them.
    pageReady();
    ASSERT_TRUE (editor->lastCatalog.isArray());
    const auto list = editor->lastCatalog;
    ASSERT_EQ (list.size(), 3);

    juce::StringArray keys;
    for (auto& property : entry (list, "Gone Delay").getDynamicObject()->getProperties())
        keys.add (property.name.toString());

    // Joining the keys checks their order as well as their presence. "Gone Delay" has no picture,
    // so no face keys appear here.
    EXPECT_EQ (keys.joinIntoString (","), "id,name,manufacturer,format,role,instrument,category,version,"
                                          "possibleActivation,captureError,scanFile,installedAt");

    const auto verb = entry (list, "Real Verb");
    EXPECT_EQ (verb["face"].toString(), FaceGrabber::urlFor (verbId));
    EXPECT_EQ (verb["captureError"].toString(), "The editor stayed black.");
    EXPECT_EQ ((int) verb["faceWidth"], 40);
    EXPECT_TRUE (verb["facePreview"].toString().endsWith ("?pending=1"));
    EXPECT_EQ (entry (list, "  REAL verb ")["face"].toString(), verb["face"].toString());

    // First run without the dates file: the scan file's creation time, else
    // the description's modification time; the file is written.
    EXPECT_EQ ((juce::int64) verb["installedAt"], bundle.getCreationTime().toMilliseconds());
    EXPECT_EQ ((juce::int64) entry (list, "Gone Delay")["installedAt"], (juce::int64) 1600000000000);
    EXPECT_TRUE (editor->installDatesKnown);

    const auto dates = juce::JSON::parse (supportFolder().getChildFile ("plugin-install-dates.json").loadFileAsString());
    // One date for each of the three entries: the twin shares the picture but keeps its own id and
    // date.
    EXPECT_EQ (dates.getDynamicObject()->getProperties().size(), 3);

    const auto library = juce::JSON::parse (supportFolder().getChildFile ("library.json").loadFileAsString());
    ASSERT_EQ (library.size(), 3);
    // Both sides are serialised the same way, so this compares content and order, not the file's
    // layout. The line endings need the raw bytes, which the next check reads.
    EXPECT_EQ (juce::JSON::toString (library), juce::JSON::toString (list));
    EXPECT_TRUE (readBytes (supportFolder().getChildFile ("library.json")).contains ("\r\n"));

    // The page got the same list.
    const auto sent = page->receiveEvent ("studioCatalog");
    ASSERT_TRUE (sent.has_value());
    EXPECT_EQ (sent->size(), 3);
}

TEST_F (CatalogFixture, LaterRunsDateOnlyNewIdsWithTheCurrentTime)
{
    pageReady();
    const auto goneId = entry (editor->lastCatalog, "Gone Delay")["id"].toString();

    // Forget one id; the dates are known now, so it gets the current time.
    editor->installDates.getDynamicObject()->removeProperty (goneId);
    // Taken before the push, so the new date must lie between this moment and the check, far from
    // the 1600000000000 of the description.
    const auto before = juce::Time::currentTimeMillis();
    editor->pushCatalog();
    // This wait works because pushCatalog() raises catalogInFlight before it returns; otherwise
    // the old list could be read.
    ASSERT_TRUE (runMessagesUntil ([&] { return ! editor->catalogInFlight; }));

    const auto t = (juce::int64) entry (editor->lastCatalog, "Gone Delay")["installedAt"];
    EXPECT_GE (t, before);
    EXPECT_LE (t, juce::Time::currentTimeMillis());
}

TEST_F (CatalogFixture, OneCatalogJobAtATimeAndNoneDuringPictureCapture)
{
    connectPage();
    ASSERT_TRUE (runMessagesUntil ([&] { return editor->catalogPushedOnce && ! editor->catalogInFlight; }));
    // Throws away the catalogs from connecting, so the counts below start from zero.
    catalogEvents();

    // Set by hand, with no capture running. It does not stop the direct push on the next line; it
    // only holds back the pending one.
    engine->facesBusy = true;
    editor->pushCatalog();
    EXPECT_TRUE (editor->catalogInFlight);
    // Two calls during a running job collapse into one pending flag: three pushes give two events,
    // one now and one after facesBusy clears.
    editor->pushCatalog();
    editor->pushCatalog();
    EXPECT_TRUE (editor->catalogPending);

    ASSERT_TRUE (runMessagesUntil ([&] { return ! editor->catalogInFlight; }));
    runMessagesFor (400); // several timer ticks: the pending push waits for the capture round
    EXPECT_EQ (catalogEvents(), 1);
    EXPECT_TRUE (editor->catalogPending);

    engine->facesBusy = false;
    // Both flags must be down: the pending push has to start and its job has to finish before the
    // event is counted.
    ASSERT_TRUE (runMessagesUntil ([&] { return ! editor->catalogPending && ! editor->catalogInFlight; }));
    EXPECT_EQ (catalogEvents(), 1);
}

TEST_F (CatalogFixture, TheEndOfAScanIsToldAfterTheCatalogItMade)
{
    pageReady();
    drain();

    // The page hears that a scan runs; the test has no scanner beside it,
    // so the scan ends at once, between two ticks of the window's timer.
    engine->scanPlugins();
    ASSERT_TRUE (engine->catalog.isScanning());
    // Sends a state while the scan still counts as running; without it the page might see only the
    // state after the end.
    editor->pushState();

    // Positions in the message stream, with -1 for not seen yet.
    int running = -1, catalog = -1, ended = -1, i = 0;

    for (auto& m : drain (1500))
    {
        const auto event = m["event"].toString();
        const auto scanning = (bool) m["payload"]["scanning"];

        // Catalogs and idle states count only after the running state was seen. For example,
        // running, catalog, idle gives 0, 1, 2, while a catalog left from before the scan is
        // skipped.
        if (event == "studioState" && scanning && running < 0)
            running = i;
        else if (event == "studioCatalog" && running >= 0 && catalog < 0)
            catalog = i;
        else if (event == "studioState" && ! scanning && running >= 0 && ended < 0)
            ended = i;

        ++i;
    }

    ASSERT_GE (running, 0);
    ASSERT_GE (ended, 0) << "the end of the scan is told";
    // Must come before the comparison, since a missing catalog would leave -1, which is less than
    // any position.
    ASSERT_GE (catalog, 0) << "a catalog follows the scan";
    EXPECT_LT (catalog, ended) << "the catalog the scan made comes before the state that says it ended";
}

TEST_F (CatalogFixture, RememberedPluginsMoveToTheFrontAndAreWritten)
{
    const auto verb = idOf ("Real Verb");
    editor->recentPluginIds = { "a", "b", verb, "c" };

    // The id is already third in the list, so it moves rather than being added twice: a, b, verb,
    // c becomes verb, a, b, c.
    editor->rememberPlugin ("Real Verb", "VST3", false);
    EXPECT_EQ (editor->recentPluginIds.joinIntoString (","), verb + ",a,b,c");

    editor->rememberPlugin ("Real Verb", "VST3", true);   // no such instrument
    editor->rememberPlugin ("Unknown", "VST3", false);
    EXPECT_EQ (editor->recentPluginIds.size(), 4);

    // Brings the list to 74 ids. Remembering one more would make 75, so the cut to 64 must drop
    // ids from the back and keep the newest in front.
    for (int i = 0; i < 70; ++i)
        editor->recentPluginIds.add ("x" + juce::String (i));

    editor->rememberPlugin ("Gone Delay", "VST3", false);
    EXPECT_EQ (editor->recentPluginIds.size(), 64);
    EXPECT_EQ (editor->recentPluginIds[0], idOf ("Gone Delay"));
    EXPECT_EQ (preferences::readRecentPlugins(), editor->recentPluginIds);
}

TEST_F (CatalogFixture, PerformanceReportGetsTheCatalogTimeAndThePageProbes)
{
    const auto report = home().getChildFile ("perf.json");
    // The existing key must survive, which shows that later values are merged into the report
    // instead of replacing it.
    writeBytes (report, R"({"nativeStartupMs": 12})");
    setenv ("KXQ_STUDIO_PERF_REPORT", report.getFullPathName().toRawUTF8(), 1);

    pageReady();
    auto json = juce::JSON::parse (report.loadFileAsString());
    EXPECT_EQ ((int) json["nativeStartupMs"], 12);
    EXPECT_TRUE (json["backgroundCatalogMs"].isDouble() || json["backgroundCatalogMs"].isInt());

    // "ready" asked the page for the frame probe by name.
    bool probe = false;

    for (auto& m : drain())
        probe |= m["type"].toString() == "call" && m["name"].toString() == "frameProbe";

    EXPECT_TRUE (probe);

    page->send (R"({"type":"event","event":"studioAction","payload":{"action":"performanceSnapshot","data":{"stage":"settled","frames":240}}})");
    // Polls the file itself; until it parses and has the key, hasProperty() is false and the wait
    // goes on.
    ASSERT_TRUE (runMessagesUntil ([&] { return juce::JSON::parse (report.loadFileAsString()).hasProperty ("webSettled"); }));
    json = juce::JSON::parse (report.loadFileAsString());
    EXPECT_EQ ((int) json["web"]["frames"], 240);
    // Only the "settled" stage was sent, so no key for a startup stage may appear.
    EXPECT_FALSE (json.hasProperty ("webStartup"));
    unsetenv ("KXQ_STUDIO_PERF_REPORT");
}

//==============================================================================
TEST_F (WindowFixture, EngineLevelsAndPresetsInTheState)
{
    engine->inputLevel = 0.5f;
    // A gain of 0.5 is 20 * log10(0.5) = -6.02 dB. A gain of 0.0005 would be about -66 dB, so it
    // shows the floor of -60.
    engine->outputLevel = 0.0005f;
    writeBytes (StudioProcessor::presetDirectory().getChildFile ("Vocal.studio"), R"(<chain preset="Lead"/>)");
    writeBytes (StudioProcessor::presetDirectory().getChildFile ("Broken.studio"), "not xml");

    const auto state = engine->stateVar();
    EXPECT_NEAR ((double) state["inputDb"], -6.0206, 0.001);
    EXPECT_EQ ((double) state["outputDb"], -60.0);
    EXPECT_EQ (state["params"].size(), 0);

    std::map<juce::String, juce::String> presets;
    for (auto& p : *state["userPresets"].getArray())
        presets[p["id"].toString()] = p["name"].toString();

    // The id is the file name without its extension. The shown name comes from the preset
    // attribute, and falls back to the file name when the content is not XML.
    EXPECT_EQ (presets["Vocal"], "Lead");
    EXPECT_EQ (presets["Broken"], "Broken");

    const auto slot = state["slots"][4];
    juce::StringArray keys;
    for (auto& property : slot.getDynamicObject()->getProperties())
        keys.add (property.name.toString());

    EXPECT_EQ (keys.joinIntoString (","), "id,label,role,bus,bypass,mix,plugin,identifier");
}
}

namespace studio::test
{
TEST_F (WindowFixture, AvatarProbeAnswerIsWrittenWhenTheVariableIsOne)
{
    // Set before the page is ready and cleared at the end, because the environment is shared by
    // the whole process.
    setenv ("KXQ_AVATAR_DIAGNOSTIC", "1", 1);
    pageReady();

    std::optional<juce::var> call;

    for (int i = 0; i < 200 && ! call.has_value(); ++i)
    {
        runMessagesFor (50);

        // Empties the page's queue in each round, since other messages may arrive before the call.
        while (auto text = page->receive (10))
        {
            const auto message = juce::JSON::parse (juce::String (*text));

            if (message["type"].toString() == "call" && message["name"].toString() == "avatarProbe")
                call = message;
        }
    }

    ASSERT_TRUE (call.has_value()) << "the probe was never asked for";
    // The answer must repeat the call's id. Its value is a JSON string holding JSON text and a
    // newline; the file gets that text with the newline as CR LF.
    page->send (("{\"type\":\"result\",\"id\":" + (*call)["id"].toString()
                 + ",\"ok\":true,\"value\":\"{\\\"scripts\\\":[]}\\n\"}").toStdString());

    const auto file = supportFolder().getChildFile ("avatar-diagnostic.json");
    ASSERT_TRUE (runMessagesUntil ([&] { return file.existsAsFile(); }));
    EXPECT_EQ (readBytes (file), "{\"scripts\":[]}\r\n");
    unsetenv ("KXQ_AVATAR_DIAGNOSTIC");
}
}

#include "tests/engine/FakePlugin.h"

namespace studio::test
{
TEST_F (WindowFixture, ParametersOfTheSelectedPluginStopAt160)
{
    auto plugin = std::make_unique<FakePlugin> ("Many", 0);

    // Adds 299 parameters, well past the limit, each with a name longer than the 48 characters
    // expected below. The processor takes ownership of them.
    for (int i = 1; i < 300; ++i)
        static_cast<juce::AudioProcessor*> (plugin.get())->addParameter (
            new juce::AudioParameterFloat ("p" + juce::String (i), "A parameter with a long name number " + juce::String (i) + " and a great many more words",
                                           0.0f, 1.0f, 0.5f));

    engine->chain.setInstance (engine->selectedSlot, std::move (plugin), nullptr);

    const auto params = engine->stateVar()["params"];
    ASSERT_EQ (params.size(), 160);
    // Indices start at zero, so the last of 160 entries is 159: the list keeps the first
    // parameters and drops the rest.
    EXPECT_EQ ((int) params[159]["index"], 159);
    EXPECT_EQ (params[1]["name"].toString().length(), 48);
    EXPECT_LE (params[1]["text"].toString().length(), 16);
    EXPECT_EQ (engine->stateVar()["slots"][engine->selectedSlot]["plugin"].toString(), "Many");
}
}
