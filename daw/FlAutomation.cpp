#include "daw/FlAutomation.h"

#include "parse/GuardedParse.h"
#include "library/TextFiles.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace studio::fl
{
namespace
{
using platform::AccessibleRef;
using platform::AccessibleValue;
namespace ax = platform::accessibility;

constexpr float menuTimeout = 0.15f;

juce::var property (const juce::var& object, const char* key, const juce::var& fallback = {})
{
    return object.isObject() && object.hasProperty (key) ? object[key] : fallback;
}

juce::String oneLine (const juce::var& value)
{
    return juce::JSON::toString (value, true);
}

juce::var readState (const juce::File& bridgeState)
{
    return guarded::parseJsonFile (bridgeState);
}

/** The picture as black text on white for the recogniser. FL draws light
    names on dark slots of several shades, which one threshold for the whole
    picture cannot tell apart; here a pixel is text when it stands out from
    its surroundings (lighter in a dark picture, darker in a light one). */
juce::Image forReading (const juce::Image& picture)
{
    const auto w = picture.getWidth(), h = picture.getHeight();
    std::vector<int> level ((size_t) (w * h));
    std::vector<juce::int64> sum ((size_t) ((w + 1) * (h + 1)), 0);
    juce::int64 total = 0;

    {
        const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < h; ++y)
        {
            juce::int64 row = 0;

            for (int x = 0; x < w; ++x)
            {
                const auto c = pixels.getPixelColour (x, y);
                const auto l = (int) (c.getRed() * 299 + c.getGreen() * 587 + c.getBlue() * 114) / 1000;
                level[(size_t) (y * w + x)] = l;
                row += l;
                total += l;
                sum[(size_t) ((y + 1) * (w + 1) + x + 1)] = sum[(size_t) (y * (w + 1) + x + 1)] + row;
            }
        }
    }

    const bool dark = total < (juce::int64) 128 * w * h;
    constexpr int radius = 10, contrast = 24;
    juce::Image result (juce::Image::RGB, w, h, false);
    juce::Image::BitmapData out (result, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < h; ++y)
    {
        const auto y0 = juce::jmax (0, y - radius), y1 = juce::jmin (h, y + radius + 1);

        for (int x = 0; x < w; ++x)
        {
            const auto x0 = juce::jmax (0, x - radius), x1 = juce::jmin (w, x + radius + 1);
            const auto area = (juce::int64) (x1 - x0) * (y1 - y0);
            const auto windowSum = sum[(size_t) (y1 * (w + 1) + x1)] - sum[(size_t) (y0 * (w + 1) + x1)]
                                 - sum[(size_t) (y1 * (w + 1) + x0)] + sum[(size_t) (y0 * (w + 1) + x0)];
            const auto difference = level[(size_t) (y * w + x)] * area - windowSum;
            const bool text = dark ? difference > contrast * area : difference < -contrast * area;
            out.setPixelColour (x, y, text ? juce::Colours::black : juce::Colours::white);
        }
    }

    return result;
}

juce::String tokenOf (const juce::var& request)
{
    return property (request, "token").toString();
}

/** The Sampler items under the Add menu: how many, and the first. */
std::pair<int, AccessibleRef> samplerItems (const AccessibleRef& addMenu)
{
    int count = 0;
    AccessibleRef first;

    visit (addMenu, [&] (const AccessibleRef& element)
    {
        if (attribute (element, "AXRole") == "AXMenuItem" && attribute (element, "AXTitle") == "Sampler")
        {
            if (count++ == 0)
                first = element;
        }
    }, 0);

    return { count, first };
}

/** The running automation threads, kept for the whole process: a thread
    may still end after static destruction began. */
struct Running
{
    std::mutex lock;
    std::condition_variable done;
    int count = 0;
};

Running& running()
{
    static auto* threads = new Running();
    return *threads;
}
}

void Services::pause (int ms) const
{
    if (sleep != nullptr)
        sleep (ms);
    else
        std::this_thread::sleep_for (std::chrono::milliseconds (ms));
}

bool Services::frontmost (int pid) const
{
    return workspace != nullptr && pid > 0 && workspace->frontmost().pid == pid;
}

