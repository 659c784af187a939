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
#include <set>
#include <string>
#include <thread>

namespace studio
{
namespace
{
/** The most of the record read: a record grown long (each run of each
    helper once added its folder again) is read this far, never refused, and
    made one line a folder at the next start. */
constexpr size_t recordLimit = 64 * 1024 * 1024;

/** The most folders taken from the record, and the longest line that is a path. */
constexpr int mostFolders = 4096;
constexpr size_t longestLine = 4096;

enum class RecordRead { missing, read };

/** The distinct absolute paths of the record, in the order first written,
    read in pieces: its size never stops the clean-up. */
RecordRead readRecord (const juce::File& record, juce::Array<juce::File>& folders)
{
    std::set<std::string> seen;
    std::string line;
    bool overlong = false;

    const auto take = [&]
    {
        if (! line.empty() && line.back() == '\r')
            line.pop_back();

        if (! overlong && ! line.empty() && line[0] == '/' && seen.insert (line).second)
            folders.add (juce::File (juce::String::fromUTF8 (line.data(), (int) line.size())));

        line.clear();
        overlong = false;
    };

    const auto read = guarded::readFilePieces (record, recordLimit, [&] (const char* piece, size_t size)
    {
        for (size_t i = 0; i < size; ++i)
        {
            if (piece[i] == '\n')
                take();
            else if (line.size() < longestLine)
                line.push_back (piece[i]);
            else
                overlong = true;
        }

        return folders.size() < mostFolders;
    });

    // A last line without its end is whole only when the record was read to its end.
    if (read == guarded::FileRead::read)
        take();

    return read == guarded::FileRead::read || read == guarded::FileRead::tooLong ? RecordRead::read : RecordRead::missing;
}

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
    juce::Array<juce::File> folders;
    readRecord (record, folders);
    return folders;
}

void startRecordingSaveFolders (const juce::File& record)
{
    // Rewritten at each start, one line a folder, so it stays small.
    juce::Array<juce::File> folders;

    if (readRecord (record, folders) == RecordRead::read)
    {
        juce::String text;

        for (const auto& f : folders)
            text << f.getFullPathName() << "\n";

        writeFileText (record, text, "\n");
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
