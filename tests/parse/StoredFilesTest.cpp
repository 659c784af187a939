// The guarded reader's stored files: what a damaged array still gives, the
// size cap, the shapes, and that keeping a file aside never replaces another.

#include "parse/StoredFiles.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

namespace studio::guarded
{
namespace
{
juce::String ids (const juce::var& list)
{
    juce::StringArray out;

    for (const auto& e : *list.getArray())
        out.add (e.isObject() ? e["id"].toString() : juce::JSON::toString (e, true));

    return out.joinIntoString (",");
}

TEST (StoredFiles, ADamagedArrayGivesTheElementsBeforeTheDamage)
{
    struct Case { const char* what; juce::String text; const char* kept; };

    const Case cases[] {
        { "cut inside the last entry", R"([{"id": "toggle", "code": "KeyS"}, {"id": "p1"}, {"id": "p2", "co)", "toggle,p1" },
        { "cut after a comma", R"([{"id": "a"}, )", "a" },
        { "garbage after two entries", R"([{"id": "a"}, {"id": "b"} }}})", "a,b" },
        { "scalars are elements too", R"([1, "x", null, tr)", "1,\"x\",null" },
        { "deep in the second entry", "[{\"id\": \"a\"}, " + juce::String::repeatedString ("[", 100000), "a" },
        { "an object, not an array", R"({"id": "a"})", "" },
        { "empty", "", "" },
    };

    const auto file = test::supportFolder().getChildFile ("list.json");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        test::writeBytes (file, c.text);
        const auto stored = readStored (file, Shape::array);
        EXPECT_TRUE (stored.damaged);
        EXPECT_EQ (ids (stored.value), c.kept);
    }
}

TEST (StoredFiles, ShapesSizeCapAndMissingFiles)
{
    const auto file = test::supportFolder().getChildFile ("x.json");
    file.deleteFile();

    // Missing: empty, of the asked shape, not damaged.
    auto stored = readStored (file, Shape::array);
    EXPECT_FALSE (stored.damaged);
    EXPECT_TRUE (stored.value.isArray());
    stored = readStored (file, Shape::object);
    EXPECT_FALSE (stored.damaged);
    EXPECT_TRUE (stored.value.isObject() && ! stored.value.isArray());

    // The wrong shape is damaged; an array is not an object.
    test::writeBytes (file, "[1]");
    EXPECT_TRUE (readStored (file, Shape::object).damaged);
    EXPECT_FALSE (readStored (file, Shape::array).damaged);

    // Over the cap nothing is read, even a well-formed file.
    test::writeBytes (file, "{\"a\": \"" + juce::String::repeatedString ("x", 2000) + "\"}");
    EXPECT_FALSE (readStored (file, Shape::object, 4096).damaged);
    stored = readStored (file, Shape::object, 1024);
    EXPECT_TRUE (stored.damaged);
    EXPECT_EQ (stored.value.getDynamicObject()->getProperties().size(), 0);
    EXPECT_TRUE (parseJsonFile (file, 1024).isVoid());
}

TEST (StoredFiles, KeepingAsideNeverReplacesAnotherFile)
{
    const auto folder = test::supportFolder().getChildFile ("aside");
    folder.deleteRecursively();
    const auto file = folder.getChildFile ("key-bindings.json");

    juce::StringArray names;

    for (int i = 0; i < 3; ++i)
    {
        test::writeBytes (file, "[" + juce::String (i));
        juce::var value;
        ASSERT_TRUE (readForChange (file, Shape::array, value));
        EXPECT_FALSE (file.exists());
    }

    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false))
        names.add (test::readBytes (f));

    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({ "[0", "[1", "[2" }));

    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false))
        EXPECT_TRUE (f.getFileName().matchesWildcard ("key-bindings.damaged-????????-??????*.json", false)) << f.getFileName();
}
}
}
