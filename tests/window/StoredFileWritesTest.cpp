// Every stored file the studio window rewrites, damaged (cut off, garbage, the
// wrong type), then written once by the page action or event that writes it,
// on a real engine and window: the action goes to the window's page action
// handler as the page sends it (the page's ready through a socket client on the
// real bridge). What can be read of the damaged file is in what is written,
// with the action's change, and the damaged original is kept aside beside it,
// byte for byte.

#include "app/BrowserHotkeys.h"
#include "platform/testing/FakeHotKeys.h"
#include "tests/window/WindowFixtures.h"

namespace studio::test
{
namespace
{
juce::Array<juce::File> keptAside (const juce::File& file)
{
    return file.getParentDirectory().findChildFiles (juce::File::findFiles, false,
                                                     file.getFileNameWithoutExtension() + ".damaged-*");
}

juce::File credentialsFile()
{
    return supportFolder().getSiblingFile ("ZQJ").getChildFile ("credentials.json");
}

/** The ids the catalog gives the plug-ins of the fixture. */
struct Ids
{
    juce::String comp, synth, verb;
};

struct StoredFileWrites;

struct Row
{
    const char* file;
    /** The damaged text, given the catalog's ids. */
    std::function<juce::String (const Ids&)> damaged;
    /** The page action or event that writes the file once. */
    std::function<void (StoredFileWrites&)> write;
    /** The written file's value after a cut: holds the readable parts. */
    std::function<void (const juce::var& written, const Ids&)> check;
    /** The written file's value holds the change, whatever the damage; none
        where a file with nothing readable (garbage, the wrong type) is not
        rewritten. */
    std::function<void (const juce::var& written, const Ids&)> changed = nullptr;
};

/** A row with one way of damage: "cut off" (the row's own text), "garbage" or "the wrong type". */
struct Case
{
    const Row* row;
    const char* kind;
};

void PrintTo (const Case& c, std::ostream* os) { *os << c.row->file << ", " << c.kind; }

struct StoredFileWrites : WindowFixture, ::testing::WithParamInterface<Case>
{
    Ids ids;
    juce::String damagedText;
    std::unique_ptr<BrowserHotkeys> hotkeys;
    juce::File screenshotFolder;

    juce::File target() const
    {
        const juce::String name (GetParam().row->file);
        return name == "credentials.json" ? credentialsFile() : supportFolder().getChildFile (name);
    }

    void prepareFiles() override
    {
        supportFolder().deleteRecursively();
        credentialsFile().getParentDirectory().deleteRecursively();

        auto synth = pluginAt ("ZamSynth", "/usr/lib/vst3/ZamSynth.vst3");
        synth.isInstrument = true;
        auto verb = pluginAt ("ZamVerb", "/usr/lib/vst3/ZamVerb.vst3");
        verb.category = "Reverb";
        writePluginsXml ({ pluginAt ("ZamComp", "/usr/lib/vst3/ZamComp.vst3"), synth, verb });

        {
            StudioProcessor first;
            const auto entries = first.catalog.snapshot();
            ASSERT_EQ (entries.size(), 3u);

            for (auto& e : entries)
                (e.name == "ZamComp" ? ids.comp : e.name == "ZamSynth" ? ids.synth : ids.verb) = e.id;
        }

        const juce::String kind (GetParam().kind);
        const auto cut = GetParam().row->damaged (ids);

        if (kind == "garbage")
            damagedText = juce::String::fromUTF8 ("\x01\x02\xc3\xa9 }{][ <<>> garbage \"\\");
        else if (kind == "the wrong type")
            damagedText = cut.startsWith ("[") ? "{\"id\": \"1\"}" : "[1, 2, 3]";
        else
            damagedText = cut;

        writeBytes (target(), damagedText);
    }

