#pragma once

// FL Studio's interface as the accessibility layer shows it: the main
// window (focused) and the menu bar whose "Add" menu holds the built-in
// "Sampler" item, among FL's other generators.

#include "platform/testing/FakeDesktop.h"

namespace studio::test
{
struct FakeFlMenus
{
    using Element = platform::FakeElement;

    /** Builds FL's application element for pid. onSampler runs when the
        Sampler item is pressed and gives the press's result. */
    FakeFlMenus (platform::FakeAccessibility& accessibility, int pid, std::function<int()> onSampler)
    {
        app = accessibility.addApplication (pid);
        window = app->add (Element::make ("AXWindow", "FL Studio 21 - Untitled"));
        app->values["AXFocusedWindow"] = platform::AccessibleValue::ofElement (window);

        menuBar = app->add (Element::make ("AXMenuBar"));
        app->values["AXMenuBar"] = platform::AccessibleValue::ofElement (menuBar);

        for (const auto* title : { "File", "Edit" })
            menuBar->add (Element::make ("AXMenuBarItem", title))->add (Element::make ("AXMenu"));

        add = menuBar->add (Element::make ("AXMenuBarItem", "Add"));
        add->action ("AXPress", [presses = addPresses] { ++*presses; return platform::accessibility::success; });
        addMenu = add->add (Element::make ("AXMenu"));
        addMenu->add (Element::make ("AXMenuItem", "Audio clip"))->action ("AXPress");
        sampler = addMenu->add (Element::make ("AXMenuItem", "Sampler"));
        sampler->action ("AXPress", std::move (onSampler));
        addMenu->add (Element::make ("AXMenuItem", "3x Osc"))->action ("AXPress");
    }

    /** Shows another window focused (title) instead of FL's main one. */
    void focusWindow (const juce::String& title)
    {
        app->values["AXFocusedWindow"] = platform::AccessibleValue::ofElement (Element::make ("AXWindow", title));
    }

    Element::Ptr app, window, menuBar, add, addMenu, sampler;
    std::shared_ptr<int> addPresses = std::make_shared<int> (0);
};
}
