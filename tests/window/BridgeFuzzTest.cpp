// Random and hostile page messages over the real bridge into a real studio
// window: after each round the window still answers the page. Bounded in
// count and time, loopback only, with a fixed seed per round so a failure
// can be replayed.

#include "tests/window/WindowFixtures.h"

#include <random>

namespace studio::test
{
namespace
{
/** Actions whose effects stay inside the test's home and window. */
const char* const actions[] {
    "ready", "performanceSnapshot", "saveRackPromo", "setShortcutQueueModifier", "setKeyBinding",
    "setHideAfterPluginSelected", "setShowAllDesktops", "setWindowMode", "saveBrowserPreset",
    "renameBrowserPreset", "deleteBrowserPreset", "selectSlot", "setBypass", "setMix", "setInputGain",
    "setOutputGain", "faceCovered", "resize", "setEditorOpen", "openLocation", "setProcessingMode",
    "setGreeting", "setHints", "clearChainPreview", "loadUserPreset", "deleteUserPreset", "resetPreset",
    "saveUserPreset", "preparePictures", "clearPlugin", "resetSlot", "setParam", "noSuchAction", ""
};

// object() draws from these with replacement, so one object can hold the same key twice, and a key
// can meet a value of a type it never has in real use.
const char* const keys[] { "action", "enabled", "id", "ids", "name", "mode", "kind", "slot", "value", "db",
                           "scale", "covered", "open", "modifier", "record", "sources", "pluginId", "data" };

// Builds message text from one random engine, so a seed fixes the whole run of messages; adding or
// dropping a draw anywhere changes everything after it.
struct Fuzzer
{
    explicit Fuzzer (unsigned seed) : random (seed) {}

    // The distribution includes both ends, hence n - 1: below (4) gives 0 to 3. n must be at least
    // 1.
    int below (int n) { return std::uniform_int_distribution<int> (0, n - 1) (random); }

    std::string text()
    {
        static const std::string pieces[] { "a", "\\\"", "\\\\", "\\u0000", "\\ud800", "é", "🎛", "../", "$(x)", "`x`",
                                            "\\n", "%00", "<script>", "{", "]", " " };
        std::string result;

        // Runs the body exactly as often as the draw, 0 to 11 times; 0 gives the empty string "".
        for (int i = below (12); --i >= 0;)
            result += pieces[below ((int) std::size (pieces))];

        return "\"" + result + "\"";
    }

    std::string number()
    {
        // Includes values past the range of a double (1e309), of int (2147483648) and of 64 bits
        // (-9223372036854775809), and NaN, which JSON does not have.
        static const char* const numbers[] { "0", "-1", "1e309", "-1e309", "1e-400", "3.5", "99999999999999999999",
                                             "NaN", "-0", "13", "0.5", "2147483648", "-9223372036854775809" };
        return numbers[below ((int) std::size (numbers))];
    }

    std::string value (int depth)
    {
        // Deeper than 4 only the four scalar cases are left, which ends the recursion through
        // lists and objects.
        switch (depth > 4 ? below (4) : below (7))
        {
            case 0: return text();
            case 1: return number();
            case 2: return below (2) ? "true" : "false";
            case 3: return "null";
            case 4:
            {
                std::string list = "[";
                // i counts down to 0, so the comma is left out after the last element only.
                for (int i = below (5); --i >= 0;)
                    list += value (depth + 1) + (i > 0 ? "," : "");
                return list + "]";
            }
            case 5: return object (depth + 1);
            // The two counts are drawn apart, 0 to 1999 each, so the brackets seldom balance.
            default: return std::string ((size_t) below (2000), '[') + std::string ((size_t) below (2000), ']');
        }
    }

    // The depth goes on to value() unchanged, because the caller has already added the level for
    // this object.
    std::string object (int depth)
    {
        std::string result = "{";

        for (int i = below (6); --i >= 0;)
            result += "\"" + std::string (keys[below ((int) std::size (keys))]) + "\":" + value (depth) + (i > 0 ? "," : "");

        return result + "}";
    }