    void SetUp() override
    {
        WindowFixture::SetUp();
        hotkeys = std::make_unique<BrowserHotkeys> ([] (juce::String) {}, std::make_unique<platform::FakeHotKeys>());

        screenshotFolder = home().getChildFile ("Pictures elsewhere");
        editor->desktop.launchChooser = [this] (std::unique_ptr<juce::FileChooser>&, const juce::String&, const juce::File&,
                                                const juce::String&, int, std::function<void (const juce::File&)> done)
        {
            screenshotFolder.createDirectory();
            done (screenshotFolder);
        };
    }

    void TearDown() override
    {
        hotkeys.reset();
        WindowFixture::TearDown();
    }

    /** Runs a page action as the page sends it. */
    void act (const juce::String& json) { editor->receive (juce::var (json)); }
};

TEST_P (StoredFileWrites, KeepTheReadablePartsAndTheDamagedOriginal)
{
    const auto& row = *GetParam().row;
    const bool cut = juce::String (GetParam().kind) == "cut off";
    const auto file = target();

    if (row.write != nullptr)
        row.write (*this);

    runMessagesFor (200);

    const auto text = readBytes (file);
    const auto written = file.hasFileExtension ("xml") ? juce::var (text) : juce::JSON::parse (text);
    ASSERT_FALSE (written.isVoid()) << "not written, or not JSON: " << text;
    if (cut && row.check != nullptr)
        row.check (written, ids);

    if (row.changed != nullptr)
        row.changed (written, ids);

    const auto aside = keptAside (file);
    ASSERT_EQ (aside.size(), 1);
    EXPECT_EQ (readBytes (aside[0]), damagedText);
}

const std::vector<Row> rows {
    { "general.json",
      [] (const Ids&) { return "{\r\n  \"webPort\": 49300,\r\n  \"windowMode\": \"mini\",\r\n  \"showAllDesktops\": tr"; },
      [] (StoredFileWrites& t) { t.act (R"({"action": "setHideAfterPluginSelected", "enabled": false})"); },
      [] (const juce::var& w, const Ids&)
      {
          EXPECT_EQ ((int) w["webPort"], 49300);
          EXPECT_EQ (w["windowMode"].toString(), "mini");
      },
      [] (const juce::var& w, const Ids&) { EXPECT_TRUE (w.hasProperty ("hideAfterPluginSelected") && ! (bool) w["hideAfterPluginSelected"]); } },

    { "settings.json",
      [] (const Ids&) { return "{\"processingMode\": \"studio\", \"voiceMuted\": true, \"hints\": fa"; },
      [] (StoredFileWrites& t) { t.act (R"({"action": "setGreeting", "enabled": false})"); },
      [] (const juce::var& w, const Ids&)
      {
          EXPECT_EQ (w["processingMode"].toString(), "studio");
          EXPECT_TRUE ((bool) w["voiceMuted"]);
      },
      [] (const juce::var& w, const Ids&) { EXPECT_TRUE (w.hasProperty ("greeting") && ! (bool) w["greeting"]); } },

    { "credentials.json",
      [] (const Ids&) { return "{\"voice_muted\": \"1\", \"startup_hints\": \"0\", \"studio_tts_voice_id\": \"ab"; },
      [] (StoredFileWrites& t) { t.act (R"({"action": "setGreeting", "enabled": false})"); },
      [] (const juce::var& w, const Ids&)
      {
          EXPECT_EQ (w["voice_muted"].toString(), "1");
          EXPECT_EQ (w["startup_hints"].toString(), "0");
      },
      [] (const juce::var& w, const Ids&) { EXPECT_EQ (w["voice_greeting"].toString(), "0"); } },

    { "storage.json",
      [] (const Ids&) { return "{\"kept\": 1, \"screenshots\": \"/nowhere/faces\", \"cut\": \"ab"; },
      [] (StoredFileWrites& t) { t.act (R"({"action": "changeScreenshotLocation"})"); },
      [] (const juce::var& w, const Ids&)
      {
          EXPECT_EQ ((int) w["kept"], 1);
      },
      [] (const juce::var& w, const Ids&) { EXPECT_EQ (w["screenshots"].toString(), home().getChildFile ("Pictures elsewhere").getFullPathName()); } },

    { "rack-promo.json",
      [] (const Ids&) { return "{\"lastImpressionAt\": 1700000000000, \"dueAt\": 17"; },
      // The page is given what can be read, and sends it back whole with its change.
      [] (StoredFileWrites& t)
      {
          auto record = t.editor->rackPromo();
          ASSERT_TRUE (record.isObject());
          record.getDynamicObject()->setProperty ("dueAt", (juce::int64) 1800000000000);
          auto* payload = new juce::DynamicObject();
          payload->setProperty ("action", "saveRackPromo");
          payload->setProperty ("record", record);
          t.act (juce::JSON::toString (juce::var (payload)));
      },
      [] (const juce::var& w, const Ids&)
      {
          EXPECT_EQ ((juce::int64) w["lastImpressionAt"], 1700000000000);
      },
      [] (const juce::var& w, const Ids&) { EXPECT_EQ ((juce::int64) w["dueAt"], 1800000000000); } },

    { "recent-plugins.json",
      [] (const Ids& ids) { return "[\"" + ids.comp + "\", \"gone-plugin\", \"" + ids.synth.substring (0, 3); },
      // A load in the DAW reports the plug-in it loaded.
      [] (StoredFileWrites& t) { t.editor->rememberPlugin ("ZamSynth", "VST3", true); },
      [] (const juce::var& w, const Ids& ids)
      {
          ASSERT_TRUE (w.isArray());
          juce::StringArray got;

          for (auto& id : *w.getArray())
              got.add (id.toString());

          EXPECT_EQ (got.joinIntoString (" "), ids.synth + " " + ids.comp + " gone-plugin");
      },
      [] (const juce::var& w, const Ids& ids) { EXPECT_EQ (w[0].toString(), ids.synth); } },

    { "plugin-install-dates.json",
      [] (const Ids& ids) { return "{\"" + ids.comp + "\": 1600000000000, \"" + ids.synth + "\": 16"; },
      // The page's ready starts the catalog job, which dates the plug-in the file no longer dates.
      [] (StoredFileWrites& t) { t.pageReady(); },
      [] (const juce::var& w, const Ids& ids)
      {
          EXPECT_EQ ((juce::int64) w[ids.comp.toRawUTF8()], 1600000000000);
          EXPECT_TRUE (w.hasProperty (ids.synth.toRawUTF8()));
      },
      [] (const juce::var& w, const Ids& ids) { EXPECT_TRUE (w.hasProperty (ids.comp.toRawUTF8()) && w.hasProperty (ids.synth.toRawUTF8())); } },

    { "chat-history.json",
      [] (const Ids&) { return "[\r\n  {\"id\": \"1\", \"role\": \"user\", \"text\": \"kept\", \"time\": \"t\"},\r\n  {\"id\": \"2\", \"ro"; },
      // A message of the chat.
      [] (StoredFileWrites& t) { t.engine->rememberMessage ("user", "new"); },
      [] (const juce::var& w, const Ids&)
      {
          ASSERT_TRUE (w.isArray());
          ASSERT_EQ (w.size(), 2);
          EXPECT_EQ (w[0]["text"].toString(), "kept");
          EXPECT_EQ (w[1]["text"].toString(), "new");
      },
      [] (const juce::var& w, const Ids&) { ASSERT_TRUE (w.isArray() && w.size() > 0); EXPECT_EQ (w[w.size() - 1]["text"].toString(), "new"); } },

    { "key-bindings.json",
      [] (const Ids&)
      {
          return "[\r\n  {\"id\": \"toggle\", \"code\": \"KeyK\", \"modifiers\": 6144, \"label\": \"Ctrl+Option+K\"},\r\n"
                 "  {\"id\": \"p1\", \"code\": \"KeyQ\", \"modi";
      },
      [] (StoredFileWrites& t)
      {
          t.act (R"({"action": "setKeyBinding", "id": ")" + t.ids.comp
                 + R"(", "code": "KeyJ", "modifiers": 6144, "label": "Ctrl+Option+J"})");
      },
      [] (const juce::var& w, const Ids& ids)
      {
          ASSERT_TRUE (w.isArray());
          juce::StringArray got;

          for (auto& b : *w.getArray())
              got.add (b["id"].toString() + " " + b["code"].toString());

          EXPECT_EQ (got.joinIntoString (", "), "toggle KeyK, " + ids.comp + " KeyJ");
      },
      [] (const juce::var& w, const Ids& ids)
      {
          ASSERT_TRUE (w.isArray());
          EXPECT_TRUE (std::any_of (w.getArray()->begin(), w.getArray()->end(), [&] (const juce::var& b)
                                    { return b["id"].toString() == ids.comp && b["code"].toString() == "KeyJ"; }))
              << juce::JSON::toString (w);
      } },

