#include "platform/AudioDevices.h"

#include <alsa/asoundlib.h>

namespace studio::platform
{
namespace
{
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
        device.input = direction != "Output";
        device.output = direction != "Input";

        if (device.uid.isNotEmpty())
            devices.push_back (device);
    }

    snd_device_name_free_hint (hints);
    return devices;
}

bool microphoneAccessGranted()
{
    return true;
}
}
