// Window size and placement rules and the autostart entry: the parts of the
// window functions that need no display.

#include "app/WindowFunctions.h"

#include "library/TextFiles.h"
#include "parse/FileBytes.h"
#include "platform/Paths.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace studio::windowrules
{
namespace
{
const juce::String loginFailure ("The login preference could not be changed.");

int clampAxis (int position, int size, int low, int high)
{
    if (position < low)
        return low;

    return juce::jmin (position, juce::jmax (low, high - size));
}
}

juce::Point<int> fullWindowSize (std::optional<juce::Rectangle<int>> userArea)
{
    const auto area = userArea.value_or (juce::Rectangle<int> (0, 0, 1920, 1080));
    return { juce::jlimit (850, 1432, area.getWidth() - 24),
             juce::jlimit (560, 820, area.getHeight() - 24) };
}

juce::Point<int> placement (juce::Rectangle<float> userArea, juce::Point<int> mouse,
                            juce::Point<int> windowSize, const juce::String& mode)
{
    const auto left = (int) std::floor (userArea.getX());
    const auto top = (int) std::floor (userArea.getY());
    const auto right = (int) std::ceil (userArea.getRight());
    const auto bottom = (int) std::ceil (userArea.getBottom());

    const auto anchor = mode == "full" ? juce::Point<int> (left + (right - left) / 2, top + (bottom - top) / 2)
                                       : mouse;

    return { clampAxis (anchor.x - windowSize.x / 2, windowSize.x, left, right),
             clampAxis (anchor.y - windowSize.y / 2, windowSize.y, top, bottom) };
}

std::vector<juce::Rectangle<int>> inputRows (const std::vector<InputShape>& shapes, double scale, juce::Point<int> windowSize)
{
    std::vector<juce::Rectangle<int>> rows;
    const juce::Rectangle<int> bounds (0, 0, windowSize.x, windowSize.y);

    if (! (scale > 0.0) || ! std::isfinite (scale))
        return rows;

    for (const auto& shape : shapes)
    {
        const auto area = (shape.area.toDouble() * scale).getSmallestIntegerContainer();

        if (area.isEmpty())
            continue;

        if (! shape.round)
        {
            if (const auto clipped = area.getIntersection (bounds); ! clipped.isEmpty())
                rows.push_back (clipped);

            continue;
        }

        // One row per pixel line of the ellipse: a pixel is in when its
        // centre is.
        const auto rx = area.getWidth() / 2.0, ry = area.getHeight() / 2.0;
        const auto cx = area.getX() + rx, cy = area.getY() + ry;

        for (int y = juce::jmax (area.getY(), 0); y < juce::jmin (area.getBottom(), windowSize.y); ++y)
        {
            const auto dy = (y + 0.5 - cy) / ry;

            if (dy * dy >= 1.0)
                continue;

            const auto half = rx * std::sqrt (1.0 - dy * dy);
            const auto left = (int) std::ceil (cx - half - 0.5);
            const auto right = (int) std::floor (cx + half - 0.5) + 1;
            const auto row = juce::Rectangle<int>::leftTopRightBottom (left, y, right, y + 1).getIntersection (bounds);

            if (! row.isEmpty())
                rows.push_back (row);
        }
    }

    return rows;
}

juce::String windowMode (const juce::Component& window)
{
    const auto mode = window.getProperties()["kxqWindowMode"].toString();
    return mode.isEmpty() ? juce::String ("full") : mode;
}

juce::File autostartFile()
{
    return platform::userApplicationDataFolder().getChildFile ("autostart").getChildFile ("kxq-studio.desktop");
}

juce::String execQuoted (const juce::String& path)
{
    juce::String quoted ("\"");

    for (auto p = path.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (c < 0x20 || c == 0x7f)
            return {};   // a Desktop Entry line cannot carry control characters

        // Inside double quotes these four are escaped with a backslash.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted << '\\';

        // A literal percent sign is written twice (field codes start with one).
        if (c == '%')
            quoted << '%';

        quoted << juce::String::charToString (c);
    }

    quoted << '"';

    // The Exec value is a string value, so each backslash is escaped once more.
    return quoted.replace ("\\", "\\\\");
}

juce::String autostartEntry (const juce::File& executable)
{
    const auto exec = execQuoted (executable.getFullPathName());

    if (exec.isEmpty())
        return {};

    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=KXQ Studio\n"
           "Comment=Your plugins, pictures and chains, in one library.\n"
           "Exec=" + exec + "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

AutostartState readAutostart (const juce::File& file)
{
    AutostartState state;

    // The entry is small; anything but a regular file is not read.
    juce::String text;
    const auto read = guarded::readFileText (file, text, 1024 * 1024);

    // A folder, FIFO or device in the entry's place is no entry.
    if (read == guarded::FileRead::missing || read == guarded::FileRead::notAFile)
        return state;

    state.exists = true;
    bool inMainGroup = false;
    bool hidden = false, switchedOff = false;

    for (const auto& rawLine : juce::StringArray::fromLines (text))
    {
        const auto line = rawLine.trim();

        if (line.startsWithChar ('['))
        {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }

        if (! inMainGroup || line.startsWithChar ('#') || ! line.containsChar ('='))
            continue;

        const auto key = line.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto value = line.fromFirstOccurrenceOf ("=", false, false).trim();

        if (key == "Hidden")
            hidden = value == "true";
        else if (key == "X-GNOME-Autostart-enabled")
            switchedOff = value == "false";
        else if (key == "Exec")
            state.program = execProgram (value);
    }

    state.active = ! hidden && ! switchedOff;
    return state;
}

juce::String execProgram (const juce::String& exec)
{
    // The value is a string first: \s, \n, \t, \r and \\ stand for one character.
    juce::String unescaped;

    for (auto p = exec.getCharPointer(); ! p.isEmpty(); ++p)
    {
        auto c = *p;

        if (c == '\\' && ! (p + 1).isEmpty())
        {
            const auto next = *++p;
            c = next == 's' ? (juce::juce_wchar) ' ' : next == 'n' ? (juce::juce_wchar) '\n'
              : next == 't' ? (juce::juce_wchar) '\t' : next == 'r' ? (juce::juce_wchar) '\r' : next;
        }

        unescaped << juce::String::charToString (c);
    }

    const auto text = unescaped.trimStart();

    if (! text.startsWithChar ('"'))
        return text.upToFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf ("\t", false, false)
                   .replace ("%%", "%");

    // A quoted argument: a backslash escapes the next character.
    juce::String program;

    for (auto p = text.getCharPointer() + 1; ! p.isEmpty(); ++p)
    {
        auto c = *p;

        if (c == '"')
            break;

        if (c == '\\' && ! (p + 1).isEmpty())
            c = *++p;

        program << juce::String::charToString (c);
    }

    return program.replace ("%%", "%");
}

juce::Result setOpenAtLogin (bool on, const juce::File& executable)
{
    const auto file = autostartFile();
    const auto current = readAutostart (file);

    // A failure says what failed, with the system's reason after it when it gave one.
    const auto failWith = [] (const juce::String& systemSentence)
    {
        return juce::Result::fail (systemSentence.isNotEmpty()
                                       ? loginFailure.dropLastCharacters (1) + ": " + systemSentence + "."
                                       : loginFailure);
    };

    if (! on)
    {
        // Missing, hidden or switched off by the desktop: already off.
        if (! current.active)
            return juce::Result::ok();

        errno = 0;

        if (::unlink (file.getFullPathName().toRawUTF8()) != 0)
            return failWith (errno != 0 ? juce::String (std::strerror (errno)) : juce::String());

        return juce::Result::ok();
    }

    // On and starting this very executable: nothing to change. An entry the
    // desktop switched off, or one that starts a program that has moved, is
    // written again.
    if (current.active && current.program == executable.getFullPathName())
        return juce::Result::ok();

    const auto text = autostartEntry (executable);

    if (text.isEmpty())
        return failWith ({});

    const auto folder = file.getParentDirectory().createDirectory();

    if (folder.failed())
        return failWith (folder.getErrorMessage());

    juce::String error;

    if (! writeFileText (file, text, "\n", &error))
        return failWith (error);

    return juce::Result::ok();
}
}
