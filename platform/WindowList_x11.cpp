#include "platform/WindowList.h"
#include "platform/WindowCapture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <mutex>
#include <set>

namespace studio::platform
{
namespace
{
int ignoreErrors (Display*, XErrorEvent*) { return 0; }

class X11WindowList final : public WindowList
{
public:
    ~X11WindowList() override
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    std::vector<ScreenWindow> onScreen() override
    {
        const std::lock_guard<std::mutex> guard (lock);
        std::vector<ScreenWindow> result;

        if (! open())
            return result;

        auto* previous = XSetErrorHandler (ignoreErrors);
        const auto root = DefaultRootWindow (display);
        const auto stacking = windowsOf (root, atom ("_NET_CLIENT_LIST_STACKING"));

        // The property runs bottom to top.
        for (auto it = stacking.rbegin(); it != stacking.rend(); ++it)
        {
            const auto w = *it;
            XWindowAttributes attributes {};

            if (XGetWindowAttributes (display, w, &attributes) == 0 || attributes.map_state != IsViewable)
                continue;

            if (isDesktopOrDock (w))
                continue;

            int x = 0, y = 0;
            Window child = 0;
            XTranslateCoordinates (display, w, root, 0, 0, &x, &y, &child);

            ScreenWindow window;
            window.id = (juce::uint64) w;
            window.pid = (int) cardinal (w, atom ("_NET_WM_PID"));
            window.name = title (w);
            window.owner = ownerName (w, window.pid);
            window.bounds = { x, y, attributes.width, attributes.height };
            result.push_back (window);
        }

        XSync (display, False);
        XSetErrorHandler (previous);
        return result;
    }

    juce::Image capture (const ScreenWindow& window) override
    {
        auto* native = (void*) (juce::pointer_sized_uint) window.id;

        if (window.id == 0 || ! redirectForCapture (native))
            return {};

        // A window sent off-screen for the first time shows in its storage
        // once the application has drawn it again.
        bool first = false;

        {
            const std::lock_guard<std::mutex> guard (lock);
            first = redirected.insert (window.id).second;
        }

        if (first)
            juce::Thread::sleep (250);

        auto image = captureWindow (native);

        if (image.isValid() && (image.getWidth() != window.bounds.getWidth() || image.getHeight() != window.bounds.getHeight()))
            image = image.rescaled (window.bounds.getWidth(), window.bounds.getHeight());

        return image;
    }

private:
    bool open()
    {
        if (display == nullptr)
            display = XOpenDisplay (nullptr);

        return display != nullptr;
    }

    Atom atom (const char* name) { return XInternAtom (display, name, False); }

    std::vector<Window> windowsOf (Window w, Atom property)
    {
        std::vector<Window> list;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;

        if (XGetWindowProperty (display, w, property, 0, 8192, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success
            && data != nullptr)
        {
            if (format == 32)
            {
                const auto* windows = reinterpret_cast<const Window*> (data);
                list.assign (windows, windows + count);
            }

            XFree (data);
        }

        return list;
    }

    long cardinal (Window w, Atom property)
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        long result = 0;

        if (XGetWindowProperty (display, w, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success
            && data != nullptr)
        {
            if (count == 1 && format == 32)
                result = *reinterpret_cast<const long*> (data);

            XFree (data);
        }

        return result;
    }

    bool isDesktopOrDock (Window w)
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool skip = false;

        if (XGetWindowProperty (display, w, atom ("_NET_WM_WINDOW_TYPE"), 0, 32, False, XA_ATOM, &type, &format, &count,
                                &after, &data) == Success && data != nullptr)
        {
            const auto desktop = atom ("_NET_WM_WINDOW_TYPE_DESKTOP"), dock = atom ("_NET_WM_WINDOW_TYPE_DOCK");
            const auto* types = reinterpret_cast<const Atom*> (data);

            for (unsigned long i = 0; i < count && format == 32; ++i)
                skip = skip || types[i] == desktop || types[i] == dock;

            XFree (data);
        }

        return skip;
    }

    juce::String title (Window w)
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        juce::String text;

        if (XGetWindowProperty (display, w, atom ("_NET_WM_NAME"), 0, 1024, False, atom ("UTF8_STRING"), &type, &format,
                                &count, &after, &data) == Success && data != nullptr)
        {
            if (format == 8)
                text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) count);

            XFree (data);
        }

        if (text.isEmpty())
        {
            char* name = nullptr;

            if (XFetchName (display, w, &name) != 0 && name != nullptr)
            {
                text = juce::String (name);
                XFree (name);
            }
        }

        return text;
    }

    juce::String ownerName (Window w, int pid)
    {
        if (pid > 0)
        {
            const auto comm = juce::File ("/proc/" + juce::String (pid) + "/comm").loadFileAsString().trim();

            if (comm.isNotEmpty())
                return comm;
        }

        XClassHint hint {};
        juce::String name;

        if (XGetClassHint (display, w, &hint) != 0)
        {
            name = juce::String (hint.res_class != nullptr ? hint.res_class : "");

            if (hint.res_name != nullptr)
                XFree (hint.res_name);

            if (hint.res_class != nullptr)
                XFree (hint.res_class);
        }

        return name;
    }

    std::mutex lock;
    Display* display = nullptr;
    std::set<juce::uint64> redirected;
};
}

std::shared_ptr<WindowList> makeWindowList()
{
    return std::make_shared<X11WindowList>();
}
}
