/*
 * Loads the shortcut list and queue modifier from two JSON files, has the desktop hold the keys of
 * the studio actions, and passes each press on as an action id. A registered key's number is its
 * binding's index + 1, so the in-force list and the registered keys have to change together. A
 * change to the list is built as a new array, checked, registered and written, and replaces the
 * list in memory last, so a failure at an earlier step can put the old keys back. The free
 * functions at the end reach the live manager through one file-level pointer and give defaults,
 * void or a refusal while it is null.
 */
#include "app/BrowserHotkeys.h"

#include "library/StoragePaths.h"
#include "library/TextFiles.h"
#include "parse/StoredFiles.h"

#include <map>

namespace studio
{
namespace
{
// Set by the constructor to the newest manager, and reset by the destructor only if it still
// points to the one being destroyed.
BrowserHotkeys* current = nullptr;

// The four bits add up to 6912; validation refuses a binding with a bit outside them.
constexpr int modifierMask = BrowserHotkeys::commandBit | BrowserHotkeys::shiftBit
                           | BrowserHotkeys::optionBit | BrowserHotkeys::controlBit;
// Counted on the list after a change, so replacing a binding in a full list still works: 100 pass,
// 101 are refused.
constexpr int maxBindings = 100;

const char* const notLive = "Open the standalone app to edit shortcuts.";

juce::var binding (const juce::String& id, const juce::String& code, int modifiers, const juce::String& label)
{
    // The var returned below holds a counted reference to this object, so nobody deletes it by
    // hand.
    auto* o = new juce::DynamicObject();
    o->setProperty ("id", id);
    o->setProperty ("code", code);
    o->setProperty ("modifiers", modifiers);
    o->setProperty ("label", label);
    return juce::var (o);
}

// Only these ids are registered with the desktop; any other id is treated as a plug-in's, which
// the page handles itself.
bool isStudioAction (const juce::String& id)
{
    return id == "toggle" || id == "voiceSearch" || id == "assistant";
}

// One modifier at most, or 0 for none; a combination such as 768 (Command and Shift) is refused.
bool isQueueModifier (int value)
{
    return value == 0 || value == BrowserHotkeys::commandBit || value == BrowserHotkeys::shiftBit
        || value == BrowserHotkeys::optionBit || value == BrowserHotkeys::controlBit;
}

juce::File supportFile (const char* name)
{
    return StoragePaths::support().getChildFile (name);
}

/** Writes a shortcut file; a damaged one is kept aside first, never written over. */
bool writeFile (const char* name, guarded::Shape shape, const juce::var& value)
{
    const auto file = supportFile (name);
    juce::var unused;
    // The && keeps the old file from being replaced when the first step fails; callers see the
    // same false for either failure.
    return guarded::readForChange (file, shape, unused) && replaceFileJson (file, value);
}

/** The list after one change, or the change's refusal. */
juce::Result applyChange (const juce::Array<juce::var>& from, const juce::var& change, juce::Array<juce::var>& next)
{
    // Absent properties read as an empty string, 0 or false, so a removal needs no more than "id"
    // and "remove".
    const auto id = change["id"].toString();
    const auto code = change["code"].toString();
    const int modifiers = change.getProperty ("modifiers", 0);
    const bool remove = change.getProperty ("remove", false);
    const bool replaceKey = change.getProperty ("replaceKey", false);

    // from and next must be different arrays, since this would empty the source before it is read.
    next.clearQuick();

    for (const auto& b : from)
    {
        const auto otherId = b["id"].toString();
        const bool sameKey = b["code"].toString() == code && (int) b.getProperty ("modifiers", 0) == modifiers;

        // Drops the old binding of this id and, with replaceKey, plug-in bindings on exactly the
        // same key and modifiers. A studio action on that key stays, so validation then refuses
        // the list. A clash that arises only through the queue modifier is also left for
        // validation: a plug-in on KeyS with 4096 is not displaced by a new one on KeyS with 0.
        if (otherId == id || (replaceKey && ! isStudioAction (otherId) && sameKey))
            continue;

        next.add (b);
    }

    if (remove)
    {
        // next already lacks the toggle here, so a caller must not use it after a failure.
        if (id == "toggle")
            return juce::Result::fail ("The show/hide shortcut cannot be removed.");
    }
    else
    {
        // A replaced binding moves to the end, which shifts the index of those after it; the whole
        // list therefore has to be registered again under new numbers.
        next.add (binding (id, code, modifiers, change["label"].toString()));
    }

    if (next.size() > maxBindings)
        return juce::Result::fail ("You can save up to 100 shortcuts.");

    return juce::Result::ok();
}
}

//==============================================================================
juce::var defaultBrowserBinding()
{
    return binding ("toggle", "KeyS", BrowserHotkeys::controlBit | BrowserHotkeys::optionBit, "Ctrl+Option+S");
}

namespace
{
const std::map<juce::String, int>& keyTable()
{
    // macOS virtual key codes of the ANSI layout.
    static const std::map<juce::String, int> keys {
        { "KeyA", 0x00 }, { "KeyS", 0x01 }, { "KeyD", 0x02 }, { "KeyF", 0x03 }, { "KeyH", 0x04 },
        { "KeyG", 0x05 }, { "KeyZ", 0x06 }, { "KeyX", 0x07 }, { "KeyC", 0x08 }, { "KeyV", 0x09 },
        { "KeyB", 0x0B }, { "KeyQ", 0x0C }, { "KeyW", 0x0D }, { "KeyE", 0x0E }, { "KeyR", 0x0F },
        { "KeyY", 0x10 }, { "KeyT", 0x11 }, { "Digit1", 0x12 }, { "Digit2", 0x13 }, { "Digit3", 0x14 },
        { "Digit4", 0x15 }, { "Digit6", 0x16 }, { "Digit5", 0x17 }, { "Equal", 0x18 }, { "Digit9", 0x19 },
        { "Digit7", 0x1A }, { "Minus", 0x1B }, { "Digit8", 0x1C }, { "Digit0", 0x1D }, { "BracketRight", 0x1E },
        { "KeyO", 0x1F }, { "KeyU", 0x20 }, { "BracketLeft", 0x21 }, { "KeyI", 0x22 }, { "KeyP", 0x23 },
        { "KeyL", 0x25 }, { "KeyJ", 0x26 }, { "Quote", 0x27 }, { "KeyK", 0x28 }, { "Semicolon", 0x29 },
        { "Backslash", 0x2A }, { "Comma", 0x2B }, { "Slash", 0x2C }, { "KeyN", 0x2D }, { "KeyM", 0x2E },
        { "Period", 0x2F }, { "Space", 0x31 }, { "Backquote", 0x32 },
        { "F1", 0x7A }, { "F2", 0x78 }, { "F3", 0x63 }, { "F4", 0x76 }, { "F5", 0x60 }, { "F6", 0x61 },
        { "F7", 0x62 }, { "F8", 0x64 }, { "F9", 0x65 }, { "F10", 0x6D }, { "F11", 0x67 }, { "F12", 0x6F },
    };

    return keys;
}
}

// The miss value is negative because 0 is a real code, that of KeyA.
int browserKeyCode (const juce::String& name)
{
    const auto& keys = keyTable();
    const auto found = keys.find (name);
    return found != keys.end() ? found->second : -1;
}

juce::Result validateBrowserShortcuts (const juce::Array<juce::var>& list, int queueModifier)
{
    if (! isQueueModifier (queueModifier))
        return juce::Result::fail ("Choose a supported queue modifier.");

    const auto unsupported = juce::Result::fail ("Choose a supported key. Studio actions need Command, Option, or Control.");
    const auto conflict = juce::Result::fail ("This shortcut conflicts with another shortcut or its queue modifier. Choose a different key.");
    std::map<juce::String, juce::String> claims;

    // Reserves a key and modifier pair for an id, under text such as "KeyS:6144". Only a different
    // id on the same pair is a conflict, so one binding may claim a pair twice.
    auto claim = [&claims] (const juce::String& code, int modifiers, const juce::String& id)
    {
        const auto key = code + ":" + juce::String (modifiers);
        const auto found = claims.find (key);

        if (found != claims.end() && found->second != id)
            return false;

        claims[key] = id;
        return true;
    };

    for (const auto& b : list)
    {
        const auto id = b["id"].toString();
        const auto code = b["code"].toString();
        const int modifiers = b.getProperty ("modifiers", 0);
        // Shift is left out on purpose of this test: a toggle on Shift+S has 512, and 512 & 6400
        // is 0, so it is refused, while a plug-in may use it.
        const int studioModifiers = BrowserHotkeys::commandBit | BrowserHotkeys::optionBit | BrowserHotkeys::controlBit;

        if (browserKeyCode (code) < 0 || (modifiers & ~modifierMask) != 0
            || (isStudioAction (id) && (modifiers & studioModifiers) == 0))
            return unsupported;

        if (! claim (code, modifiers, id))
            return conflict;

        // A plug-in shortcut also takes its key with the queue modifier added. With Control as
        // that modifier, KeyS with 0 claims "KeyS:0" and "KeyS:4096", so another binding on
        // Control+S conflicts. If the shortcut already contains the modifier, both claims are the
        // same pair and the second passes.
        if (! isStudioAction (id) && queueModifier != 0 && ! claim (code, modifiers | queueModifier, id))
            return conflict;
    }

    return juce::Result::ok();
}

juce::String browserLabelInLayout (const juce::String& label, const juce::String& code, const juce::String& layoutKey)
{
    const auto usKey = platform::keyLabelOnUsLayout (code);

    // Without both key texts, or with a label that ends in something else, there is nothing to
    // swap.
    if (usKey.isEmpty() || layoutKey.isEmpty() || ! label.endsWith (usKey))
        return label;

    // Only a label made of modifiers and the key ("Ctrl+Option+Y", "⌃⌥Y", "Y").
    const auto modifiers = label.dropLastCharacters (usKey.length());
    const auto last = modifiers.getLastCharacter();

    // What precedes the key must be empty or end in '+' or a modifier sign. "Ctrl+Option+Y" leaves
    // "Ctrl+Option+" and is rewritten; "Happy Y" leaves a trailing space and is kept.
    if (modifiers.isNotEmpty() && last != '+' && last != 0x2303 && last != 0x2325 && last != 0x21E7 && last != 0x2318)
        return label;

    return modifiers + layoutKey;
}

// update() recognises a key refused by the desktop by comparing messages with this sentence, so no
// other failure may use the same text.
juce::String shortcutAlreadyUsedMessage()
{
    return "This shortcut is already used by " + platform::desktopName() + " or another app. Choose another.";
}

//==============================================================================
BrowserHotkeys::BrowserHotkeys (std::function<void (juce::String)> action)
    : BrowserHotkeys (std::move (action), platform::makeHotKeyRegistrar())
{
}

BrowserHotkeys::BrowserHotkeys (std::function<void (juce::String)> action, std::unique_ptr<platform::HotKeyRegistrar> registrar)
    : onAction (std::move (action)), keys (std::move (registrar))
{
    current = this;
    // Captures this, which is why the destructor resets the handler.
    keys->onPressed = [this] (int number) { pressed (number); };

    // Damaged files give what can still be read (the entries before the cut
    // of a file cut off, say); they are kept aside at the next write.
    const auto settings = guarded::readStored (supportFile ("shortcut-settings.json"), guarded::Shape::object).value;
    const int storedModifier = settings.getProperty ("queueModifier", controlBit);

    // An unsupported stored value leaves the member at its default, Control.
    if (isQueueModifier (storedModifier))
        queueModifier = storedModifier;

    const auto storedList = guarded::readStored (supportFile ("key-bindings.json"), guarded::Shape::array).value;

    // Entries that are not objects are skipped, since the rest of the code reads bindings by
    // property.
    for (const auto& b : *storedList.getArray())
        if (b.isObject())
            bindings.add (b);

    bool hasToggle = false;

    for (const auto& b : bindings)
        hasToggle = hasToggle || b["id"].toString() == "toggle";

    // Goes in front, so the default toggle gets number 1.
    if (! hasToggle)
        bindings.insert (0, defaultBrowserBinding());

    // First tries the list with the queue modifier off, in memory only. For example, a plug-in on
    // Option+S with Control as queue modifier also claims Control+Option+S, the default toggle's
    // key; with the modifier at 0 both fit. Only a list that fails even then is set aside below.
    if (validate (bindings, queueModifier).failed())
        queueModifier = 0;

    if (validate (bindings, 0).failed())
    {
        // A list that breaks the rules cannot come back into force by
        // itself: it is kept aside as damaged, and the show/hide key alone
        // starts afresh.
        guarded::keepAside (supportFile ("key-bindings.json"));
        setAside = true;
        bindings = { defaultBrowserBinding() };
        // The result is not needed: if the desktop refuses this key too, nothing is registered and
        // toggleHeld() reports false.
        registerBindings (bindings);
    }
    else if (registerBindings (bindings).failed())
    {
        // The desktop refused a key: the show/hide key alone for this run,
        // and the stored list stays on disk for a later start.
        stored = bindings;
        // The list must be saved in stored before this line overwrites it. The fallback uses the
        // default key, not the toggle key the user had stored.
        bindings = { defaultBrowserBinding() };
        registerBindings (bindings);
    }
}

BrowserHotkeys::~BrowserHotkeys()
{
    // Runs while the registrar still exists, as the keys are released through it.
    clear();
    keys->onPressed = nullptr;

    if (current == this)
        current = nullptr;
}

juce::Result BrowserHotkeys::validate (const juce::Array<juce::var>& list, int modifier) const
{
    return validateBrowserShortcuts (list, modifier);
}

juce::String BrowserHotkeys::keyLabel (const juce::String& code) const
{
    return keys->keyLabel (code);
}

void BrowserHotkeys::clear()
{
    // Goes by the recorded numbers, so only keys that were accepted are released.
    for (auto number : registered)
        keys->remove (number);

    registered.clear();
}

// Does not touch bindings: the caller must make bindings the same list, or pressed() would look up
// numbers in the wrong one. A list that fails validation returns before clear(), so the keys held
// until then stay; a refusal by the desktop comes later and leaves none held.
juce::Result BrowserHotkeys::registerBindings (const juce::Array<juce::var>& list)
{
    const auto valid = validate (list, queueModifier);

    if (valid.failed())
        return valid;

    // The old keys go first because the new list usually reuses some of the same numbers and keys.
    clear();

    for (int i = 0; i < list.size(); ++i)
    {
        const auto& b = list.getReference (i);

        // Skipped bindings still use up their index: in a list of a plug-in followed by the
        // toggle, the toggle is number 2.
        if (! isStudioAction (b["id"].toString()))
            continue;

        if (! keys->add (i + 1, b["code"].toString(), b.getProperty ("modifiers", 0)))
        {
            // All or nothing: one refused key also gives up those registered earlier in this loop.
            clear();
            return juce::Result::fail (shortcutAlreadyUsedMessage());
        }

        registered.insert (i + 1);
    }

    return juce::Result::ok();
}

bool BrowserHotkeys::pressed (int number)
{
    if (number <= 0 || number > bindings.size())
        return false;

    if (recording)
    {
        const auto& b = bindings.getReference (number - 1);
        auto* press = new juce::DynamicObject();
        press->setProperty ("code", b["code"].toString());
        press->setProperty ("modifiers", (int) b.getProperty ("modifiers", 0));
        recordedPress = juce::var (press);
        // The count rises even when the same key is pressed again, which the recorded press alone
        // would not show.
        ++recordedPresses;
    }
    else
    {
        // The id is a string of its own, so it stays valid if the action changes the bindings.
        const auto id = bindings.getReference (number - 1)["id"].toString();

        if (isStudioAction (id) && onAction)
            onAction (id);
    }

    return true;
}

bool BrowserHotkeys::toggleHeld() const
{
    // The position gives the number to look for; a toggle that is listed but was refused by the
    // desktop gives false.
    for (int i = 0; i < bindings.size(); ++i)
        if (bindings.getReference (i)["id"].toString() == "toggle")
            return registered.count (i + 1) > 0;

    return false;
}

// No key is registered again, because queue variants belong to plug-in shortcuts, which the
// desktop never holds.
juce::Result BrowserHotkeys::setQueueModifier (int modifier)
{
    if (! isQueueModifier (modifier))
        return juce::Result::fail ("Choose Control, Option, Command, Shift, or Off.");

    // During a fallback the stored list must pass too: it comes back at the next start.
    auto valid = validate (bindings, modifier);

    if (valid.wasOk() && stored.has_value())
        valid = validate (*stored, modifier);

    if (valid.failed())
        return valid;

    auto* o = new juce::DynamicObject();
    o->setProperty ("queueModifier", modifier);

    // Written before the member changes, so a failed save leaves the old modifier in force.
    if (! writeFile ("shortcut-settings.json", guarded::Shape::object, juce::var (o)))
        return juce::Result::fail ("The queue modifier could not be saved.");

    queueModifier = modifier;
    return juce::Result::ok();
}

juce::Result BrowserHotkeys::writeBindings (const juce::Array<juce::var>& list)
{
    if (writeFile ("key-bindings.json", guarded::Shape::array, juce::var (list)))
        return juce::Result::ok();

    // Brings back the old keys, which works only while bindings still holds the old list; callers
    // assign it after this method succeeds.
    registerBindings (bindings);
    return juce::Result::fail ("The shortcuts could not be saved.");
}

juce::Result BrowserHotkeys::update (const juce::var& change)
{
    const auto id = change["id"].toString();

    // The length limit is inclusive: 256 characters pass, 257 do not.
    if (id.isEmpty() || id.length() > 256)
        return juce::Result::fail ("Choose a plugin for this shortcut.");

    juce::Array<juce::var> next;
    // The change is applied to the list in force even during a fallback, where it serves if the
    // stored list cannot be registered.
    auto result = applyChange (bindings, change, next);

    if (result.failed())
        return result;

    if (! stored.has_value())
    {
        result = registerBindings (next);

        if (result.failed())
        {
            // The failed attempt may have released the old keys already, so they are registered
            // again.
            registerBindings (bindings);
            return result;
        }

        result = writeBindings (next);

        if (result.wasOk())
            bindings = next;

        return result;
    }

    // The show/hide key alone is in force: the change goes to the stored
    // list, which comes back into force once all of it can be registered.
    juce::Array<juce::var> nextStored;
    // The same change is made to both lists, so a plug-in shortcut added during a fallback works
    // now and is also there at the next start.
    result = applyChange (*stored, change, nextStored);

    if (result.failed())
        return result;

    // The whole stored list must still pass the rules, or it would never come back.
    result = validate (nextStored, queueModifier);

    if (result.failed())
        return result;

    // Tries the complete stored list first; success here ends the fallback without a restart.
    const bool whole = registerBindings (nextStored).wasOk();

    if (! whole)
    {
        const bool nothingHeld = registered.empty();
        // The short list with the change applied, for example the toggle plus one plug-in
        // shortcut.
        result = registerBindings (next);

        if (result.failed())
        {
            registerBindings (bindings);

            // The show/hide key another program holds is no reason to refuse
            // a plug-in's shortcut, which the desktop never holds: with no
            // key held before or after, the change is kept.
            if (! (nothingHeld && registered.empty() && ! isStudioAction (id)
                   && result.getErrorMessage() == shortcutAlreadyUsedMessage()))
                return result;
        }
    }

    // The file gets the stored list, never the short one, or the shortcuts waiting in it would be
    // lost.
    result = writeBindings (nextStored);

    if (result.failed())
        return result;

    // The list chosen here is the one whose keys were registered above, which keeps numbers and
    // indexes in step.
    bindings = whole ? nextStored : next;
    stored = whole ? std::nullopt : std::optional<juce::Array<juce::var>> (nextStored);
    return result;
}

//==============================================================================
namespace
{
/** Bindings as the page shows them, labelled in the layout in force. */
juce::var labelledBindings (const BrowserHotkeys& manager, const juce::Array<juce::var>& bindings)
{
    juce::Array<juce::var> list;

    for (const auto& b : bindings)
    {
        const auto code = b["code"].toString();
        const auto label = b["label"].toString();
        const auto shown = browserLabelInLayout (label, code, manager.keyLabel (code));

        // An unchanged label needs no clone, and the null check protects the property write below.
        if (shown == label || b.getDynamicObject() == nullptr)
        {
            list.add (b);
            continue;
        }

        // A copy: the stored binding keeps the label it was saved with.
        auto copy = b.clone();
        copy.getDynamicObject()->setProperty ("label", shown);
        list.add (copy);
    }

    return list;
}
}

juce::var browserHotkeysState()
{
    if (current == nullptr)
        return {};

    return labelledBindings (*current, current->bindings);
}

juce::var browserHotkeysStatus()
{
    if (current == nullptr)
        return {};

    auto* o = new juce::DynamicObject();
    // A stored list exists only during a fallback, so its presence serves as the flag.
    o->setProperty ("fallback", current->stored.has_value());
    o->setProperty ("setAside", current->setAside);
    o->setProperty ("toggleHeld", current->toggleHeld());
    o->setProperty ("stored", current->stored.has_value() ? labelledBindings (*current, *current->stored)
                                                          : juce::var (juce::Array<juce::var>()));
    o->setProperty ("recordedPress", current->recordedPress);
    o->setProperty ("recordedPresses", current->recordedPresses);
    return juce::var (o);
}

juce::var browserKeyLabels()
{
    auto* o = new juce::DynamicObject();

    // Walks the table that validation uses, so the page is offered exactly the names a shortcut
    // can be saved with.
    for (const auto& [name, code] : keyTable())
        o->setProperty (name, browserKeyLabel (name));

    return juce::var (o);
}

juce::String browserKeyLabel (const juce::String& code)
{
    return current != nullptr ? current->keyLabel (code) : platform::keyLabelOnUsLayout (code);
}

juce::Result updateBrowserHotkey (const juce::var& change)
{
    return current != nullptr ? current->update (change) : juce::Result::fail (notLive);
}

void recordBrowserHotkey (bool recording)
{
    // The keys stay registered; the flag only makes pressed() note the press instead of running
    // the action. An earlier recorded press is not cleared, so a new one shows by its count.
    if (current != nullptr)
        current->recording = recording;
}

int browserShortcutModifier()
{
    // 0 is a valid answer and means the queue modifier is off.
    return current != nullptr ? current->queueModifier : BrowserHotkeys::controlBit;
}

juce::Result updateBrowserShortcutModifier (int modifier)
{
    return current != nullptr ? current->setQueueModifier (modifier) : juce::Result::fail (notLive);
}
}
