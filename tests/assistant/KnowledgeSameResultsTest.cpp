// The knowledge keeps what it works out of each catalog entry from one request
// to the next. Its answers must stay exactly those it gave when it worked
// everything out afresh on every request: the file beside this test holds them,
// recorded from that version for a table of requests over two catalogs.
//
// KXQ_KNOWLEDGE_RECORD=<file> writes the answers of this build to that file
// instead of comparing them.

#include "assistant/PluginKnowledge.h"
#include "bench/RealisticCatalog.h"
#include "tests/assistant/KnowledgeFixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace studio
{
namespace
{
juce::String describe (const CatalogEntry& e)
{
    return e.id + " | " + e.name;
}

juce::String answers (const std::vector<CatalogEntry>& catalog)
{
    juce::String out;

    const char* const intentRequests[] = {
        "my vocal sounds muddy", "more reverb", "a bright reverb please", "make it less boring", "harsh s sounds",
        "too loud in places", "stop the clipping", "wider stereo", "out of tune", "background hiss", "it sounds dull",
        "warm up the vocal", "distort the guitar", "some echo", "nothing at all", "",
    };

    for (auto* format : { "VST3", "AudioUnit" })
        for (auto* request : intentRequests)
            for (int limit : { 12, 0 })
            {
                out << "recommend [" << request << "] " << format << " " << limit << ":\n";

                for (auto& s : recommendPlugins (request, catalog, format, limit))
                    out << "  " << s.id << " | " << s.name << " | " << s.score << " | " << s.reason << " | " << s.source << "\n";
            }

    const char* const chainRequests[] = {
        "give me a vocal chain", "heavy synth chain", "build a distorted vocal chain", "a dry guitar chain",
        "vocal chain with chorus", "make my voice sound like Corvane", "a chain in the style of Big Star vocals",
        "what should i use on my drums", "load a vocal chain", "just a compressor",
    };

    for (auto* format : { "VST3", "AudioUnit" })
    {
        juce::var history;

        // Twice each, so the rotation through the history shows.
        for (int round = 0; round < 2; ++round)
            for (auto* request : chainRequests)
            {
                const auto chain = recommendPluginChain (request, catalog, format, &history);
                out << "chain [" << request << "] " << format << ": " << (chain.handled ? "handled" : "not handled")
                    << " | " << chain.title << " | " << chain.summary << " | missing " << chain.missing.joinIntoString (", ") << "\n";

                for (auto& step : chain.steps)
                    out << "  " << step.purpose << ": " << describe (step.plugin) << "\n";
            }

        out << "history " << format << ": " << juce::JSON::toString (history, true) << "\n";
    }

    const char* const commands[] = {
        "load pro-q 3 on insert 4", "load vintage echo 12 on insert 4", "add the cla-76 then echoboy",
        "load cla 76 stereo and h-delay on insert 7", "put a compressor before the reverb and delay",
        "put a de-esser before the reverb", "put pro-q 3 before the cla-76", "insert saturn 2 ahead of the echoboy, the reverb",
        "put a gate in front of nothing", "build me a vocal chain", "make a vocal preset on insert 3",
        "create a vocal chain on insert 12345", "load decapitator on the next insert", "load xy", "open zamcomp onto track 2",
        "load something that is not there", "please load pro-c 2.", "play some music",
    };

    for (auto* format : { "VST3", "AudioUnit", "FL Studio" })
        for (auto* command : commands)
        {
            const auto plan = resolvePluginCommand (command, catalog, format);
            out << "command [" << command << "] " << format << ": load " << (int) plan.isLoad << " chain " << (int) plan.isChain
                << " | " << plan.message << " | before " << plan.beforeNames.joinIntoString (", ") << "\n";

            for (auto& step : plan.steps)
                out << "  " << describe (step.plugin) << " insert " << step.insert << " next " << (int) step.nextInsert << "\n";
        }

    for (auto& entry : catalog)
    {
        const auto intent = libraryIntentForPlugin (entry);
        out << "intent " << entry.id << ": " << intent.category << " | " << intent.kind << " | " << intent.label
            << " | eligible " << (int) knowledge::eligible (entry, "VST3") << " | " << knowledge::normalName (entry.name) << "\n";
    }

    return out;
}

juce::File recorded()
{
    return juce::File (KXQ_KNOWLEDGE_ANSWERS);
}

/** The answers are the recorded ones, line by line, so a difference names the request. */
void expectRecorded (const juce::String& text)
{
    const auto expected = recorded().loadFileAsString();
    ASSERT_TRUE (expected.isNotEmpty()) << recorded().getFullPathName();

    juce::StringArray want, got;
    want.addLines (expected);
    got.addLines (text);

    for (int i = 0; i < juce::jmin (want.size(), got.size()); ++i)
        ASSERT_EQ (got[i], want[i]) << "line " << (i + 1);

    EXPECT_EQ (got.size(), want.size());
}

TEST (KnowledgeSameResults, EveryRequestKindAnswersAsBefore)
{
    // The fixture's realistic library, and a larger one with every maker's naming.
    auto text = "fixture catalog\n" + answers (test::fixtureCatalog())
              + "realistic catalog\n" + answers (bench::realisticCatalog (400));

    if (auto* path = std::getenv ("KXQ_KNOWLEDGE_RECORD"))
    {
        juce::File (path).replaceWithText (text, false, false, "\n");
        GTEST_SKIP() << "recorded to " << path;
    }

    expectRecorded (text);
}

TEST (KnowledgeSameResults, PreparedCatalogsAnswerAsBefore)
{
    // Each catalog prepared as the application prepares it when its catalog
    // changes, on another thread while requests come (they wait for it), and
    // the next catalog prepared before the requests about it.
    const auto fixture = test::fixtureCatalog();
    const auto realistic = bench::realisticCatalog (400);

    std::thread preparing ([&] { prepareForCatalog (fixture); });
    auto text = "fixture catalog\n" + answers (fixture);
    preparing.join();

    prepareForCatalog (realistic);
    text += "realistic catalog\n" + answers (realistic);
    expectRecorded (text);

    // Prepared for one catalog, a request about another is answered from its own.
    prepareForCatalog (fixture);
    auto changed = fixture;
    changed[3].name = "Aardvark Verb";
    changed[3].description.name = changed[3].name;
    const auto renamed = test::names (recommendPlugins ("more reverb", changed, "VST3", 0));
    EXPECT_TRUE (renamed.contains ("Aardvark Verb"));
    EXPECT_FALSE (renamed.contains ("Pro-R 2"));
}

TEST (KnowledgeSameResults, AChangedCatalogIsNotAnsweredFromTheOldOne)
{
    // Same vector object, same size, an entry changed in place between requests.
    auto catalog = test::fixtureCatalog();
    EXPECT_TRUE (test::names (recommendPlugins ("more reverb", catalog, "VST3", 0)).contains ("Pro-R 2"));

    auto& reverb = catalog[3];
    ASSERT_EQ (reverb.name, "Pro-R 2");
    reverb.name = "Aardvark Verb";
    reverb.description.name = reverb.name;
    const auto renamed = test::names (recommendPlugins ("more reverb", catalog, "VST3", 0));
    EXPECT_TRUE (renamed.contains ("Aardvark Verb"));
    EXPECT_FALSE (renamed.contains ("Pro-R 2"));

    // A role changed: the entry leaves the placement's reverbs.
    const auto before = resolvePluginCommand ("put pro-q 3 before the reverb", catalog, "VST3").beforeNames;
    EXPECT_TRUE (before.contains ("Aardvark Verb"));
    reverb.role = Role::eq;
    EXPECT_FALSE (resolvePluginCommand ("put pro-q 3 before the reverb", catalog, "VST3").beforeNames.contains ("Aardvark Verb"));

    // A new name is found by a load command at once.
    reverb.name = "Zebra Space";
    reverb.description.name = reverb.name;
    const auto plan = resolvePluginCommand ("load zebra space", catalog, "VST3");
    ASSERT_EQ (plan.steps.size(), 1u);
    EXPECT_EQ (plan.steps[0].plugin.name, "Zebra Space");
}
}
}