    { "chain-effect-history.json",
      [] (const Ids&) { return "{\"VST3:delay\": [\"kept-key\"], \"VST3:reverb\": [\"ab"; },
      // A chain asked of the assistant rotates the reverb it picks.
      [] (StoredFileWrites& t) { t.editor->handleBrowserCommand ("build me a vocal chain"); },
      [] (const juce::var& w, const Ids&)
      {
          ASSERT_TRUE (w["VST3:delay"].isArray());
          EXPECT_EQ (w["VST3:delay"][0].toString(), "kept-key");
      },
      [] (const juce::var& w, const Ids&) { EXPECT_TRUE (w["VST3:reverb"].isArray() && w["VST3:reverb"].size() > 0); } },

    // The catalog's own file is rewritten at start, from what it can still read
    // (the plug-ins before the cut, in the middle of the last one's name); the
    // plug-in after the cut is scanned again.
    { "plugins.xml",
      [] (const Ids&)
      {
          const auto good = readBytes (supportFolder().getChildFile ("plugins.xml"));
          return good.substring (0, good.lastIndexOf ("<PLUGIN") + 18);
      },
      nullptr,
      [] (const juce::var& w, const Ids&)
      {
          const auto xml = juce::parseXML (w.toString());
          ASSERT_NE (xml, nullptr);
          juce::StringArray names;

          for (auto* plugin : xml->getChildIterator())
              names.add (plugin->getStringAttribute ("name"));

          const auto damaged = readBytes (keptAside (supportFolder().getChildFile ("plugins.xml"))[0]);
          juce::StringArray whole;

          for (auto* name : { "ZamComp", "ZamSynth", "ZamVerb" })
              if (damaged.contains ("name=\"" + juce::String (name) + "\""))
                  whole.add (name);

          names.sort (false);
          EXPECT_EQ (whole.size(), 2);
          EXPECT_EQ (names, whole) << w.toString();
      } },

    { "shortcut-settings.json",
      [] (const Ids&) { return "{\"queueModifier\": 2048, \"cut\": \"ab"; },
      [] (StoredFileWrites& t) { t.act (R"({"action": "setShortcutQueueModifier", "modifier": 4096})"); },
      // Its one member is the one the action changes: nothing else to keep.
      nullptr,
      [] (const juce::var& w, const Ids&) { EXPECT_EQ ((int) w["queueModifier"], 4096); } },
};

std::vector<Case> cases()
{
    std::vector<Case> list;

    for (const auto& row : rows)
        for (const char* kind : { "cut off", "garbage", "the wrong type" })
            if (row.changed != nullptr || juce::String (kind) == "cut off")
                list.push_back ({ &row, kind });

    return list;
}

INSTANTIATE_TEST_SUITE_P (Files, StoredFileWrites, ::testing::ValuesIn (cases()),
                          [] (const auto& c)
                          {
                              return (juce::String (c.param.row->file).retainCharacters ("abcdefghijklmnopqrstuvwxyz") + "_"
                                      + juce::String (c.param.kind).removeCharacters (" ,"))
                                  .toStdString();
                          });
}
}
