// Damaged and hostile stored files: deep nesting, cut and garbled
// documents, settings files that are not objects, a damaged plugins.xml.

#include "parse/StoredFiles.h"
#include "library/PluginCatalog.h"
#include "library/TextFiles.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace studio
{
namespace
{
// Appends the piece the given number of times; zero times gives an empty string. The space is
// reserved up front because the cases below ask for up to 100,000 repeats.
juce::String repeated (const char* piece, int times)
{
    juce::String text;
    text.preallocateBytes ((size_t) times * strlen (piece));

    for (int i = 0; i < times; ++i)
        text << piece;

    return text;
}

// Looks beside the file for names built from its base name, so general.json matches
// general.damaged-* in the same folder. It finds plain files and skips folders, which is why tests
// about other kinds of entry do their own search.
juce::Array<juce::File> damagedCopies (const juce::File& file)
{
    return file.getParentDirectory().findChildFiles (juce::File::findFiles, false,
                                                     file.getFileNameWithoutExtension() + ".damaged-*");
}

//==============================================================================
TEST (GuardedParse, RefusesDocumentsNestedDeeperThanAnyRealOne)
{
    // The json flag picks the JSON or the XML pair of functions. The parses flag states two
    // expectations at once: the depth check must give its opposite, and the parser must return
    // something exactly when it is true.
    struct Case { const char* what; juce::String text; bool json; bool parses; };

    // The limit is inclusive: maxDepth nested arrays still parse. In the string case an escaped
    // quote follows the 10,000 brackets, so a counter that ended the string there would misread
    // the rest. The entity case is barely nested, yet xmlTooDeep must refuse it too. The 3000
    // PLUGIN elements are siblings, and their quoted > and </ must not shift the count.
    const Case cases[] {
        { "100,000 opening brackets", repeated ("[", 100000), true, false },
        { "deep but closed arrays", repeated ("[", 5000) + repeated ("]", 5000), true, false },
        { "deep objects", repeated ("{\"a\":", 5000) + "1" + repeated ("}", 5000), true, false },
        { "at the limit", repeated ("[", guarded::maxDepth) + repeated ("]", guarded::maxDepth), true, true },
        { "brackets inside a string do not count", "{\"a\":\"" + repeated ("[", 10000) + "\\\"\"}", true, true },
        { "an ordinary object", "{\"webPort\": 49281, \"list\": [1, [2, {\"x\": null}]]}", true, true },
        { "deep elements", repeated ("<a>", 100000), false, false },
        { "deep closed elements", repeated ("<a>", 5000) + repeated ("</a>", 5000), false, false },
        { "entity declarations", "<!DOCTYPE a [<!ENTITY x \"xx\">]><a>&x;</a>", false, false },
        { "self-closing elements and quoted brackets stay shallow",
          "<?xml version=\"1.0\"?><!-- <a><a> --><KNOWNPLUGINS>" + repeated ("<PLUGIN name=\"a>b\" x='</'/>", 3000)
              + "<![CDATA[<a><a><a>]]></KNOWNPLUGINS>", false, true },
    };

    for (const auto& c : cases)
    {
        if (c.json)
        {
            EXPECT_EQ (guarded::jsonTooDeep (c.text), ! c.parses) << c.what;
            // A refused document comes back as void. The accepted cases are arrays and objects, so
            // a non-void result means they were really parsed.
            EXPECT_EQ (! guarded::parseJson (c.text).isVoid(), c.parses) << c.what;
        }
        else
        {
            EXPECT_EQ (guarded::xmlTooDeep (c.text), ! c.parses) << c.what;
            EXPECT_EQ (guarded::parseXml (c.text) != nullptr, c.parses) << c.what;
        }
    }
}

//==============================================================================
TEST (SettingsFiles, AChangeKeepsADamagedFileAsideAndItsReadableMembers)
{
    // keptKeys names the members that must survive the damage. Their number is checked as well, so
    // a half-read member that slips through fails the case.
    struct Case { const char* what; juce::String text; juce::StringArray keptKeys; };

    // A member survives when its value was complete before the damage. In the first cut text
    // webPort and windowMode are whole while showAllDesktops stops at "tr", so two are kept. A
    // nested object that never closes is dropped whole, without its inner values. The array is
    // valid JSON but has the wrong shape, so it counts as damaged with nothing to keep.
    const Case cases[] {
        { "an array", "[1, 2, 3]", {} },
        { "cut in a value", "{\r\n  \"webPort\": 49300,\r\n  \"windowMode\": \"mini\",\r\n  \"showAllDesktops\": tr", { "webPort", "windowMode" } },
        { "cut in a nested object", "{\"webPort\": 49300, \"extra\": {\"a\": [1, 2", { "webPort" } },
        { "garbage after a member", "{\"webPort\": 49300, \"windowMode\": \"wheel\" ]]]", { "webPort", "windowMode" } },
        { "binary garbage", juce::String::fromUTF8 ("\x01\x02\xff\xfe garbage"), {} },
        { "empty", "", {} },
        { "nested too deeply", "{\"webPort\": 49300, \"deep\": " + repeated ("[", 100000), { "webPort" } },
    };

    const auto file = test::supportFolder().getChildFile ("general.json");

    for (const auto& c : cases)
    {
        // Each case starts from an empty folder; a copy set aside by the case before would
        // otherwise be counted below.
        test::supportFolder().deleteRecursively();
        test::writeBytes (file, c.text);

        // Read before the change, while the damaged text is still in place: the values salvaged
        // here are what the rewritten file is compared with.
        const auto contents = guarded::readStored (file, guarded::Shape::object);
        EXPECT_TRUE (contents.damaged) << c.what;

        // This key appears in none of the damaged texts, so storing it adds exactly one member to
        // those that were kept.
        ASSERT_TRUE (setStoredMember (file, "hideAfterPluginSelected", false)) << c.what;

        const auto written = guarded::parseJsonFile (file);
        ASSERT_TRUE (written.isObject()) << c.what;
        // A missing member would read as false too; the member count that follows is what shows it
        // was stored.
        EXPECT_FALSE ((bool) written["hideAfterPluginSelected"]) << c.what;

        auto* object = written.getDynamicObject();
        // For the text cut in a value this is 2 kept members plus the new one, so 3.
        EXPECT_EQ (object->getProperties().size(), c.keptKeys.size() + 1) << c.what;

        for (const auto& key : c.keptKeys)
            EXPECT_EQ (object->getProperty (key), contents.value[key.toRawUTF8()]) << c.what << " " << key;

        // One change makes one copy, and it holds the damaged bytes unaltered, even when the file
        // was empty.
        const auto aside = damagedCopies (file);
        ASSERT_EQ (aside.size(), 1) << c.what;
        EXPECT_EQ (test::readBytes (aside[0]), c.text) << c.what;
    }
}

TEST (SettingsFiles, AGoodFileIsChangedInPlaceAndAFolderInTheWayIsLeftAlone)
{
    test::supportFolder().deleteRecursively();
    const auto file = test::supportFolder().getChildFile ("general.json");
    test::writeBytes (file, "{\"webPort\": 49300}");

    EXPECT_FALSE (guarded::readStored (file, guarded::Shape::object).damaged);
    ASSERT_TRUE (setStoredMember (file, "windowMode", "mini"));
    // Changing one member must carry the others over.
    EXPECT_EQ ((int) guarded::parseJsonFile (file)["webPort"], 49300);
    EXPECT_EQ (guarded::parseJsonFile (file)["windowMode"].toString(), "mini");
    EXPECT_TRUE (damagedCopies (file).isEmpty());

    // A folder in its place is left alone, and nothing is written.
    test::blockWithFolder (file);
    // A folder reads as damaged, like a broken file, but here the change has to fail instead of
    // setting it aside and writing anew.
    EXPECT_TRUE (guarded::readStored (file, guarded::Shape::object).damaged);
    EXPECT_FALSE (setStoredMember (file, "windowMode", "full"));
    EXPECT_TRUE (file.getChildFile ("keep").existsAsFile());
}

//==============================================================================
juce::PluginDescription describe (const juce::String& name, int uid)
{
    // The path is derived from the name: "Alpha" gives /usr/lib/vst3/Alpha.vst3. The done lists in
    // the tests below spell out the same paths, so the two must stay in step.
    juce::PluginDescription d;
    d.name = name;
    d.descriptiveName = name;
    d.manufacturerName = "Maker";
    d.pluginFormatName = "VST3";
    d.category = "Fx";
    d.fileOrIdentifier = "/usr/lib/vst3/" + name + ".vst3";
    d.uniqueId = uid;
    d.deprecatedUid = uid;
    return d;
}

TEST (PluginCatalog, ADamagedCacheIsKeptAsideWithItsReadableEntriesAndLostFilesAreScannedAgain)
{
    // damage takes the text of a good catalog and returns what to store in its place. recovered
    // lists the names in the order the snapshot must give them.
    struct Case { const char* what; std::function<juce::String (const juce::String&)> damage; juce::StringArray recovered; };

    // The first case keeps 40 characters of the last PLUGIN tag, which leaves it unfinished. It
    // expects Gamma to be lost, so it relies on Gamma standing last in the file although it is
    // passed in first. The garbled case removes the closing quote of Beta's name, and Gamma after
    // it must still be found. The settings document is well-formed XML but no catalog, so it
    // yields nothing.
    const Case cases[] {
        { "cut in the middle of the last plug-in",
          [] (const juce::String& good) { return good.substring (0, good.lastIndexOf ("<PLUGIN") + 40); },
          { "Alpha", "Beta" } },
        { "cut after the last plug-in",
          [] (const juce::String& good) { return good.substring (0, good.indexOf ("</KNOWNPLUGINS>")); },
          { "Alpha", "Beta", "Gamma" } },
        { "garbled in the middle",
          [] (const juce::String& good) { return good.replace ("name=\"Beta\"", "name=\"Be<<ta"); },
          { "Alpha", "Gamma" } },
        { "garbage", [] (const juce::String&) { return juce::String ("not a catalog"); }, {} },
        { "another document", [] (const juce::String&) { return juce::String ("<settings/>"); }, {} },
        { "nested too deeply",
          [] (const juce::String& good) { return good.replace ("</KNOWNPLUGINS>", repeated ("<a>", 100000)); },
          { "Alpha", "Beta", "Gamma" } },
    };

    for (const auto& c : cases)
    {
        test::supportFolder().deleteRecursively();
        test::writePluginsXml ({ describe ("Gamma", 3), describe ("Beta", 2), describe ("Alpha", 1) });

        const auto cache = test::supportFolder().getChildFile ("plugins.xml");
        const auto damaged = c.damage (test::readBytes (cache));
        test::writeBytes (cache, damaged);

        const auto doneList = test::supportFolder().getChildFile ("scanned-files.txt");
        // All three files start out as done, so that the check further down can see which ones
        // loading takes off the list.
        test::writeBytes (doneList, "/usr/lib/vst3/Alpha.vst3\r\n/usr/lib/vst3/Beta.vst3\r\n/usr/lib/vst3/Gamma.vst3\r\n");

        PluginCatalog catalog;
        catalog.loadCache();

        // Names and paths are gathered in snapshot order and later compared as lists, so the order
        // counts as well as the content.
        juce::StringArray names, paths;

        for (const auto& e : catalog.snapshot())
        {
            names.add (e.name);
            paths.add (e.description.fileOrIdentifier);
        }

        EXPECT_EQ (names, c.recovered) << c.what;

        // The damaged file is kept as it was, beside a catalog of what was read.
        const auto aside = damagedCopies (cache);
        ASSERT_EQ (aside.size(), 1) << c.what;
        EXPECT_EQ (test::readBytes (aside[0]), damaged) << c.what;

        // A second catalog reads what the first one left on disk. The same number of entries and
        // no notice show that loading replaced the damaged file with a good one, even when nothing
        // was recovered.
        PluginCatalog reloaded;
        reloaded.loadCache();
        EXPECT_EQ (reloaded.snapshot().size(), (size_t) c.recovered.size()) << c.what;
        EXPECT_TRUE (reloaded.takeDamageNotice().isEmpty()) << c.what;

        // The done list hides only what the catalog still holds.
        juce::StringArray done;
        // With Gamma lost, Alpha and Beta stay listed and Gamma's path is gone. If it stayed, the
        // next scan would skip a file that the catalog no longer holds.
        done.addLines (test::readBytes (doneList));
        done.removeEmptyStrings();
        EXPECT_EQ (done, paths) << c.what;

        // The user is told once, and told what became of what was there.
        const auto kept = "The plugin library file was damaged and was kept as " + aside[0].getFileName() + ". ";
        const auto told = c.recovered.isEmpty()
                        ? kept + "No plugin could be recovered from it; plugins will be found again by the next scan."
                        : kept + juce::String (c.recovered.size()) + (c.recovered.size() == 1 ? " plugin was" : " plugins were")
                              + " recovered from it; the others will be found again by the next scan.";
        EXPECT_EQ (catalog.takeDamageNotice(), told) << c.what;
        // Taking the notice clears it, so a second call has nothing to tell.
        EXPECT_TRUE (catalog.takeDamageNotice().isEmpty());
    }
}

TEST (PluginCatalog, AFolderInTheCachesPlaceIsLeftAloneAndAFailedSaveIsToldOnceAScan)
{
    test::supportFolder().deleteRecursively();
    const auto cache = test::supportFolder().getChildFile ("plugins.xml");
    test::blockWithFolder (cache);
    const auto doneList = test::supportFolder().getChildFile ("scanned-files.txt");
    test::writeBytes (doneList, "/usr/lib/vst3/Alpha.vst3\r\n/usr/lib/vst3/Beta.vst3\r\n");

    // Not moved aside like a damaged file: a folder stays where it is, as in
    // the place of every other stored file. What it stood for is scanned again.
    PluginCatalog catalog;
    catalog.loadCache();
    EXPECT_TRUE (catalog.snapshot().empty());
    EXPECT_TRUE (cache.getChildFile ("keep").existsAsFile());
    EXPECT_TRUE (damagedCopies (cache).isEmpty());
    // damagedCopies finds plain files and would miss a folder that had been moved aside, so this
    // search takes in both.
    EXPECT_TRUE (test::supportFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "plugins.damaged-*").isEmpty());
    EXPECT_TRUE (catalog.takeDamageNotice().isEmpty());
    // Nothing could be read, so neither path may still count as done.
    EXPECT_EQ (test::readBytes (doneList), "");

    // Nothing is written there; the first failed save of a scan is told.
    auto entry = [] (const juce::String& name, int uid)
    {
        // The id is made from the description, so the description has to be filled in first.
        CatalogEntry e;
        e.description = describe (name, uid);
        e.id = e.description.createIdentifierString();
        e.name = name;
        return e;
    };

    // False means that the save failed, not that the entry was refused: it stays in memory, and
    // after the second call the snapshot holds both.
    EXPECT_FALSE (catalog.addScanned ({ entry ("Alpha", 1) }));
    EXPECT_TRUE (catalog.isUnsaved());
    const auto notice = catalog.takeSaveNotice();
    EXPECT_TRUE (notice.startsWith ("The plugin library could not be saved: ")) << notice;
    EXPECT_TRUE (notice.endsWith (". Saving is tried again at the next scan.")) << notice;
    // This save fails as well, but the notice for this scan was already taken, so no new one
    // appears.
    EXPECT_FALSE (catalog.addScanned ({ entry ("Beta", 2) }));
    EXPECT_TRUE (catalog.takeSaveNotice().isEmpty());
    EXPECT_TRUE (cache.getChildFile ("keep").existsAsFile());
    EXPECT_EQ (catalog.snapshot().size(), 2u);

    // The next scan tries the save again first: told again when it fails,
    // and once the way is clear the catalog is saved whole.
    juce::AudioPluginFormatManager noFormats;
    // Without formats there are no plug-in files to look for, which leaves the retry of the
    // pending save. Shutdown ends the scan before the result is read, and no message loop is
    // needed.
    catalog.startScan (noFormats);
    catalog.shutdown();
    // Starting a scan allows one more notice, and the same obstacle gives the same text.
    EXPECT_EQ (catalog.takeSaveNotice(), notice);

    cache.deleteRecursively();
    catalog.startScan (noFormats);
    catalog.shutdown();
    EXPECT_FALSE (catalog.isUnsaved());
    EXPECT_TRUE (catalog.takeSaveNotice().isEmpty());

    PluginCatalog reloaded;
    reloaded.loadCache();
    // Alpha and Beta came in through separate calls whose saves both failed; the one save that
    // worked must contain the two of them.
    EXPECT_EQ (reloaded.snapshot().size(), 2u);
}

TEST (PluginCatalog, WhatStoodInTheCachesPlaceIsSaid)
{
    // A socket or a FIFO holds no catalog: it is moved aside unread, and the
    // sentence says what it was rather than counting plugins "recovered".
    struct Case { const char* what; std::function<bool (const juce::File&)> make; const char* kind; };
    const Case cases[] {
        { "socket", [] (const juce::File& f)
          {
              // Binding creates the entry in the file system, and it outlives the closed
              // descriptor. That leaves a socket with no process behind it in the catalog's place.
              const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
              sockaddr_un address {};
              address.sun_family = AF_UNIX;
              // The address starts zeroed and the copy stops one byte short, so the path ends with
              // a zero byte.
              std::strncpy (address.sun_path, f.getFullPathName().toRawUTF8(), sizeof (address.sun_path) - 1);
              const bool made = ::bind (fd, (const sockaddr*) &address, sizeof (address)) == 0;
              ::close (fd);
              return made;
          }, "a socket" },
        { "FIFO", [] (const juce::File& f) { return ::mkfifo (f.getFullPathName().toRawUTF8(), 0600) == 0; }, "a FIFO (a named pipe)" },
    };

    for (const auto& c : cases)
    {
        test::supportFolder().deleteRecursively();
        // Neither bind nor mkfifo creates missing parent folders, so the folder just deleted has
        // to be made again.
        test::supportFolder().createDirectory();
        const auto cache = test::supportFolder().getChildFile ("plugins.xml");
        ASSERT_TRUE (c.make (cache)) << c.what;

        PluginCatalog catalog;
        catalog.loadCache();
        EXPECT_TRUE (catalog.snapshot().empty()) << c.what;

        // The search takes files and folders alike, because the framework may report these entries
        // as either.
        const auto aside = test::supportFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "plugins.damaged-*");
        ASSERT_EQ (aside.size(), 1) << c.what;
        EXPECT_FALSE (cache.exists()) << c.what;
        EXPECT_EQ (catalog.takeDamageNotice(),
                   juce::String ("In the place of the plugin library file there was ") + c.kind + ", not a file. "
                       + "It was moved aside, unread, as " + aside[0].getFileName()
                       + "; plugins will be found again by the next scan.") << c.what;

        // The framework takes a socket for a folder and would leave it behind.
        ::unlink (aside[0].getFullPathName().toRawUTF8());
    }
}

// The counterpart to the damage tests: an intact catalog loads without a notice and without a copy
// beside it.
TEST (PluginCatalog, AGoodCacheIsNotSetAside)
{
    test::supportFolder().deleteRecursively();
    test::writePluginsXml ({ describe ("Alpha", 1) });
    PluginCatalog catalog;
    catalog.loadCache();

    EXPECT_EQ (catalog.snapshot().size(), 1u);
    EXPECT_TRUE (catalog.takeDamageNotice().isEmpty());
    EXPECT_TRUE (damagedCopies (test::supportFolder().getChildFile ("plugins.xml")).isEmpty());
}
}
}
