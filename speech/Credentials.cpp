#include "speech/Credentials.h"

#include "parse/StoredFiles.h"
#include "platform/FileVersion.h"
#include "platform/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::speech
{
namespace
{
juce::File& overrideFile()
{
    static juce::File file;
    return file;
}

namespace guarded = studio::guarded;

/** No real credentials file comes near this; a longer one is refused unread. */
constexpr size_t maxConfigBytes = 1024 * 1024;

struct Cache
{
    std::mutex lock;
    juce::String path;
    std::optional<studio::platform::FileVersion> version;
    juce::var config;
};

Cache& cache()
{
    static Cache c;
    return c;
}

/** The file's object, read again only when the file changed; an empty
    object when it is missing, and what can be read of a damaged one. The
    value is shared: callers only read it. */
juce::var readConfig()
{
    const auto file = Credentials::configFile();
    const auto path = file.getFullPathName();
    const auto version = studio::platform::fileVersion (file);
    auto& c = cache();
    const std::lock_guard<std::mutex> sl (c.lock);

    if (! c.version.has_value() || *c.version != version || c.path != path)
    {
        c.config = guarded::readStored (file, guarded::Shape::object, maxConfigBytes).value;
        c.path = path;
        c.version = version;
    }

    return c.config;
}

void forgetConfig()
{
    auto& c = cache();
    const std::lock_guard<std::mutex> sl (c.lock);
    c.version.reset();
    c.config = juce::var();
}

/** The text under key when the config is an object; empty otherwise. */
juce::String textOf (const juce::var& config, const juce::String& key)
{
    if (auto* object = config.getDynamicObject())
        return object->getProperty (key).toString();

    return {};
}

bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto n = ::write (fd, data, size);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            return false;

        data += n;
        size -= (size_t) n;
    }

    return true;
}

/** Creates a fresh temporary file beside the target with mode 0600, writes
    the bytes, and renames it over the target. */
bool replacePrivately (const juce::File& target, const std::string& bytes)
{
    juce::File temp;
    const int fd = studio::guarded::openTemporaryBeside (target, 0600, temp);

    if (fd < 0)
        return false;

    const auto tempPath = temp.getFullPathName().toStdString();

    // The umask may only remove bits; make sure nothing else was added.
    bool ok = ::fchmod (fd, 0600) == 0
           && writeAll (fd, bytes.data(), bytes.size())
           && ::fsync (fd) == 0;

    ok = (::close (fd) == 0) && ok;

    if (ok && ::rename (tempPath.c_str(), target.getFullPathName().toRawUTF8()) == 0)
    {
        studio::guarded::syncFolder (target.getParentDirectory());
        return true;
    }

    ::unlink (tempPath.c_str());
    return false;
}
}

//==============================================================================
Secret::Secret (std::string value) : text (std::move (value)) {}

Secret::Secret (const juce::String& value) : text (value.toStdString()) {}

Secret::~Secret()
{
    wipe();
}

Secret::Secret (Secret&& other) noexcept
    : text (std::move (other.text))
{
    // A short string is copied, not stolen: clear what stays behind.
    other.wipe();
}

Secret& Secret::operator= (Secret&& other) noexcept
{
    if (this != &other)
    {
        wipe();
        text = std::move (other.text);
        other.wipe();
    }

    return *this;
}

void Secret::wipe() noexcept
{
    // Zero the whole buffer, spare capacity included (growing to the
    // capacity never reallocates), through a volatile pointer so the stores
    // are not optimised away.
    text.resize (text.capacity());
    volatile char* bytes = text.data();

    for (size_t i = 0; i < text.size(); ++i)
        bytes[i] = 0;

    text.clear();
    text.shrink_to_fit();
}

juce::String Secret::header (const char* name) const
{
    if (text.empty())
        return {};

    return juce::String (name) + ": " + juce::String::fromUTF8 (text.data(), (int) text.size());
}

//==============================================================================
juce::File Credentials::configFile()
{
    if (overrideFile() != juce::File())
        return overrideFile();

    return studio::platform::userApplicationDataFolder().getChildFile ("ZQJ").getChildFile ("credentials.json");
}

void Credentials::setConfigFileForTesting (const juce::File& file)
{
    overrideFile() = file;
    forgetConfig();
}

Secret Credentials::lookup (const juce::String& key, const char* environmentVariable)
{
    if (environmentVariable != nullptr)
        if (const char* fromEnvironment = std::getenv (environmentVariable); fromEnvironment != nullptr && *fromEnvironment != 0)
            return Secret (std::string (fromEnvironment));

    const auto text = textOf (readConfig(), key);

    if (text.isNotEmpty())
        return Secret (text);

    return {};
}

juce::String Credentials::setting (const juce::String& key, const juce::String& fallback)
{
    const auto text = textOf (readConfig(), key);
    return text.isNotEmpty() ? text : fallback;
}

bool Credentials::flag (const juce::String& key, bool fallback)
{
    const auto config = readConfig();

    if (auto* object = config.getDynamicObject())
    {
        const auto value = object->getProperty (key);

        if (! value.isVoid())
            return (bool) value;
    }

    return fallback;
}

bool Credentials::putSetting (const juce::String& key, const juce::var& value)
{
    juce::var config;

    // A damaged file is kept aside, private since it may hold keys, never
    // written over; what can be read of it is kept.
    const auto file = configFile();

    if (file.exists() && ! file.existsAsFile())
        return false;

    const auto stored = guarded::readStored (file, guarded::Shape::object, maxConfigBytes);
    config = stored.value;

    if (stored.damaged)
    {
        const auto aside = guarded::keepAside (file);

        if (aside == juce::File())
            return false;

        guarded::makePrivate (aside);
    }

    config.getDynamicObject()->setProperty (key, value);
    return writeConfig (config);
}

bool Credentials::writeConfig (const juce::var& config)
{
    const auto file = configFile();

    if (! file.getParentDirectory().createDirectory().wasOk())
        return false;

    const auto text = juce::JSON::toString (config, false, 15).replace ("\r\n", "\n").replace ("\n", "\r\n");
    const bool written = replacePrivately (file, text.toStdString());
    forgetConfig();
    return written;
}
}
