#include "platform/Subprocess.h"
#include "tests/support/TestFiles.h"
#include "tools/speech/WordList.h"

#include <gtest/gtest.h>

namespace studio
{
namespace
{
using speechtool::entryWord;
using speechtool::wordListIsCurrent;
using speechtool::wordListStamp;

const juce::File modelFolder { juce::String (KXQ_TEST_SPHINX_MODEL_DIR) + "/en-us" };
const juce::File dictionary = modelFolder.getChildFile ("cmudict-en-us.dict");
const juce::File languageModel = modelFolder.getChildFile ("en-us.lm.bin");

std::string path (const juce::File& f) { return f.getFullPathName().toStdString(); }

/** Exit code, then everything the helper printed. */
juce::String hear (const juce::File& helper, const juce::File& recording)
{
    const auto run = platform::runProcess ({ helper.getFullPathName(), recording.getFullPathName() }, 120000);
    return juce::String (run.exitCode) + ": " + run.output.toString();
}

juce::File say (const juce::String& name, const juce::String& text)
{
    const auto raw = test::home().getChildFile (name + "-22k.wav");
    const auto converted = test::home().getChildFile (name + ".wav");

    for (const auto& command : { juce::StringArray { "/usr/bin/espeak-ng", "-v", "en-us", "-s", "140", "-w", raw.getFullPathName(), text },
                                 // Without dither, which is random: the same samples every time.
                                 juce::StringArray { "/usr/bin/sox", "-D", raw.getFullPathName(), "-r", "16000", "-c", "1", "-b", "16",
                                                     converted.getFullPathName() } })
    {
        const auto run = platform::runProcess (command, 60000);
        EXPECT_TRUE (run.succeeded()) << command.joinIntoString (" ") << "\n" << run.output.toString();
    }

    return converted;
}

TEST (SpeechWordList, TakesTheWordOfEachEntry)
{
    struct Case { const char* line; const char* word; };

    const Case cases[] = {
        { "music M Y UW Z IH K", "music" },
        { "read(2) R IY D", "read" },          // a second pronunciation
        { "live(12)\tL IH V", "live" },        // tab-separated, two digits
        { "c++ S IY P L AH S P L AH S", "c++" },
        { "a(b)c AH", "a(b)c" },               // brackets inside the word
        { "(a) AH", "(a)" },                   // nothing before the bracket
        { "## a comment", "" },
        { ";; another", "" },
        { "", "" },
        { "   ", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (entryWord (c.line), c.word) << c.line;
}

TEST (SpeechWordList, IsCurrentOnlyForTheFilesItWasMadeFrom)
{
    const auto words = test::home().getChildFile ("words.dict");
    const auto model = test::home().getChildFile ("model.lm.bin");
    const auto list = test::home().getChildFile ("list.dict");
    test::writeBytes (words, "music M Y UW Z IH K\n");
    test::writeBytes (model, "model bytes");

    const auto stamp = wordListStamp (path (words), path (model));
    ASSERT_FALSE (stamp.empty());
    EXPECT_EQ (stamp.rfind ("##", 0), 0u);   // a comment line to the recogniser

    test::writeBytes (list, juce::String (stamp) + "\nmusic M Y UW Z IH K\n");
    EXPECT_TRUE (wordListIsCurrent (path (list), path (words), path (model)));
    EXPECT_FALSE (wordListIsCurrent (path (list), path (model), path (words)));   // the two swapped

    // Same size, another time; then another size.
    test::setModifiedMs (words, words.getLastModificationTime().toMilliseconds() - 1000);
    EXPECT_FALSE (wordListIsCurrent (path (list), path (words), path (model)));
    test::writeBytes (words, "music M Y UW Z IH K\nstop S T AA P\n");
    test::writeBytes (list, juce::String (wordListStamp (path (words), path (model))) + "\n");
    EXPECT_TRUE (wordListIsCurrent (path (list), path (words), path (model)));
    test::writeBytes (model, "other model bytes");
    EXPECT_FALSE (wordListIsCurrent (path (list), path (words), path (model)));

    EXPECT_TRUE (wordListStamp (path (words), path (test::home().getChildFile ("none"))).empty());
    EXPECT_TRUE (wordListStamp (path (words), path (test::home())).empty());   // a folder
    EXPECT_FALSE (wordListIsCurrent (path (test::home().getChildFile ("none")), path (words), path (model)));
}

TEST (SpeechWordList, TheBuiltListHoldsTheEntriesOfTheWordsTheModelKnows)
{
    const auto list = juce::File (KXQ_SPEECH_PATH).getSiblingFile (speechtool::wordListName);
    ASSERT_TRUE (wordListIsCurrent (path (list), path (dictionary), path (languageModel))) << list.getFullPathName();

    const auto listText = list.loadFileAsString();
    const auto dictionaryText = dictionary.loadFileAsString();
    juce::StringArray entries, all;
    entries.addLines (listText);
    all.addLines (dictionaryText);

    // Every pronunciation of a known word, in the dictionary's order; none of the
    // words the model does not know (these three are in the dictionary only).
    EXPECT_TRUE (entries.contains ("read R EH D"));
    EXPECT_TRUE (entries.contains ("read(2) R IY D"));
    EXPECT_LT (entries.indexOf ("read R EH D"), entries.indexOf ("read(2) R IY D"));
    EXPECT_TRUE (entries.contains ("music M Y UW Z IH K"));

    for (auto* unknown : { "zywicki", "aaberg", "'frisco" })
    {
        EXPECT_TRUE (dictionaryText.contains (juce::String ("\n") + unknown + " ")) << unknown;
        EXPECT_FALSE (listText.contains (juce::String ("\n") + unknown + " ")) << unknown;
    }

    EXPECT_GT (entries.size(), 70000);
    EXPECT_LT (entries.size(), all.size() * 2 / 3);
}

TEST (SpeechWordList, TheHelperHearsTheSameWithTheWholeDictionary)
{
    const juce::File helper (KXQ_SPEECH_PATH);
    const juce::File recordings[] = { say ("command", "stop the music and play the next track"),
                                      say ("placement", "put a compressor before the reverb and delay") };

    // A copy of the helper with no word list beside it reads the model's whole dictionary.
    const auto folder = test::home().getChildFile ("copy");
    folder.createDirectory();
    const auto copy = folder.getChildFile ("KXQStudioSpeech");
    ASSERT_TRUE (helper.copyFileTo (copy));
    ASSERT_TRUE (copy.setExecutePermission (true));
    const auto list = folder.getChildFile (speechtool::wordListName);

    std::vector<juce::String> heard;

    for (const auto& recording : recordings)
    {
        heard.push_back (hear (helper, recording));
        EXPECT_TRUE (heard.back().startsWith ("0: ")) << heard.back();
        EXPECT_EQ (hear (copy, recording), heard.back());
    }

    // A list made from other files is not read: a model replaced since the
    // build is heard with its own whole dictionary.
    test::writeBytes (list, "## KXQ Studio word list: dictionary 1 1.0, language model 1 1.0\nstop S T AA P\n");
    EXPECT_EQ (hear (copy, recordings[0]), heard[0]);

    // A list made from the model's files is read: with only two words in it,
    // only those can be heard.
    test::writeBytes (list, juce::String (wordListStamp (path (dictionary), path (languageModel)))
                                + "\nstop S T AA P\nmusic M Y UW Z IH K\n");
    const auto narrow = hear (copy, recordings[0]);
    ASSERT_TRUE (narrow.startsWith ("0: ")) << narrow;
    EXPECT_NE (narrow, heard[0]);

    for (const auto& word : juce::StringArray::fromTokens (narrow.fromFirstOccurrenceOf (": ", false, false).trim(), true))
        EXPECT_TRUE (word == "stop" || word == "music") << narrow;
}
}
}
