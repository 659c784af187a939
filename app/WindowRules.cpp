// Window size and placement rules and the autostart entry: the parts of the
// window functions that need no display.

#include "app/WindowFunctions.h"

#include "platform/Paths.h"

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

juce::Result setOpenAtLogin (bool on, const juce::File& executable)
{
    const auto file = autostartFile();

    if (on == file.existsAsFile())
        return juce::Result::ok();

    if (! on)
        return file.deleteFile() ? juce::Result::ok() : juce::Result::fail (loginFailure);

    const auto text = autostartEntry (executable);

    if (text.isEmpty() || file.isDirectory()
        || ! file.getParentDirectory().createDirectory().wasOk()
        || ! file.replaceWithText (text, false, false, "\n"))
        return juce::Result::fail (loginFailure);

    return juce::Result::ok();
}
}
