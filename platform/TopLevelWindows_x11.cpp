#include "platform/TopLevelWindows.h"
#include "platform/WindowTitles.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace studio::platform
{
namespace
{
struct Connection
{
    int screen = 0;
    xcb_connection_t* c = xcb_connect (nullptr, &screen);

    ~Connection() { xcb_disconnect (c); }

    bool ok() const { return c != nullptr && xcb_connection_has_error (c) == 0; }

    xcb_window_t root() const
    {
        auto it = xcb_setup_roots_iterator (xcb_get_setup (c));

        for (int i = 0; i < screen && it.rem > 0; ++i)
            xcb_screen_next (&it);

        return it.rem > 0 ? it.data->root : (xcb_window_t) XCB_WINDOW_NONE;
    }

    xcb_atom_t atom (const char* name) const
    {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype (&std::free)> reply (
            xcb_intern_atom_reply (c, xcb_intern_atom (c, 0, (uint16_t) std::strlen (name), name), nullptr), &std::free);
        return reply != nullptr ? reply->atom : (xcb_atom_t) XCB_ATOM_NONE;
    }

    /** A property's raw bytes (at most 64 KB) and its type and format. */
    std::vector<char> property (xcb_window_t w, xcb_atom_t name, xcb_atom_t type, uint8_t* format = nullptr) const
    {
        std::unique_ptr<xcb_get_property_reply_t, decltype (&std::free)> reply (
            xcb_get_property_reply (c, xcb_get_property (c, 0, w, name, type, 0, 16384), nullptr), &std::free);

        if (reply == nullptr || reply->type == XCB_ATOM_NONE)
            return {};

        if (format != nullptr)
            *format = reply->format;

        const auto* data = static_cast<const char*> (xcb_get_property_value (reply.get()));
        return { data, data + xcb_get_property_value_length (reply.get()) };
    }

    std::vector<xcb_window_t> windows (xcb_window_t w, xcb_atom_t name) const
    {
        uint8_t format = 0;
        const auto bytes = property (w, name, XCB_ATOM_WINDOW, &format);
        std::vector<xcb_window_t> list;

        if (format == 32)
            for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
                list.push_back (*reinterpret_cast<const xcb_window_t*> (bytes.data() + i));

        return list;
    }

    long cardinal (xcb_window_t w, xcb_atom_t name) const
    {
        uint8_t format = 0;
        const auto bytes = property (w, name, XCB_ATOM_CARDINAL, &format);
        return format == 32 && bytes.size() >= 4 ? (long) *reinterpret_cast<const uint32_t*> (bytes.data()) : -1;
    }

    juce::String title (xcb_window_t w) const
    {
        const auto utf8 = property (w, atom ("_NET_WM_NAME"), atom ("UTF8_STRING"));

        if (! utf8.empty())
            return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());

        const auto latin = property (w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
        return juce::String (latin.data(), latin.size());
    }

    bool viewable (xcb_window_t w) const
    {
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype (&std::free)> reply (
            xcb_get_window_attributes_reply (c, xcb_get_window_attributes (c, w), nullptr), &std::free);
        return reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE && reply->override_redirect == 0;
    }

    std::vector<xcb_window_t> children (xcb_window_t w) const
    {
        std::unique_ptr<xcb_query_tree_reply_t, decltype (&std::free)> reply (
            xcb_query_tree_reply (c, xcb_query_tree (c, w), nullptr), &std::free);

        if (reply == nullptr)
            return {};

        const auto* kids = xcb_query_tree_children (reply.get());
        return { kids, kids + xcb_query_tree_children_length (reply.get()) };
    }

    void clientMessage (xcb_window_t to, xcb_window_t about, xcb_atom_t type, uint32_t d0, uint32_t d1, uint32_t mask) const
    {
        xcb_client_message_event_t event {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = about;
        event.type = type;
        event.data.data32[0] = d0;
        event.data.data32[1] = d1;
        xcb_send_event (c, 0, to, mask, reinterpret_cast<const char*> (&event));
    }

    /** The server's current time: the time of a property change on a
        window of our own (0, the server's "current time", when it cannot
        be read). */
    xcb_timestamp_t serverTime() const
    {
        const auto w = xcb_generate_id (c);
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window (c, XCB_COPY_FROM_PARENT, w, root(), -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                           XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        xcb_change_property (c, XCB_PROP_MODE_APPEND, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);

        // after a round trip the change's event is queued, or never comes
        std::free (xcb_get_input_focus_reply (c, xcb_get_input_focus (c), nullptr));
        xcb_timestamp_t time = XCB_CURRENT_TIME;

        while (auto* event = xcb_poll_for_event (c))
        {
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY
                && reinterpret_cast<xcb_property_notify_event_t*> (event)->window == w)
                time = reinterpret_cast<xcb_property_notify_event_t*> (event)->time;

            std::free (event);
        }

        xcb_destroy_window (c, w);
        return time;
    }

    bool hasAtom (xcb_window_t w, const char* list, xcb_atom_t wanted) const
    {
        uint8_t format = 0;
        const auto bytes = property (w, atom (list), XCB_ATOM_ATOM, &format);

        if (format == 32)
            for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
                if (*reinterpret_cast<const xcb_atom_t*> (bytes.data() + i) == wanted)
                    return true;

        return false;
    }

    /** What the window and the window manager say of it: a main window is
        transient for no other window, shown in the taskbar, and of the
        normal type (or none). A process's secondary windows (its owned
        tool windows, dialogs, detached panels) say otherwise. */
    bool mainWindow (xcb_window_t w) const
    {
        for (const auto owner : windows (w, XCB_ATOM_WM_TRANSIENT_FOR))
            if (owner != XCB_WINDOW_NONE && owner != root())
                return false;

        if (hasAtom (w, "_NET_WM_STATE", atom ("_NET_WM_STATE_SKIP_TASKBAR")))
            return false;

        uint8_t format = 0;
        const auto type = property (w, atom ("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, &format);
        return type.size() < 4 || format != 32 || hasAtom (w, "_NET_WM_WINDOW_TYPE", atom ("_NET_WM_WINDOW_TYPE_NORMAL"));
    }

    /** A window's area in pixels; 0 when it cannot be read. */
    long long area (xcb_window_t w) const
    {
        std::unique_ptr<xcb_get_geometry_reply_t, decltype (&std::free)> reply (
            xcb_get_geometry_reply (c, xcb_get_geometry (c, w), nullptr), &std::free);
        return reply != nullptr ? (long long) reply->width * reply->height : 0;
    }

    /** The windows of a process whose titles name the application (see
        titleNames), its main window first. */
    struct Ranked
    {
        std::vector<xcb_window_t> windows;
        bool unclear = false;   ///< two or more could each be the main window: the first is a guess
    };

    /** The main window is, in this order: a main window that other windows
        of the process are transient for, then any main window, then any
        window. Among two or more of the same standing, the one clearly the
        largest (half as large again as each other) is the main one; when
        none is, the main window cannot be told, and the window manager's
        order stands. The rest follow in the window manager's order. */
    Ranked byImportance (int pid, const juce::String& name) const
    {
        const auto all = windowsOf (pid);
        std::vector<xcb_window_t> owners;

        for (const auto w : all)
            for (const auto owner : windows (w, XCB_ATOM_WM_TRANSIENT_FOR))
                owners.push_back (owner);

        std::vector<std::pair<int, xcb_window_t>> ranked;

        for (const auto w : all)
        {
            if (! titleNames (title (w), name))
                continue;

            const bool main = mainWindow (w);
            const bool owner = std::find (owners.begin(), owners.end(), w) != owners.end();
            ranked.push_back ({ main ? (owner ? 0 : 1) : 2, w });
        }

        std::stable_sort (ranked.begin(), ranked.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
        Ranked result;

        for (const auto& r : ranked)
            result.windows.push_back (r.second);

        size_t equals = 1;

        while (equals < ranked.size() && ranked[equals].first == ranked.front().first)
            ++equals;

        if (equals > 1)
        {
            size_t largest = 0;
            std::vector<long long> areas;

            for (size_t i = 0; i < equals; ++i)
            {
                areas.push_back (area (ranked[i].second));

                if (areas[i] > areas[largest])
                    largest = i;
            }

            result.unclear = areas[largest] == 0;

            for (size_t i = 0; i < equals; ++i)
                if (i != largest && areas[largest] * 2 < areas[i] * 3)
                    result.unclear = true;

            if (! result.unclear)
                std::rotate (result.windows.begin(), result.windows.begin() + (long) largest,
                             result.windows.begin() + (long) largest + 1);
        }

        return result;
    }

    /** The top-level windows of a process: those the window manager lists,
        else the viewable ones of the tree (two levels). */
    std::vector<xcb_window_t> windowsOf (int pid) const
    {
        const auto pidAtom = atom ("_NET_WM_PID");
        std::vector<xcb_window_t> found;

        for (const auto w : windows (root(), atom ("_NET_CLIENT_LIST")))
            if (cardinal (w, pidAtom) == pid)
                found.push_back (w);

        if (! found.empty())
            return found;

        for (const auto w : children (root()))
        {
            if (cardinal (w, pidAtom) == pid)
            {
                if (viewable (w))
                    found.push_back (w);

                continue;
            }

            for (const auto inner : children (w))
                if (cardinal (inner, pidAtom) == pid && viewable (inner))
                    found.push_back (inner);
        }

        return found;
    }
};
}

bool closeTopLevelWindow (int pid, const juce::String& title)
{
    if (pid <= 0 || juce::String (std::getenv ("DISPLAY")).isEmpty())
        return false;

    Connection x;

    if (! x.ok())
        return false;

    const auto root = x.root();
    const auto pidAtom = x.atom ("_NET_WM_PID");
    const bool managed = ! x.windows (root, x.atom ("_NET_SUPPORTING_WM_CHECK")).empty();
    auto candidates = x.windows (root, x.atom ("_NET_CLIENT_LIST"));

    if (candidates.empty())
    {
        // no window manager: the viewable windows of the tree (two levels)
        for (const auto w : x.children (root))
        {
            candidates.push_back (w);

            for (const auto inner : x.children (w))
                candidates.push_back (inner);
        }
    }

    for (const auto w : candidates)
    {
        if (x.cardinal (w, pidAtom) != pid || x.title (w) != title || (! managed && ! x.viewable (w)))
            continue;

        if (managed)
        {
            // source 2: a pager or tool, which the window manager honours at once
            x.clientMessage (root, w, x.atom ("_NET_CLOSE_WINDOW"), XCB_CURRENT_TIME, 2,
                             XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
        }
        else
        {
            const auto protocols = x.property (w, x.atom ("WM_PROTOCOLS"), XCB_ATOM_ATOM);
            const auto deleteAtom = x.atom ("WM_DELETE_WINDOW");
            bool takesDelete = false;

            for (size_t i = 0; i + 4 <= protocols.size(); i += 4)
                takesDelete = takesDelete || *reinterpret_cast<const xcb_atom_t*> (protocols.data() + i) == deleteAtom;

            if (! takesDelete)
                return false;

            x.clientMessage (w, w, x.atom ("WM_PROTOCOLS"), deleteAtom, XCB_CURRENT_TIME, XCB_EVENT_MASK_NO_EVENT);
        }

        // a round trip: the server drops what it has not read of a connection that closes
        std::free (xcb_get_input_focus_reply (x.c, xcb_get_input_focus (x.c), nullptr));
        return x.ok();
    }

    return false;
}

juce::uint64 activateTopLevelWindows (int pid, const juce::String& name, bool allWindows)
{
    if (pid <= 0 || juce::String (std::getenv ("DISPLAY")).isEmpty())
        return 0;

    Connection x;

    if (! x.ok())
        return 0;

    // a main window that cannot be told is raised all the same: the first
    // listed is left in front
    auto windows = x.byImportance (pid, name).windows;

    if (windows.empty())
        return 0;

    if (! allWindows)
        windows.resize (1);

    const auto root = x.root();
    const auto activeAtom = x.atom ("_NET_ACTIVE_WINDOW");
    const auto desktopAtom = x.atom ("_NET_WM_DESKTOP");
    const auto time = x.serverTime();

    // The window left in front may be on another desktop than the one shown
    // (the user switched, or moved it there): as a taskbar does, the window
    // manager is asked to show its desktop first, as it keeps a window of
    // another desktop from being activated. Other windows of the process on
    // yet another desktop are left there.
    constexpr long everyDesktop = 0xFFFFFFFFL;
    const auto current = x.cardinal (root, x.atom ("_NET_CURRENT_DESKTOP"));
    const auto target = x.cardinal (windows.front(), desktopAtom);
    const auto elsewhere = [&] (long desktop) { return current >= 0 && desktop >= 0 && desktop != everyDesktop && desktop != current; };

    if (elsewhere (target))
    {
        // the activation goes out once the desktop shows (or after 1 s):
        // asked of a window still on a hidden desktop, it is refused
        const auto currentAtom = x.atom ("_NET_CURRENT_DESKTOP");
        const auto until = juce::Time::getMillisecondCounterHiRes() + 1000.0;

        for (int attempt = 0; attempt < 2 && x.cardinal (root, currentAtom) != target; ++attempt)
        {
            x.clientMessage (root, root, currentAtom, (uint32_t) target, time,
                             XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
            const auto retry = juce::Time::getMillisecondCounterHiRes() + 500.0;

            while (x.cardinal (root, currentAtom) != target && juce::Time::getMillisecondCounterHiRes() < juce::jmin (retry, until))
                juce::Thread::sleep (10);
        }
    }

    for (auto w = windows.rbegin(); w != windows.rend(); ++w)
    {
        const auto desktop = x.cardinal (*w, desktopAtom);

        if (*w != windows.front() && desktop != target && elsewhere (desktop))
            continue;

        // source 2: a pager or tool, which the window manager honours at once
        x.clientMessage (root, *w, activeAtom, 2, time,
                         XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window (x.c, *w, XCB_CONFIG_WINDOW_STACK_MODE, &above);

        if (x.viewable (*w))
            xcb_set_input_focus (x.c, XCB_INPUT_FOCUS_PARENT, *w, time);
    }

    // a round trip: the server drops what it has not read of a connection that closes
    std::free (xcb_get_input_focus_reply (x.c, xcb_get_input_focus (x.c), nullptr));
    return x.ok() ? (juce::uint64) windows.front() : 0;
}

juce::uint64 mainTopLevelWindow (int pid, const juce::String& name, bool* unclear)
{
    if (unclear != nullptr)
        *unclear = false;

    if (pid <= 0 || juce::String (std::getenv ("DISPLAY")).isEmpty())
        return 0;

    Connection x;

    if (! x.ok())
        return 0;

    const auto ranked = x.byImportance (pid, name);

    if (unclear != nullptr)
        *unclear = ranked.unclear;

    return ranked.windows.empty() || ranked.unclear ? 0 : (juce::uint64) ranked.windows.front();
}

juce::String topLevelWindowTitle (juce::uint64 window)
{
    if (window == 0 || juce::String (std::getenv ("DISPLAY")).isEmpty())
        return {};

    Connection x;
    return x.ok() ? x.title ((xcb_window_t) window) : juce::String();
}
}
