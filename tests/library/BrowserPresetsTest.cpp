/*
 * Exercises a folder-backed store of plug-in chains and imported preset files through its public
 * calls, checking both the answers and the files left on disk. A test usually saves or imports,
 * keeps the id that comes back, and uses it to find, rename or remove the recipe, a .json file
 * named after that id; an import also keeps a copy of the source as its payload. Refusals come
 * back as an empty id or false, so several tests also count what is left in the folder. Tests pick
 * the fixture's catalogue entries by index, so the order of that list matters.
 */
#include "library/BrowserPresets.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace studio
{
namespace
{
CatalogEntry effect (const juce::String& name, int uid, bool instrument = false, const juce::String& format = "VST3")
{
    juce::PluginDescription d;
    d.name = name;
    d.manufacturerName = "Maker";
    d.pluginFormatName = format;
    // The path ends in .vst3 whatever the format, so a refusal of the "LADSPA" entry has to come
    // from its format name.
    d.fileOrIdentifier = "/usr/lib/vst3/" + name + ".vst3";
    d.uniqueId = uid;
    d.isInstrument = instrument;
    return toEntry (d);
}

// Entries 0 and 1 are plain effects a chain may hold, 2 is an instrument and 3 has another format;
// the refusal tests rely on those positions. The folder is declared before the store because
// members are initialised in that order and the store is built from it.
struct BrowserPresetsTest : ::testing::Test
{
    juce::File folder = test::supportFolder().getChildFile ("BrowserPresets");
    BrowserPresets presets { folder };
    std::vector<CatalogEntry> catalog { effect ("Comp", 1), effect ("Verb", 2), effect ("Synth", 3, true),
                                        effect ("Odd", 4, false, "LADSPA") };

    juce::String id (int i) const { return catalog[(size_t) i].id; }

    // Directories count too, but hidden entries do not: a leftover whose name starts with a dot
    // would not change the number.
    int filesInFolder() const { return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles); }

    // Makes a file of exactly the given size without writing all of it. For 5000 bytes it writes
    // 16, moves to offset 4999 and writes one more; for 10 it writes just those 10; for 0 the
    // stream only creates the file. This keeps the files at the size limit cheap.
    juce::File fstFile (const juce::String& name, juce::int64 size) const
    {
        const auto file = test::home().getChildFile (name);
        // A JUCE output stream opens an existing file at its end, so an older file of this name
        // would otherwise be added to.
        file.deleteFile();
        juce::FileOutputStream out (file);
        if (size > 0)
        {
            out.writeRepeatedByte ('p', (size_t) juce::jmin<juce::int64> (size, 16));
            out.flush();
            out.setPosition (size - 1);
            if (size > 16)
                out.writeByte ('e');
        }
        return file;
    }
};

TEST_F (BrowserPresetsTest, IdsThatCouldLeaveTheFolderNameNoFile)
{
    // Each text breaks the id rule in its own way: a slash, dots, an upper-case letter, a space or
    // nothing at all. Every call that takes an id must refuse them itself, since an id becomes
    // part of a file name.
    for (const auto* bad : { "a/b", "..", "A", "", "a.b", "../x", "a b" })
    {
        EXPECT_FALSE (BrowserPresets::isValidId (bad)) << bad;
        EXPECT_EQ (presets.metadata (bad), juce::File()) << bad;
        EXPECT_EQ (presets.payload (bad), juce::File()) << bad;
        EXPECT_TRUE (presets.find (bad).isVoid()) << bad;
        EXPECT_FALSE (presets.remove (bad)) << bad;
        EXPECT_FALSE (presets.rename (bad, "Name")) << bad;
    }

    // The var takes over the reference-counted object, so nothing deletes it here. The id inside
    // the recipe is checked as well: used as a file name, "../escape" would land one level above
    // the store's folder, which is where the test looks.
    auto* object = new juce::DynamicObject();
    object->setProperty ("id", "../escape");
    EXPECT_EQ (presets.write (juce::var (object)), "");
    EXPECT_FALSE (test::supportFolder().getChildFile ("escape.json").exists());

    // An accepted id, so that a check refusing everything would not pass.
    EXPECT_TRUE (BrowserPresets::isValidId ("0123-abc"));
}

TEST_F (BrowserPresetsTest, SaveWritesTheRecipe)
{
    // 100 letters with two spaces on either side must end as 80 letters, which fixes the order of
    // steps: trim, then cut. Cutting to 80 first would keep two spaces and 78 letters, and
    // trimming would leave 78.
    const auto name = "  " + juce::String::repeatedString ("n", 100) + "  ";
    // The ids are given in the reverse of catalogue order, so the checks on "plugins" below show
    // that the chain keeps the caller's order.
    const auto saved = presets.save (name, { id (1), id (0) }, catalog, {});
    ASSERT_EQ (saved.length(), 32);

    const auto text = test::readBytes (folder.getChildFile (saved + ".json"));
    EXPECT_TRUE (text.contains ("\r\n"));

    const auto recipe = juce::JSON::parse (text);
    auto* object = recipe.getDynamicObject();
    ASSERT_NE (object, nullptr);

    juce::StringArray keys;
    for (const auto& p : object->getProperties())
        keys.add (p.name.toString());

    // The properties keep the order in which they were set, so this compares the order of the keys
    // as well as their names.
    EXPECT_EQ (keys, juce::StringArray ({ "schema", "id", "name", "type", "daw", "plugins", "updated" }));
    EXPECT_EQ ((int) recipe["schema"], 1);
    EXPECT_EQ (recipe["id"].toString(), saved);
    EXPECT_EQ (recipe["name"].toString(), juce::String::repeatedString ("n", 80));
    EXPECT_EQ (recipe["type"].toString(), "Chain recipe");
    EXPECT_EQ (recipe["daw"].toString(), "Any supported DAW");
    ASSERT_EQ (recipe["plugins"].size(), 2);
    EXPECT_EQ (recipe["plugins"][0]["name"].toString(), "Verb");
    EXPECT_EQ (recipe["plugins"][1]["id"].toString(), id (0));
    EXPECT_EQ (recipe["plugins"][1]["format"].toString(), "VST3");
    // A text that cannot be parsed gives time zero, so anything above zero means a readable date
    // was written.
    EXPECT_TRUE (juce::Time::fromISO8601 (recipe["updated"].toString()).toMilliseconds() > 0);

    EXPECT_EQ (presets.list().size(), 1);
}

TEST_F (BrowserPresetsTest, SaveRefusals)
{
    juce::StringArray eleven;
    for (int i = 0; i < 11; ++i)
        eleven.add (id (0));

    juce::StringArray ten;
    for (int i = 0; i < 10; ++i)
        ten.add (id (1));

    // Ten is the longest chain accepted, and the same plug-in may appear in it more than once; the
    // eleven below are one too many.
    EXPECT_EQ (presets.save ("Ten", ten, catalog, {}).length(), 32);

    // Each row breaks one rule. In "Instrument" and "Missing" the first id is good, so a single
    // bad one must refuse the whole chain instead of being dropped from it.
    const std::pair<const char*, juce::StringArray> refusals[] = {
        { "   ", juce::StringArray (id (0)) },
        { "Eleven", eleven },
        { "None", juce::StringArray() },
        { "Instrument", juce::StringArray (id (0), id (2)) },
        { "Other format", juce::StringArray (id (3)) },
        { "Missing", juce::StringArray (id (0), "VST3-missing") },
    };

    for (const auto& [name, ids] : refusals)
        EXPECT_EQ (presets.save (name, ids, catalog, {}), "") << name;

    EXPECT_EQ (presets.list().size(), 1);
}

TEST_F (BrowserPresetsTest, SaveOverAnExistingRecipe)
{
    const auto chain = presets.save ("Chain", { id (0) }, catalog, {});
    // The last argument names the recipe to overwrite: the id stays the same while name and
    // contents change. An empty one, as above, asks for a new id.
    EXPECT_EQ (presets.save ("Chain 2", { id (1) }, catalog, chain), chain);
    EXPECT_EQ (presets.find (chain)["name"].toString(), "Chain 2");

    EXPECT_EQ (presets.save ("x", { id (1) }, catalog, "0123456789abcdef0123456789abcdef"), ""); // no such recipe
    EXPECT_EQ (presets.save ("x", { id (1) }, catalog, "Bad/Id"), "");

    const auto preset = presets.importFl ("Preset", catalog[0], BrowserPresets::readFlPreset (fstFile ("p.fst", 100)));
    ASSERT_FALSE (preset.isEmpty());
    EXPECT_EQ (presets.save ("Over", { id (1) }, catalog, preset), ""); // a preset is not overwritten by a chain
    // Renaming works on imported presets too, trims like saving does and leaves the type alone.
    EXPECT_TRUE (presets.rename (preset, "  Renamed  "));
    EXPECT_EQ (presets.find (preset)["name"].toString(), "Renamed");
    EXPECT_EQ (presets.find (preset)["type"].toString(), "Plugin preset");
    EXPECT_FALSE (presets.rename (preset, "   "));
}

TEST_F (BrowserPresetsTest, ImportCopiesThePresetAndMarksTheType)
{
    const auto source = fstFile ("My Sound.fst", 5000);
    // With no name given, the preset takes the file's name without its ending.
    const auto imported = presets.importFl ({}, catalog[1], BrowserPresets::readFlPreset (source));
    ASSERT_EQ (imported.length(), 32);

    const auto recipe = presets.find (imported);
    EXPECT_EQ (recipe["name"].toString(), "My Sound");
    EXPECT_EQ (recipe["type"].toString(), "Plugin preset");
    EXPECT_EQ (recipe.getDynamicObject()->getProperties().getName (3).toString(), "type"); // keeps its place
    EXPECT_TRUE (presets.payload (imported).hasIdenticalContentTo (source));

    // Removing takes recipe and payload together, hence the empty folder; a second try finds
    // nothing and says so.
    EXPECT_TRUE (presets.remove (imported));
    EXPECT_EQ (filesInFolder(), 0);
    EXPECT_FALSE (presets.remove (imported));
}

TEST_F (BrowserPresetsTest, RefusedImportsLeaveNoFiles)
{
    test::writeBytes (test::home().getChildFile ("preset.txt"), "text");

    // The large file is one byte over the limit. One of exactly the limit is accepted at the end
    // of the test, after the count, because that import does leave files.
    const std::pair<const char*, juce::File> cases[] = {
        { "empty", fstFile ("empty.fst", 0) },
        { "over 32 MiB", fstFile ("huge.fst", BrowserPresets::maxPresetBytes + 1) },
        { "wrong type", test::home().getChildFile ("preset.txt") },
        { "missing", test::home().getChildFile ("missing.fst") },
    };

    for (const auto& [what, file] : cases)
        EXPECT_EQ (presets.importFl ("x", catalog[0], BrowserPresets::readFlPreset (file)), "") << what;

    EXPECT_EQ (presets.importFl ("x", catalog[2], BrowserPresets::readFlPreset (fstFile ("synth.fst", 10))), ""); // an instrument
    EXPECT_EQ (filesInFolder(), 0);

    EXPECT_FALSE (presets.importFl ("x", catalog[0], BrowserPresets::readFlPreset (fstFile ("max.fst", BrowserPresets::maxPresetBytes))).isEmpty());
}

TEST_F (BrowserPresetsTest, ListIgnoresFilesThatAreNotRecipes)
{
    presets.save ("Chain", { id (0) }, catalog, {});
    test::writeBytes (folder.getChildFile ("array.json"), "[1, 2]");
    // Converted to int, the schemas "1", 1.0 and true in the next files would all give 1. The list
    // therefore has to look at the value's type too, and accept only a whole number 1.
    test::writeBytes (folder.getChildFile ("old.json"), "{\"schema\": 2, \"id\": \"old\"}");
    test::writeBytes (folder.getChildFile ("text.json"), "{\"schema\": \"1\", \"id\": \"text\"}");
    test::writeBytes (folder.getChildFile ("fraction.json"), "{\"schema\": 1.0, \"id\": \"fraction\"}");
    test::writeBytes (folder.getChildFile ("flag.json"), "{\"schema\": true, \"id\": \"flag\"}");
    test::writeBytes (folder.getChildFile ("missing.json"), "{\"id\": \"missing\"}");
    test::writeBytes (folder.getChildFile ("broken.json"), "{\"schema\": 1");
    test::writeBytes (folder.getChildFile ("note.txt"), "{\"schema\": 1}");

    const auto recipes = presets.list();
    ASSERT_EQ (recipes.size(), 1);
    EXPECT_EQ (recipes[0]["name"].toString(), "Chain");
}

// Deleting a file needs write permission on its folder, not on the file. With the folder at 0555
// the recipe stays readable but cannot go, and the payload must then stay as well, or the recipe
// would point at nothing.
TEST_F (BrowserPresetsTest, RemoveKeepsThePayloadWhenTheRecipeCannotBeDeleted)
{
    const auto imported = presets.importFl ("P", catalog[0], BrowserPresets::readFlPreset (fstFile ("p.fst", 10)));
    const auto recipe = presets.metadata (imported);
    ASSERT_TRUE (recipe.existsAsFile());

    // The recipe is there but its folder may not be changed: the delete
    // itself fails. Root may change any folder, so a child process that
    // has given up root tries it there.
    const auto homeText = test::home().getFullPathName();
    // Both strings must outlive the raw pointers taken from them below.
    const auto folderText = folder.getFullPathName();
    const auto* home = homeText.toRawUTF8();
    const auto* folderPath = folderText.toRawUTF8();
    ::chmod (folderPath, 0555);
    bool removed = true;

    if (::geteuid() != 0)
    {
        removed = presets.remove (imported);
    }
    else
    {
        ::chmod (home, 0755);   // the unprivileged child must reach the folder
        const auto child = ::fork();

        if (child == 0)
        {
            // The group goes first: once the user id is given up, the process may no longer change
            // its group. The child leaves through _exit so that it does not run the test program's
            // own shutdown.
            if (::setgid (65534) != 0 || ::setuid (65534) != 0)
                ::_exit (3);

            ::_exit (presets.remove (imported) ? 1 : 0);
        }

        int status = 0;
        ::waitpid (child, &status, 0);
        ::chmod (home, 0700);
        ASSERT_TRUE (WIFEXITED (status));
        ASSERT_NE (WEXITSTATUS (status), 3) << "could not give up root";
        // The child's exit code is 0 when the removal was refused and 1 when it went through; 3
        // was ruled out above.
        removed = WEXITSTATUS (status) != 0;
    }

    ::chmod (folderPath, 0755);

    EXPECT_FALSE (removed);
    EXPECT_TRUE (recipe.existsAsFile());
    EXPECT_TRUE (presets.payload (imported).existsAsFile());
    EXPECT_EQ (presets.find (imported)["name"].toString(), "P");

    // Once the folder may be changed again, it goes with its preset.
    EXPECT_TRUE (presets.remove (imported));
    EXPECT_FALSE (presets.payload (imported).exists());
}

TEST_F (BrowserPresetsTest, ImportThatCannotCopyThePresetRollsBack)
{
    // A kernel attribute that claims 4096 bytes but cannot be read, even by root:
    // the recipe is written, the copy fails, and the recipe must go again.
    const juce::File unreadable ("/sys/bus/pci/rescan");

    if (! unreadable.existsAsFile())
        GTEST_SKIP() << "no write-only sysfs attribute here";

    // The link carries the .fst ending, so that the import is not refused for its file type before
    // it gets to the contents.
    const auto link = test::home().getChildFile ("locked.fst");
    ASSERT_TRUE (unreadable.createSymbolicLink (link, true));

    EXPECT_EQ (presets.importFl ("x", catalog[0], BrowserPresets::readFlPreset (link)), "");
    EXPECT_EQ (filesInFolder(), 0);
}
}
}

