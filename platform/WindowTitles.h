#pragma once

#include <juce_core/juce_core.h>

namespace studio::platform
{
/** Whether a window's title names an application, in either form the
    titles of an application's windows take: its name first ("FL Studio 21 -
    Untitled"), or a document's name, a dash and its name with nothing after
    it but a version ("mysong.flp - FL Studio 21"). Every title does for an
    empty name. */
inline bool titleNames (const juce::String& title, const juce::String& name)
{
    if (name.isEmpty() || title.startsWith (name))
        return true;

    const auto separator = " - " + name;
    const auto at = title.lastIndexOf (separator);

    if (at <= 0)
        return false;

    const auto rest = title.substring (at + separator.length());
    return rest.isEmpty()
        || (rest.startsWithChar (' ') && rest.trim().isNotEmpty() && rest.trim().containsOnly ("0123456789."));
}
}