    /** One message as the page might send it, or worse. */
    std::string message()
    {
        // Cases 0 to 5 take one draw in ten each; the other four in ten are a proper studioAction
        // with a name from the list above.
        switch (below (10))
        {
            case 0: return std::string (100000, '[');
            case 1: return std::string (50000, '{') ;
            // A proper envelope up to the payload, which then opens 60000 lists and closes none.
            case 2: return "{\"type\":\"event\",\"event\":\"studioAction\",\"payload\":" + std::string (60000, '[');
            case 3:
            {
                std::string junk;
                // 0x20 plus 0 to 0x5e: printable ASCII, from space to tilde.
                for (int i = below (300); --i >= 0;)
                    junk += (char) (0x20 + below (0x5f));
                return junk;
            }
            case 4: return "{\"type\":\"result\",\"id\":" + number() + ",\"ok\":" + value (0) + ",\"value\":" + value (0) + "}";
            // The right field names with values of random types, so even "type" may be a list or
            // null.
            case 5: return "{\"type\":" + value (0) + ",\"event\":" + value (0) + ",\"payload\":" + value (0) + "}";
            default:
            {
                auto payload = object (1);
                // Goes in just after the opening brace. An empty object is the two characters {}
                // and gets no comma; {"id":1} becomes {"action":"ready","id":1}. The random
                // members may name "action" again.
                payload.insert (1, "\"action\":\"" + std::string (actions[below ((int) std::size (actions))]) + "\""
                                   + (payload.size() > 2 ? "," : ""));
                return "{\"type\":\"event\",\"event\":\"studioAction\",\"payload\":" + payload + "}";
            }
        }
    }

    std::mt19937 random;
};

struct BridgeFuzz : WindowFixture
{
    juce::StringArray opened;

    void SetUp() override
    {
        // Comes first, since the lines below write through editor.
        WindowFixture::SetUp();
        editor->desktop.openFolder = [this] (const juce::File& f) { opened.add (f.getFullPathName()); };
        editor->desktop.reveal = [this] (const juce::File& f) { opened.add (f.getFullPathName()); };
        editor->desktop.openUrl = [this] (const juce::URL& u) { opened.add (u.toString (true)); };
        // Never calls back, so to the window no file is ever chosen.
        editor->desktop.launchChooser = [] (std::unique_ptr<juce::FileChooser>&, const juce::String&, const juce::File&,
                                            const juce::String&, int, std::function<void (const juce::File&)>) {};
    }

    /** The window still answers: a change made through the page shows in the next state. */
    bool stillAnswers (bool hide)
    {
        // The other value first, so the last one is a change whatever the
        // random messages set.
        for (const auto value : { ! hide, hide })
            page->send (juce::String ("{\"type\":\"event\",\"event\":\"studioAction\",\"payload\":{\"action\":\"setHideAfterPluginSelected\",\"enabled\":"
                                      + juce::String (value ? "true" : "false") + "}}").toStdString());

        const auto end = juce::Time::getMillisecondCounter() + 10000;

        // States with the other value are passed over until the wanted one comes or ten seconds
        // are gone.
        while (juce::Time::getMillisecondCounter() < end)
            for (const auto& m : drain (100))
                if (m["event"].toString() == "studioState" && (bool) m["payload"]["hideAfterPluginSelected"] == hide)
                    return true;

        return false;
    }
};
}

TEST_F (BridgeFuzz, RandomAndDeeplyNestedMessagesLeaveThePageAnswered)
{
    pageReady();
    drain();

    const auto start = juce::Time::getMillisecondCounter();
    constexpr int rounds = 12, perRound = 40;
    int sent = 0;

    // The minute is checked between rounds only; a round once begun is finished.
    for (int round = 0; round < rounds && juce::Time::getMillisecondCounter() - start < 60000; ++round)
    {
        // Round 3 takes seed 1003, so its messages can be made again without those of rounds 0 to
        // 2, though the window keeps what those rounds did to it.
        Fuzzer fuzzer ((unsigned) (1000 + round));

        for (int i = 0; i < perRound; ++i, ++sent)
        {
            page->send (fuzzer.message());

            // At i = 0, 8, 16, 24 and 32 the message loop gets 5 ms, so messages are handled while
            // more are being sent.
            if (i % 8 == 0)
                runMessagesFor (5);
        }

        ASSERT_TRUE (page->open) << "round " << round;
        // The awaited value alternates by round, so it is not the one that ended the wait of the
        // round before.
        ASSERT_TRUE (stillAnswers (round % 2 == 0)) << "no answer after round " << round << " (seed " << 1000 + round << ")";
    }

    // At least one whole round of 40 was sent before the time ran out.
    EXPECT_GE (sent, perRound);

    // And the page itself is still served.
    EXPECT_EQ (httpRequest (port(), "/" + token() + "/index.html").status, 200);

    // Whatever opened went to the desktop fake, never to a shell.
    for (const auto& target : opened)
        EXPECT_FALSE (target.isEmpty());
}
}