juce::String attribute (const AccessibleRef& element, const juce::String& name)
{
    if (element == nullptr)
        return {};

    AccessibleValue value;

    if (element->attribute (name, value) != ax::success || value.type != AccessibleValue::Type::text)
        return {};

    return value.text;
}

void visit (const AccessibleRef& element, const std::function<void (const AccessibleRef&)>& visitor, int depth)
{
    if (element == nullptr || depth > 14)
        return;

    visitor (element);
    AccessibleValue children;

    if (element->attribute ("AXChildren", children) != ax::success)
        return;

    const auto count = juce::jmin ((size_t) 1500, children.elements.size());

    for (size_t i = 0; i < count; ++i)
        visit (children.elements[i], visitor, depth + 1);
}

bool flMainWindowFocused (const Services& services, int pid)
{
    if (! services.frontmost (pid))
        return false;

    if (const auto app = services.accessibility != nullptr ? services.accessibility->application (pid) : nullptr)
    {
        app->setMessagingTimeout (menuTimeout);
        AccessibleValue window;

        if (app->attribute ("AXFocusedWindow", window) == ax::success && window.type == AccessibleValue::Type::element)
        {
            const auto title = attribute (window.element, "AXTitle");
            return title.isNotEmpty() && platform::titleNames (title, flName);
        }
    }

    // FL under Wine shows nothing on the accessibility bus: its focused
    // window is the window system's active one, which must be FL's main
    // window, not another of FL's windows titled alike (its detached mixer).
    return services.workspace->mainWindowFocused (pid, flName);
}

bool flMainWindowUnclear (const Services& services, int pid)
{
    return services.workspace != nullptr && pid > 0 && services.workspace->mainWindowUnclear (pid, flName);
}

bool raiseFlWindows (const Services& services, int pid)
{
    return services.workspace != nullptr && pid > 0 && services.workspace->raiseWindows (pid, flName);
}

int unnamedModifiers (int held, int flags)
{
    namespace mods = platform::modifiers;
    const auto control = mods::control | mods::command;
    return held & ~(flags | ((flags & control) != 0 ? control : 0));
}

bool waitForUnnamedModifiers (const Services& services, int flags)
{
    if (services.events == nullptr)
        return true;

    constexpr int step = 10;

    for (int waited = 0;; waited += step)
    {
        if (unnamedModifiers (services.events->modifiersHeld(), flags) == 0)
            return true;

        if (waited >= modifierWaitMs)
            return false;

        services.pause (step);
    }
}

juce::String createFlSamplerChannel (const Services& services, int pid, const juce::File& bridgeState,
                                     const juce::var& request)
{
    const juce::String lostFocus ("FL lost focus before creating the instrument channel. Existing channels were kept.");
    const auto token = tokenOf (request);
    auto state = readState (bridgeState);

    if (! services.frontmost (pid) || tokenOf (property (state, "addChannel")) != token)
        return lostFocus;

    const auto app = services.accessibility != nullptr ? services.accessibility->application (pid) : AccessibleRef();
    AccessibleRef addMenu;

    if (app != nullptr)
    {
        app->setMessagingTimeout (menuTimeout);
        AccessibleValue bar, items;

        if (app->attribute ("AXMenuBar", bar) == ax::success && bar.element != nullptr
            && bar.element->attribute ("AXChildren", items) == ax::success)
        {
            for (const auto& item : items.elements)
            {
                if (attribute (item, "AXTitle") == "Add")
                {
                    addMenu = item;
                    break;
                }
            }
        }
    }

    if (addMenu == nullptr)
        return "FL's Add menu is unavailable. Existing channels were kept.";

    auto [count, sampler] = samplerItems (addMenu);
    bool opened = false;

    if (count == 0 && addMenu->performAction ("AXPress") == ax::success)
    {
        opened = true;
        services.pause (60);
        std::tie (count, sampler) = samplerItems (addMenu);
    }

    if (count != 1)
        return "FL did not expose its built-in Sampler action. Existing channels were kept.";

    // FL, the adapter's request and its channels must still be as they were
    // asked for, or a second channel could be made for one request.
    const auto unchanged = [&] (const juce::var& s)
    {
        return services.frontmost (pid) && tokenOf (property (s, "addChannel")) == token;
    };

    state = readState (bridgeState);
    int result = ax::failure;

    if (unchanged (state)
        && oneLine (property (property (state, "addChannel"), "before")) == oneLine (property (request, "before")))
    {
        result = sampler->performAction ("AXPress");

        if (result != ax::success && ! opened && addMenu->performAction ("AXPress") == ax::success)
        {
            services.pause (60);
            std::tie (count, sampler) = samplerItems (addMenu);
            state = readState (bridgeState);

            if (count == 1 && unchanged (state))
                result = sampler->performAction ("AXPress");
        }
    }

    return result == ax::success ? juce::String()
                                 : juce::String ("FL could not create the blank instrument channel. Existing channels were kept.");
}

