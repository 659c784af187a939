/*
 * Turns ALSA's PCM device hints into plain records, and separately builds a text from the state of
 * the files that list depends on. The two functions share no state: a caller compares the text
 * with an earlier one and lists again when it differs.
 */
#include "platform/AudioDevices.h"
#include "platform/FileVersion.h"
#include "parse/FolderFiles.h"
#include <algorithm>

#include <alsa/asoundlib.h>

namespace studio::platform
{
namespace
{
// ALSA returns the text as an allocated copy the caller must free, so it is copied into a String
// first; null, its answer for an absent key, becomes an empty string.
juce::String hint (const void* entry, const char* key)
{
    char* text = snd_device_name_get_hint (entry, key);

    if (text == nullptr)
        return {};

    auto result = juce::String::fromUTF8 (text);
    ::free (text);
    return result;
}
}

std::vector<AudioDevice> listAudioDevices()
{
    std::vector<AudioDevice> devices;
    void** hints = nullptr;

    if (snd_device_name_hint (-1, "pcm", &hints) != 0 || hints == nullptr)
        return devices;

    for (auto** entry = hints; *entry != nullptr; ++entry)
    {
        AudioDevice device;
        device.uid = hint (*entry, "NAME");
        device.name = hint (*entry, "DESC").upToFirstOccurrenceOf ("\n", false, false).trim();

        const auto direction = hint (*entry, "IOID");
        // An absent IOID gives an empty direction, which differs from both words and so sets both
        // flags; "Input" sets input alone.
        device.input = direction != "Output";
        device.output = direction != "Input";

        if (device.uid.isNotEmpty())
            devices.push_back (device);
    }

    snd_device_name_free_hint (hints);
    return devices;
}

juce::String audioDevicesVersion()
{
    juce::String version;

    const auto file = [&] (const juce::File& f)
    {
        // A missing file still writes its path and "0", so creating it later changes the text.
        version << f.getFullPathName() << ' ' << fileVersion (f).token() << '\n';
    };

    const auto folder = [&] (const juce::File& f)
    {
        file (f);

        std::vector<guarded::FolderEntry> children;
        guarded::listFolder (f, children);
        // Directory order is not fixed; sorting keeps the text equal while the folder is
        // unchanged.
        std::sort (children.begin(), children.end(), [] (const auto& a, const auto& b) { return a.file < b.file; });

        for (const auto& child : children)
            file (child.file);
    };

    // Read by content, since the size and times of a /proc file do not follow what it holds.
    version << juce::File ("/proc/asound/cards").loadFileAsString() << '\n';
    folder (juce::File ("/dev/snd"));

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName());
    const auto configPath = juce::SystemStats::getEnvironmentVariable ("ALSA_CONFIG_PATH", {});
    version << configPath << '\n';

    for (const auto& path : juce::StringArray::fromTokens (configPath, ":", {}))
        file (juce::File (path));

    file (juce::File ("/usr/share/alsa/alsa.conf"));
    file (juce::File ("/etc/asound.conf"));
    file (home.getChildFile (".asoundrc"));
    file (juce::File (configHome).getChildFile ("alsa/asoundrc"));
    folder (juce::File ("/usr/share/alsa/alsa.conf.d"));
    folder (juce::File ("/etc/alsa/conf.d"));
    return version;
}

bool microphoneAccessGranted()
{
    return true;
}
}
