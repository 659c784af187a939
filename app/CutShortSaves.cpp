#include "app/CutShortSaves.h"

#include "library/TextFiles.h"
#include "parse/FileBytes.h"
#include "parse/StoredFiles.h"
#include "parse/TemporaryName.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace studio
{
namespace
{
/** The most the record is read of: far more lines than folders a save writes to. */
constexpr size_t recordLimit = 1024 * 1024;

juce::String realPlace (const juce::File& folder)
{
    char* real = ::realpath (folder.getFullPathName().toRawUTF8(), nullptr);

    if (real == nullptr)
        return {};

    const auto place = juce::String::fromUTF8 (real);
    std::free (real);
    return place;
}

/** Whether only we keep files in the folder: the support folder and what is
    in it, where it really is (a link there to a folder of the user's is
    not ours). A folder named elsewhere is not looked at here: it may be on
    a drive that does not answer. */
guarded::FolderUse useOf (const juce::File& folder, const juce::File& support)
{
    if (folder != support && ! folder.isAChildOf (support))
        return guarded::FolderUse::shared;

    const auto place = realPlace (folder), supportPlace = realPlace (support);
    const bool inside = supportPlace.isNotEmpty() && (place == supportPlace || place.startsWith (supportPlace + "/"));
    return inside ? guarded::FolderUse::oursAlone : guarded::FolderUse::shared;
}
}

juce::File saveFoldersRecord (const juce::File& support)
{
    return support.getChildFile ("save-folders.txt");
}

juce::Array<juce::File> recordedSaveFolders (const juce::File& record)
{
    juce::String text;
    juce::Array<juce::File> folders;

    if (guarded::readFileText (record, text, recordLimit) != guarded::FileRead::read)
        return folders;

    for (const auto& line : juce::StringArray::fromLines (text))
        if (juce::File::isAbsolutePath (line))
            folders.addIfNotAlreadyThere (juce::File (line));

    return folders;
}

void startRecordingSaveFolders (const juce::File& record)
{
    juce::String text;

    if (guarded::readFileText (record, text, recordLimit) == guarded::FileRead::read)
    {
        const auto folders = recordedSaveFolders (record);

        if (folders.size() < juce::StringArray::fromLines (text.trimEnd()).size())
        {
            juce::StringArray lines;

            for (const auto& f : folders)
                lines.add (f.getFullPathName());

            writeFileText (record, lines.joinIntoString ("\n") + "\n", "\n");
        }
    }

    ::setenv (guarded::saveFoldersVariable, record.getFullPathName().toRawUTF8(), 1);
}

struct CutShortSaves::State
{
    juce::File record, support;
    std::function<void (const juce::String&)> tell;
    int answerMs = 0, retryMs = 0;
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false, started = false;

    /** Posts the sentence to the message thread, unless the clean-up ended. */
    static void say (const std::shared_ptr<State>& self, const juce::String& sentence)
    {
        juce::MessageManager::callAsync ([weak = std::weak_ptr<State> (self), sentence]
        {
            if (auto s = weak.lock(); s != nullptr && s->tell != nullptr)
                s->tell (sentence);
        });
    }

    static void run (std::shared_ptr<State> self)
    {
        auto pending = recordedSaveFolders (self->record);
        juce::Array<juce::File> told;

        for (;;)
        {
            for (int i = pending.size(); --i >= 0;)
            {
                const auto folder = pending[i];
                auto read = guarded::FolderRead::failed;
                guarded::removeCutShortSaves (folder, useOf (folder, self->support), &read, self->answerMs);

                if (read == guarded::FolderRead::timedOut)
                {
                    if (! told.contains (folder))
                    {
                        told.add (folder);
                        say (self, notAnswering (folder));
                    }

                    continue;
                }

                pending.remove (i);
            }

            if (pending.isEmpty())
                break;

            std::unique_lock<std::mutex> held (self->lock);

            if (self->wake.wait_for (held, std::chrono::milliseconds (self->retryMs), [&] { return self->stopping; }))
                return;
        }
    }
};

CutShortSaves::CutShortSaves (juce::File record, juce::File support, std::function<void (const juce::String&)> tell,
                              int answerMs, int retryMs)
    : state (std::make_shared<State>())
{
    state->record = std::move (record);
    state->support = std::move (support);
    state->tell = std::move (tell);
    state->answerMs = answerMs;
    state->retryMs = retryMs;
}

CutShortSaves::~CutShortSaves()
{
    const std::lock_guard<std::mutex> held (state->lock);
    state->stopping = true;
    state->tell = nullptr;
    state->wake.notify_all();
}

void CutShortSaves::start()
{
    {
        const std::lock_guard<std::mutex> held (state->lock);

        if (std::exchange (state->started, true))
            return;
    }

    std::thread (State::run, state).detach();
}

juce::String CutShortSaves::notAnswering (const juce::File& folder)
{
    return "The folder \"" + folder.getFullPathName() + "\" does not answer. KXQ Studio will look at it again later.";
}
}
