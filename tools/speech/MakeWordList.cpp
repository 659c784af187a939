// Build-time maker of the speech helper's word list (WordList.h):
//
//     kxq_speech_words <dictionary> <language model> <word list>
//
// Writes, through a temporary file, the stamp line and then every line of the
// dictionary, in its order, whose word the language model knows.

#include "parse/TemporaryName.h"
#include "tools/speech/WordList.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/ngram_model.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <unordered_set>

// Returns 2 for a wrong argument count, 1 when a file cannot be read or written, and 0 once the
// list is in place.
int main (int argc, char** argv)
{
    using namespace studio::speechtool;

    if (argc != 4)
    {
        std::fprintf (stderr, "usage: %s <dictionary> <language model> <word list>\n", argv[0]);
        return 2;
    }

    const std::string dictionary = argv[1], languageModel = argv[2], output = argv[3];
    const auto stamp = wordListStamp (dictionary, languageModel);

    if (stamp.empty())
    {
        std::fprintf (stderr, "Cannot read %s or %s\n", dictionary.c_str(), languageModel.c_str());
        return 1;
    }

    // Silences the library's own log; the messages below report failures instead.
    err_set_logfp (nullptr);
    auto* model = ngram_model_read (nullptr, languageModel.c_str(), NGRAM_AUTO, logmath_init (1.0001, 0, 0));

    if (model == nullptr)
    {
        std::fprintf (stderr, "Cannot read the language model %s\n", languageModel.c_str());
        return 1;
    }

    std::unordered_set<std::string> known;
    // The first count is the number of single words, whose ids run from 0 to count - 1.
    const auto count = ngram_model_get_counts (model)[0];

    for (int32 id = 0; id < (int32) count; ++id)
        if (const char* word = ngram_word (model, id))
            known.insert (word);

    // The set holds its own copies of the words, so the model can go before the dictionary is
    // read.
    ngram_model_free (model);

    std::ifstream in (dictionary);

    // The temporary file is named as every save of ours names it.
    const auto target = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (output.c_str()));
    juce::File made;
    const int fd = studio::guarded::openTemporaryBeside (target, 0644, made);

    // Only the created file is needed: the stream below opens it again by name.
    if (fd >= 0)
        ::close (fd);

    const auto temporary = made.getFullPathName().toStdString();
    std::ofstream out;

    if (fd >= 0)
        out.open (temporary, std::ios::trunc);

    if (! in || ! out)
    {
        std::fprintf (stderr, "Cannot read %s or write beside %s\n", dictionary.c_str(), output.c_str());

        // Without a descriptor no temporary file was made, so there is none to remove.
        if (fd >= 0)
            std::remove (temporary.c_str());

        return 1;
    }

    out << stamp << '\n';
    std::string line;
    long kept = 0, read = 0;

    while (std::getline (in, line))
    {
        const auto word = entryWord (line);

        // Lines that yield no word are neither copied nor counted as entries.
        if (word.empty())
            continue;

        ++read;

        if (known.count (word) > 0)
        {
            // The whole line is copied, so the pronunciation stays with its word.
            out << line << '\n';
            ++kept;
        }
    }

    // Closing flushes the last buffered text, so a failed write shows in the stream's state before
    // the rename.
    out.close();

    // Reaching the end of the dictionary also sets the fail state, so only bad() tells a real read
    // error. The rename comes last and runs only when the earlier checks pass; until then an
    // existing list keeps its text. The temporary file lies beside the target, which lets rename
    // replace it in one step.
    if (in.bad() || ! out || std::rename (temporary.c_str(), target.getFullPathName().toRawUTF8()) != 0)
    {
        std::fprintf (stderr, "Cannot write %s\n", output.c_str());
        std::remove (temporary.c_str());
        return 1;
    }

    std::printf ("Speech word list: %ld of %ld dictionary entries, %d words in the language model\n", kept, read, (int) count);
    return 0;
}