namespace studio
{
TEST_F (BrowserPresetsTest, ACopiedRecipeFileIsActedOnByItsOwnName)
{
    const auto original = presets.save ("Vocal", { id (0), id (1) }, catalog, {});
    ASSERT_TRUE (original.isNotEmpty());
    const auto originalText = test::readBytes (presets.metadata (original));

    // Copies made by hand: the internal id still names the original.
    struct Case { const char* fileName; bool listed; };
    // "Vocal (copy)" and "VOCAL" hold characters an id may not have, so these files are passed
    // over; "vocal-copy" is a valid id and is listed under its file name.
    const Case copies[] { { "vocal-copy", true }, { "Vocal (copy)", false }, { "VOCAL", false } };

    for (const auto& c : copies)
        test::writeBytes (folder.getChildFile (juce::String (c.fileName) + ".json"), originalText);

    juce::StringArray listedIds;
    const auto listed = presets.list();

    for (const auto& recipe : *listed.getArray())
        listedIds.add (recipe["id"].toString());

    // Both lists are sorted because the generated id is not known beforehand, nor where it falls
    // next to "vocal-copy".
    listedIds.sort (false);
    juce::StringArray expected { original, "vocal-copy" };
    expected.sort (false);
    EXPECT_EQ (listedIds, expected);

    // Renaming and deleting the copy change the copy only.
    ASSERT_TRUE (presets.rename ("vocal-copy", "Vocal 2"));
    EXPECT_EQ (presets.find ("vocal-copy")["name"].toString(), "Vocal 2");
    EXPECT_EQ (presets.find ("vocal-copy")["id"].toString(), "vocal-copy");
    EXPECT_EQ (test::readBytes (presets.metadata (original)), originalText);

    ASSERT_TRUE (presets.remove ("vocal-copy"));
    EXPECT_FALSE (folder.getChildFile ("vocal-copy.json").exists());
    EXPECT_EQ (test::readBytes (presets.metadata (original)), originalText);
    // The two copies with unusable names are still in the folder, yet only the original counts.
    EXPECT_EQ (presets.list().size(), 1);
}

TEST_F (BrowserPresetsTest, ListReadsARecipeAgainOnlyWhenItsFileChanged)
{
    const auto recipeId = presets.save ("Vocal", { id (0) }, catalog, {});
    // Holding this result keeps its objects alive, so a recipe read anew cannot get the same
    // address and the pointer comparisons below can be relied on.
    const auto first = presets.list();
    ASSERT_EQ (first.size(), 1);

    // Unchanged: the same object, not read again.
    EXPECT_EQ (presets.list()[0].getDynamicObject(), first[0].getDynamicObject());

    // Changed (renamed, so written anew): read again.
    ASSERT_TRUE (presets.rename (recipeId, "Bass"));
    const auto after = presets.list();
    ASSERT_EQ (after.size(), 1);
    EXPECT_NE (after[0].getDynamicObject(), first[0].getDynamicObject());
    EXPECT_EQ (after[0]["name"].toString(), "Bass");

    // A file far larger than any recipe is not listed (nor read).
    auto huge = juce::String ("{\"schema\": 1, \"name\": \"Huge\", \"pad\": \"")
                + juce::String::repeatedString ("x", (int) BrowserPresets::maxRecipeBytes) + "\"}";
    // This is valid JSON with the right schema number, so its size is what keeps it out: the
    // padding alone is as long as the limit.
    test::writeBytes (folder.getChildFile ("huge.json"), huge);
    EXPECT_EQ (presets.list().size(), 1);

    // Gone: gone from the list.
    ASSERT_TRUE (presets.remove (recipeId));
    EXPECT_EQ (presets.list().size(), 0);

    // The folder is not listed again while nothing in it changed, yet what
    // another program writes or edits there shows at the next look.
    const auto text = juce::String ("{\"schema\": 1, \"type\": \"Chain recipe\", \"name\": \"NAME\", \"plugins\": []}");
    test::writeBytes (folder.getChildFile ("theirs.json"), text.replace ("NAME", "Theirs"));
    ASSERT_EQ (presets.list().size(), 1);
    EXPECT_EQ (presets.list()[0]["name"].toString(), "Theirs");
    // "Theirs" and "Edited" have the same length, so the file's size does not change and cannot be
    // what reveals the edit.
    test::writeBytes (folder.getChildFile ("theirs.json"), text.replace ("NAME", "Edited"));
    EXPECT_EQ (presets.list()[0]["name"].toString(), "Edited");
    folder.getChildFile ("theirs.json").deleteFile();
    EXPECT_EQ (presets.list().size(), 0);
}
}
