// The folder watch that lets a cached listing skip listing an unchanged
// folder: every kind of change is reported at the next look, and a folder
// that cannot be watched is reported as changed at every look.

#include "platform/FolderWatch.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace studio::test
{
namespace
{
// One row of the table. The rows share one folder and one watch and run in order, so each starts
// from what the rows before it left behind.
struct Step
{
    const char* what;
    std::function<void (const juce::File& folder)> change;
    // What the single look after the change must answer. A look uses up what it reports: "a file
    // added" gives true, and "after it", with no new change, gives false.
    bool changed;
};

TEST (FolderWatch, EveryChangeIsSeenAtTheNextLookAndAGoneFolderAlways)
{
    const auto folder = home().getChildFile ("watched");
    folder.deleteRecursively();
    folder.createDirectory();
    writeBytes (folder.getChildFile ("a.studio"), "one");

    // Made after a.studio is written, yet the first look must still answer true: a caller has no
    // listing to reuse at that point.
    platform::FolderWatch watch (folder);

    const auto file = [] (const juce::File& f, const char* name) { return f.getChildFile (name); };
    // Order matters: b.studio is added, renamed to c.studio, has its rights changed and is then
    // removed. No row calls createDirectory after the removal, so writing d.studio has to bring
    // the folder back, or "watched again" would find it missing and get true. Once moved away, the
    // folder counts as missing under its old path.
    const Step steps[] = {
        { "the first look", [] (const juce::File&) {}, true },
        { "nothing happened", [] (const juce::File&) {}, false },
        { "still nothing", [] (const juce::File&) {}, false },
        { "a file added", [&] (const juce::File& f) { writeBytes (file (f, "b.studio"), "two"); }, true },
        { "after it", [] (const juce::File&) {}, false },
        { "a file written in place", [&] (const juce::File& f) { writeBytes (file (f, "a.studio"), "ONE"); }, true },
        { "a file renamed", [&] (const juce::File& f) { file (f, "b.studio").moveFileTo (file (f, "c.studio")); }, true },
        { "a file's rights changed", [&] (const juce::File& f) { ::chmod (file (f, "c.studio").getFullPathName().toRawUTF8(), 0600); }, true },
        { "a file removed", [&] (const juce::File& f) { file (f, "c.studio").deleteFile(); }, true },
        { "a file elsewhere", [] (const juce::File&) { writeBytes (home().getChildFile ("elsewhere.studio"), "x"); }, false },
        { "the folder removed", [] (const juce::File& f) { f.deleteRecursively(); }, true },
        { "while it is missing", [] (const juce::File&) {}, true },
        { "and again", [] (const juce::File&) {}, true },
        { "made again, with a file", [&] (const juce::File& f) { writeBytes (file (f, "d.studio"), "four"); }, true },
        { "watched again", [] (const juce::File&) {}, false },
        { "a file added to the new folder", [&] (const juce::File& f) { writeBytes (file (f, "e.studio"), "five"); }, true },
        { "moved away", [] (const juce::File& f) { f.moveFileTo (f.getSiblingFile ("moved")); }, true },
        { "a change in the moved folder", [] (const juce::File& f) { writeBytes (f.getSiblingFile ("moved").getChildFile ("x"), "x"); }, true },
        { "back in place", [] (const juce::File& f) { f.getSiblingFile ("moved").moveFileTo (f); }, true },
        { "settled", [] (const juce::File&) {}, false },
    };

    for (const auto& step : steps)
    {
        step.change (folder);
        // Look only once per step, since a second call would swallow the report the row checks.
        EXPECT_EQ (watch.changed(), step.changed) << step.what;
    }

    folder.deleteRecursively();
}
}
}
