#pragma once

// Reading one attribute of another application's element, for the DAW
// automations that walk an interface: each read gives what the attribute
// holds when it is of the kind asked for, else nothing.

#include "platform/Accessibility.h"

#include <algorithm>
#include <vector>

namespace studio::accessible
{
using platform::AccessibleRef;
using platform::AccessibleValue;

/** How many reads on this thread went unanswered in time (the application
    was too busy to reply). A walk that compares it before and after knows
    whether it saw everything it read. */
inline int& unansweredReads()
{
    thread_local int count = 0;
    return count;
}

/** Reads an attribute into v, counting a read left unanswered. */
inline int read (const AccessibleRef& e, const juce::String& name, AccessibleValue& v)
{
    const auto code = e->attribute (name, v);

    if (code == platform::accessibility::cannotComplete)
        ++unansweredReads();

    return code;
}

/** The text of an attribute, or empty. */
inline juce::String text (const AccessibleRef& e, const juce::String& name)
{
    if (e == nullptr)
        return {};

    AccessibleValue v;
    read (e, name, v);
    return v.type == AccessibleValue::Type::text ? v.text : juce::String();
}

/** The element an attribute names, or null. */
inline AccessibleRef element (const AccessibleRef& e, const char* name)
{
    if (e == nullptr)
        return {};

    AccessibleValue v;
    read (e, name, v);
    return v.type == AccessibleValue::Type::element ? v.element : nullptr;
}

/** The first `limit` elements of a list attribute, without the empty ones. */
inline std::vector<AccessibleRef> elements (const AccessibleRef& e, const char* name, size_t limit)
{
    if (e == nullptr)
        return {};

    AccessibleValue v;
    read (e, name, v);

    if (v.type != AccessibleValue::Type::elements)
        return {};

    if (v.elements.size() > limit)
        v.elements.resize (limit);

    v.elements.erase (std::remove (v.elements.begin(), v.elements.end(), nullptr), v.elements.end());
    return v.elements;
}
}
