// The engine's voice operations: the chat replies, the 10 Hz voice tick,
// cancelling, the device state for the page and the recorded command.

#include "engine/StudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/stat.h>
#include <unistd.h>

namespace studio
{
// Recording comes before speaking, so a muted or silent reply still reaches the status and the
// chat history.
void StudioProcessor::replyToBrowser (const juce::String& text, bool speak)
{
    setStatus (text);
    history.append ("assistant", text);

    if (chatHistoryChanged)
        chatHistoryChanged();

    // Set before the early return, so an unspoken reply does not leave the voice state at
    // "processing" from pollListen or finishListen.
    setVoice ("idle");

    if (! speak || voiceMuted || text.isEmpty())
        return;

    setVoice ("speaking");
    capture.speak (text, replyVoice, nullptr);
}

void StudioProcessor::rememberMessage (const juce::String& role, const juce::String& text)
{
    history.append (role, text);

    if (chatHistoryChanged)
        chatHistoryChanged();
}

void StudioProcessor::setTranscript (const juce::String& text)
{
    const juce::ScopedLock sl (statusLock);
    transcript = text;
}

void StudioProcessor::cancelListen (bool reply)
{
    voiceSearch = false;
    capture.cancelMicrophone (reply);
    capture.cancelSpeech();
    ++assistant.gate->generation; // a reply still on its way is dropped
    setVoice ("idle");
}

// Copies the microphone level, lets the capture object advance, ends a finished recording, then
// derives the shown voice state from what the capture object reports.
void StudioProcessor::pollListen()
{
    voiceLevel = capture.microphoneLevel();
    capture.pollTranscript();

    // While voiceSearch is set, this tick does not stop the microphone, even when shouldFinish
    // holds.
    if (! voiceSearch && capture.shouldFinish())
    {
        capture.stopMicrophone();
        setVoice ("processing");
        setStatus ("Transcribing");
    }

    const juce::ScopedLock sl (statusLock);

    if (capture.isListening() || capture.isStarting())
        voice = "listening";
    else if (capture.isSpeaking())
        voice = "speaking";
    else if (voice == "speaking")
        voice = "idle";
}

juce::var StudioProcessor::voiceAudioState()
{
    auto state = capture.devices();

    if (auto* o = state.getDynamicObject())
    {
        o->setProperty ("input", capture.selectedInput());
        o->setProperty ("output", capture.selectedOutput());
    }

    return state;
}

juce::Result StudioProcessor::setVoiceDevice (bool input, const juce::String& uid)
{
    return capture.selectDevice (input, uid);
}

juce::File StudioProcessor::commandRecordingFile()
{
    // A folder only this user can enter: a fixed name in the shared temporary
    // folder could be replaced or read by another user.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("kxq-studio-" + juce::String ((int) ::getuid()));
    // The pointer refers to text held by folder, so folder must stay alive and unchanged while
    // path is used.
    const auto path = folder.getFullPathName().toRawUTF8();

    // An existing entry is accepted only provisionally; the check below decides whether it can be
    // used.
    if (::mkdir (path, 0700) != 0 && errno != EEXIST)
        return {};

    struct stat info {};

    // lstat does not follow a symbolic link, so a link fails the directory test. Any group or
    // other permission refuses the folder: 0755 & 0077 leaves 0055, while 0700 leaves 0.
    if (::lstat (path, &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != ::getuid()
        || (info.st_mode & 0077) != 0)
        return {};

    return folder.getChildFile ("kxq-studio-command.wav");
}

void StudioProcessor::finishListen()
{
    // The atomic exchange lets one call through per recording; a repeated call finds false and
    // returns.
    if (! capturing.exchange (false))
        return;

    setVoice ("processing");
    setStatus ("Thinking");

    auto file = commandRecordingFile();

    if (file != juce::File())
        writeCapture (file);

    // The lambda holds its own share of the alive flag, so the flag can be read before this is
    // touched.
    capture.recogniseFile (file, [this, flag = alive] (juce::String, juce::String error)
    {
        if (flag->load() && error.isNotEmpty())
        {
            setStatus (error);
            setVoice ("idle");
        }
    }, false);
}

void StudioProcessor::writeCapture (juce::File& file)
{
    // FileOutputStream appends to an existing file, so an earlier recording has to go first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file, 32768);

    if (stream->failedToOpen())
        return;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 1, 16, {}, 0));

    if (writer == nullptr)
        return;

    stream.release();   // the writer owns the stream now
    // The samples count as consumed when scope is destroyed, after both writes.
    const auto scope = captureFifo.read (captureFifo.getNumReady());

    auto write = [&] (int start, int size)
    {
        if (size > 0)
        {
            const float* channel = captureBuffer.getReadPointer (0, start);
            writer->writeFromFloatArrays (&channel, 1, size);
        }
    };

    // Ready samples may wrap round the ring: 30000 starting at 950000 of 960000 give 10000 there,
    // then 20000 from index 0.
    write (scope.startIndex1, scope.blockSize1);
    write (scope.startIndex2, scope.blockSize2);
}

void StudioProcessor::submitText (const juce::String&) {}
void StudioProcessor::toggleListen() {}
void StudioProcessor::toggleSearchListen() {}
void StudioProcessor::beginListening() {}
void StudioProcessor::testAssistant() {}
void StudioProcessor::setAssistant (const juce::String&, const juce::String&, const juce::String&, bool) {}
void StudioProcessor::refineBrowserChain (const juce::String&, const juce::var&) {}
}
