// The engine's voice settings live in the speech library's credentials file.
// Only the few keys the engine reads and writes are handled here.

#include "engine/VoiceCredentials.h"
#include "library/GuardedParse.h"

#include "library/TextFiles.h"
#include "platform/Paths.h"

#include <fcntl.h>
#include <unistd.h>

namespace studio::credentials
{
namespace
{
juce::var readConfig()
{
    const auto f = file();

    if (! f.existsAsFile())
        return {};

    return guarded::parseJson (f.loadFileAsString());
}

/** Writes through a 0600 temporary file that is renamed over the target, so
    the file is never readable by others, not even for a moment. */
bool writePrivate (const juce::File& target, const juce::String& text)
{
    const auto temp = target.getSiblingFile ("." + target.getFileName() + "." + juce::String::toHexString (juce::Random().nextInt64()) + ".tmp");
    const auto bytes = text.replace ("\r\n", "\n").replace ("\n", "\r\n").toStdString();

    const int fd = ::open (temp.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);

    if (fd < 0)
        return false;

    size_t done = 0;

    while (done < bytes.size())
    {
        const auto n = ::write (fd, bytes.data() + done, bytes.size() - done);

        if (n <= 0)
            break;

        done += (size_t) n;
    }

    const bool ok = done == bytes.size() && ::fsync (fd) == 0;
    ::close (fd);

    if (ok && ::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        return true;

    temp.deleteFile();
    return false;
}
}

juce::File file()
{
    return platform::userApplicationDataFolder().getChildFile ("ZQJ").getChildFile ("credentials.json");
}

juce::String setting (const juce::String& key, const juce::String& fallback)
{
    const auto config = readConfig();

    if (auto* obj = config.getDynamicObject())
    {
        const auto text = obj->getProperty (key).toString();

        if (text.isNotEmpty())
            return text;
    }

    return fallback;
}

bool putSetting (const juce::String& key, const juce::var& value)
{
    const auto f = file();
    juce::var config;

    if (f.exists())
    {
        config = readConfig();

        if (config.getDynamicObject() == nullptr)
            return false;
    }
    else
    {
        config = juce::var (new juce::DynamicObject());
    }

    config.getDynamicObject()->setProperty (key, value);

    if (! f.getParentDirectory().createDirectory().wasOk())
        return false;

    return writePrivate (f, toJsonText (config));
}
}
