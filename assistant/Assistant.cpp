#include "assistant/Assistant.h"

#include "library/StoragePaths.h"
#include "parse/StoredFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace studio
{
namespace
{
/** Writes bytes to a new file that is 0600 from its creation, then moves it
    over the target, so the target is never seen half written or readable by others. */
juce::Result writePrivately (const juce::File& target, const juce::String& text)
{
    // A damaged file is never written over: it is kept aside first, private,
    // since an older file may hold a key.
    if (target.exists())
    {
        if (! target.existsAsFile())
            return juce::Result::fail ("The assistant settings could not be written.");

        if (guarded::readStored (target, guarded::Shape::object).damaged)
        {
            const auto aside = guarded::keepAside (target);

            if (aside == juce::File())
                return juce::Result::fail ("The assistant settings could not be written.");

            guarded::makePrivate (aside);
        }
    }

    target.getParentDirectory().createDirectory();
    juce::File temporary;
    const int fd = guarded::openTemporaryBeside (target, 0600, temporary);

    if (fd < 0)
        return juce::Result::fail ("The assistant settings could not be written.");

    const auto* bytes = text.toRawUTF8();
    const auto size = text.getNumBytesAsUTF8();
    size_t written = 0;

    while (written < size)
    {
        const auto n = ::write (fd, bytes + written, size - written);

        if (n <= 0)
            break;

        written += (size_t) n;
    }

    const bool ok = written == size && ::fsync (fd) == 0;
    ::close (fd);

    if (! ok || ::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        temporary.deleteFile();
        return juce::Result::fail ("The assistant settings could not be written.");
    }

    studio::guarded::syncFolder (target.getParentDirectory());

    // The file was replaced, so this only matters on systems that keep the old mode.
    ::chmod (target.getFullPathName().toRawUTF8(), 0600);
    return juce::Result::ok();
}
}

Assistant::Assistant (platform::SecretStore& store)
    : gate (std::make_shared<Gate>()), secrets (store)
{
    load();
}

Assistant::~Assistant()
{
    gate->alive.store (false);
}

juce::File Assistant::settingsFile()
{
    return StoragePaths::support().getChildFile ("assistant.json");
}

void Assistant::load()
{
    juce::String newEndpoint { defaultEndpoint }, newModel { defaultModel }, newKey;

    // What can be read of a damaged file still counts.
    const auto parsed = guarded::readStored (settingsFile(), guarded::Shape::object).value;

    if (auto* object = parsed.getDynamicObject())
    {
        const auto text = [] (const juce::var& v) { return v.isVoid() ? juce::String() : v.toString(); };

        if (object->hasProperty ("endpoint")) newEndpoint = text (object->getProperty ("endpoint"));
        if (object->hasProperty ("model"))    newModel = text (object->getProperty ("model"));
        if (object->hasProperty ("apiKey"))   newKey = text (object->getProperty ("apiKey"));
    }

    // A key kept in the keyring wins over one left in an older file.
    const auto found = secrets.find (keyService, keyAccount);

    if (found.outcome == platform::SecretStore::Outcome::done)
        newKey = found.secret;

    const juce::ScopedLock sl (lock);
    endpointUrl = newEndpoint;
    modelName = newModel;
    apiKey = newKey;
}

juce::Result Assistant::save() const
{
    juce::String e, m, k;
    {
        const juce::ScopedLock sl (lock);
        e = endpointUrl;
        m = modelName;
        k = apiKey;
    }

    // The key goes to the keyring first: the file is written without it, so
    // writing the file while the key had nowhere else to go would lose a key
    // that only an older file held.
    if (secrets.store (keyService, keyAccount, k) != platform::SecretStore::Outcome::done)
        return juce::Result::fail ("The API key was not saved: no keyring is available on this desktop. "
                                   "Unlock or start your keyring and save again.");

    auto* object = new juce::DynamicObject();
    object->setProperty ("endpoint", e);
    object->setProperty ("model", m);
    auto text = juce::JSON::toString (juce::var (object), false, 15);
    text = text.replace ("\r\n", "\n").replace ("\n", "\r\n");

    return writePrivately (settingsFile(), text);
}

void Assistant::configure (const juce::String&, const juce::String&, const juce::String&, bool) {}

void Assistant::ask (const juce::String&, const juce::String&, std::function<void (AssistantReply)>) {}

AssistantReply Assistant::request (const juce::String&, const juce::String&) const
{
    return {};
}

bool Assistant::ready() const
{
    const juce::ScopedLock sl (lock);
    return endpointUrl.isNotEmpty() && modelName.isNotEmpty() && (apiKey.isNotEmpty() || localEndpoint (endpointUrl));
}

juce::String Assistant::endpoint() const
{
    const juce::ScopedLock sl (lock);
    return endpointUrl;
}

juce::String Assistant::model() const
{
    const juce::ScopedLock sl (lock);
    return modelName;
}

juce::String Assistant::hostOf (const juce::String& url)
{
    const auto schemeEnd = url.indexOf ("://");

    if (schemeEnd <= 0)
        return {};

    // The authority runs to the first '/', '?' or '#'; user details end at its last '@'.
    auto authority = url.substring (schemeEnd + 3);
    const auto end = authority.indexOfAnyOf ("/?#");

    if (end >= 0)
        authority = authority.substring (0, end);

    authority = authority.fromLastOccurrenceOf ("@", false, false);

    if (authority.startsWithChar ('['))
    {
        const auto close = authority.indexOfChar (']');
        return close < 0 ? juce::String() : authority.substring (0, close + 1).toLowerCase();
    }

    return authority.upToFirstOccurrenceOf (":", false, false).toLowerCase();
}

bool Assistant::localEndpoint (const juce::String& url)
{
    const auto scheme = url.upToFirstOccurrenceOf ("://", false, false).toLowerCase();

    if (scheme != "http" && scheme != "https")
        return false;

    const auto host = hostOf (url);
    return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}
}