bool labelMatches (const juce::String& label, const juce::String& name)
{
    const auto reduce = [] (const juce::String& text)
    {
        return text.toLowerCase().retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789");
    };

    const auto l = reduce (label), n = reduce (name);
    return l == n || (l.length() >= 8 && n.startsWith (l));
}

std::vector<Label> labelsOf (const std::vector<platform::RecognisedLine>& lines, juce::Rectangle<int> window)
{
    std::vector<Label> labels;
    const auto X = (double) window.getX(), Y = (double) window.getY();
    const auto W = (double) window.getWidth(), H = (double) window.getHeight();

    for (const auto& line : lines)
    {
        if (line.text.isEmpty())
            continue;

        labels.push_back ({ line.text, X + line.box.getX() * W, Y + line.box.getY() * H,
                            line.box.getWidth() * W, line.box.getHeight() * H });
    }

    return labels;
}

juce::String moveFlEffectUp (const Services& services, int pid, const juce::File& bridgeState, const juce::var& request)
{
    if (services.permissions == nullptr || ! services.permissions->screenCaptureAllowed())
        return "Screen Recording permission is needed to locate FL's effect slots.";

    const int slot = (int) property (request, "slot", -1);
    const auto expected = property (request, "expected");

    if (slot < 1 || slot > 9 || ! expected.isArray() || expected.size() != 10)
        return "The effect placement could not be verified.";

    // The move starts with FL's main window focused. FL no longer in front
    // when its window cannot be seen or read is the user having gone
    // elsewhere (another window, another desktop, which hides FL's
    // window), and that is what the adapter is told.
    const juce::String lostFocus ("FL lost focus before the slot move. Effects were kept.");
    const auto unlessLeft = [&] (const juce::String& why) { return services.frontmost (pid) ? why : lostFocus; };

    const auto windows = services.windows != nullptr ? services.windows->onScreen() : std::vector<platform::ScreenWindow>();
    const platform::ScreenWindow* flWindow = nullptr;

    for (const auto& w : windows)
    {
        if (w.pid == pid && platform::titleNames (w.name, flName))
        {
            flWindow = &w;
            break;
        }
    }

    if (flWindow == nullptr)
        return unlessLeft ("FL's mixer window is not visible.");

    const auto picture = services.windows->capture (*flWindow);

    if (! picture.isValid())
        return unlessLeft ("FL's effect slots could not be read.");

    std::optional<std::vector<platform::RecognisedLine>> lines;

    if (services.makeRecogniser != nullptr)
    {
        juce::TemporaryFile file (".png");
        juce::PNGImageFormat png;

        if (auto out = file.getFile().createOutputStream(); out != nullptr && png.writeImageToStream (forReading (picture), *out))
        {
            out.reset();

            if (auto recogniser = services.makeRecogniser(); recogniser != nullptr)
                lines = recogniser->recognise (file.getFile());
        }
    }

    if (! lines.has_value())
        return unlessLeft ("FL's effect labels could not be read.");

    const auto labels = labelsOf (*lines, flWindow->bounds);
    const auto current = expected[slot].toString();
    const auto aboveName = expected[slot - 1].toString();
    const auto above = aboveName.isNotEmpty() ? aboveName : "Slot " + juce::String (slot);

    std::vector<juce::Point<float>> candidates;

    for (const auto& a : labels)
    {
        if (! labelMatches (a.text, current))
            continue;

        for (const auto& b : labels)
        {
            if (! labelMatches (b.text, above))
                continue;

            const auto rise = a.midY() - b.midY();

            if (std::abs (a.x - b.x) < 5 && rise >= 12 && rise <= 45)
            {
                const auto first = a.text.trimStart()[0];
                const auto f = juce::CharacterFunctions::isLetterOrDigit (first) ? -0.55 : 0.35;
                candidates.push_back ({ (float) (a.x + a.height * f), (float) a.midY() });
            }
        }
    }

    if (candidates.size() != 1)
        return unlessLeft ("I couldn't locate an unambiguous pair of FL effect slots. The added effect was kept.");

    const auto point = candidates.front();
    const auto state = readState (bridgeState);

    if (tokenOf (property (state, "reorder")) != tokenOf (request)
        || oneLine (property (state, "slots")) != oneLine (expected)
        || (int) property (state, "insert", -1) != (int) property (request, "track", -1))
        return "The selected insert or effects changed before placement.";

    // the insert and its effects are as asked: another window in front is
    // the user having moved away from FL, which held the front as the move began
    if (! services.frontmost (pid))
        return lostFocus;

    // Desktop and dock windows are not in the list, so the first window
    // under the point is what a click there reaches.
    for (const auto& w : services.windows->onScreen())
    {
        if (! w.bounds.toFloat().contains (point))
            continue;

        if (w.id == flWindow->id)
            break;

        return "FL's effect slots are covered by " + w.owner + ". Effects were kept.";
    }

    using Mouse = platform::InputEvents::MouseAction;
    namespace mods = platform::modifiers;
    const juce::String modified ("A modifier key was held down during the slot move. Effects were kept.");
    const juce::String notTaken ("FL's mixer did not take the click on the effect's slot. Effects were kept.");

    // The click and the key go to FL's main window, and whatever they
    // pressed is let go on every way out.
    platform::PressedInput input (services.events, { pid, flName });

    // a modifier held down (the user's, or a key left down) would make the
    // click and U something else in FL: the user's Shift of a Shift-click
    // is let go a moment later
    if (! waitForUnnamedModifiers (services, mods::none))
        return modified;

    if (services.events == nullptr || ! input.mouse (Mouse::move, point, 1, mods::none))
        return lostFocus;

    services.pause (40);

    if (! input.mouse (Mouse::down, point, 1, mods::none))
        return lostFocus;

    services.pause (20);

    // the click counts once the server has carried it out: a button held by
    // the window manager would otherwise reach FL after U, which moves the
    // slot selected before
    if (! input.mouse (Mouse::up, point, 1, mods::none))
        return services.frontmost (pid) ? notTaken : lostFocus;

    services.pause (20);
    services.pause (80);

    if (! services.frontmost (pid))
        return lostFocus;

    if (! waitForUnnamedModifiers (services, mods::none))
        return modified;

    const auto u = platform::keys::keyCodeForCharacter ('u');

    // down and up together: nothing of U stays down to repeat
    if (input.stroke (u, mods::none) != platform::InputEvents::Delivery::taken)
        return lostFocus;

    return {};
}

bool writeAnswer (const juce::File& file, const juce::var& value)
{
    return replaceFileJson (file, value);
}

void startAutomationThread (std::shared_ptr<std::atomic<bool>> busy, std::function<void()> work)
{
    auto& threads = running();

    {
        const std::lock_guard<std::mutex> guard (threads.lock);
        ++threads.count;
    }

    std::thread ([busy = std::move (busy), work = std::move (work)]
    {
        work();
        busy->store (false);
        auto& t = running();
        const std::lock_guard<std::mutex> guard (t.lock);
        --t.count;
        t.done.notify_all();
    }).detach();
}

bool waitForAutomationThreads (int ms)
{
    auto& threads = running();
    std::unique_lock<std::mutex> guard (threads.lock);
    return threads.done.wait_for (guard, std::chrono::milliseconds (ms), [&] { return threads.count == 0; });
}
}
