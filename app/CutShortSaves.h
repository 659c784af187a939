#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace studio
{
/** The record of the folders saves of ours wrote to (parse/TemporaryName.h):
    "save-folders.txt" in the support folder. */
juce::File saveFoldersRecord (const juce::File& support);

/** Makes every later save of this program, and of the programs it starts,
    record its folder in the record; first rewrites the record without the
    lines it holds twice (nothing of this run writes to it yet). Call once,
    before the first save, on the one running copy. */
void startRecordingSaveFolders (const juce::File& record);

/** The folders the record names, each once, in the order first recorded. */
juce::Array<juce::File> recordedSaveFolders (const juce::File& record);

/** Clears the temporary files saves cut short left (a run killed, a power
    cut) in every folder the record names, on a thread of its own: a folder
    may be on a drive that does not answer, and each is given a time bound.
    In the support folder and the folders in it the names older versions
    gave them go too; elsewhere (a folder the user chose) only our own form.
    A folder that does not answer is told once (tell, called on the message
    thread) and looked at again later, until it answers or the clean-up
    ends. */
class CutShortSaves
{
public:
    CutShortSaves (juce::File record, juce::File support, std::function<void (const juce::String&)> tell,
                   int answerMs = 5000, int retryMs = 30000);

    /** Stops looking again; a look under way ends by itself within its time bound. */
    ~CutShortSaves();

    /** Starts the clean-up (once). */
    void start();

    /** The sentence told for a folder that does not answer. */
    static juce::String notAnswering (const juce::File& folder);

private:
    struct State;
    std::shared_ptr<State> state;
};
}
