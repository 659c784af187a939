// The plug-in editor of the engine's selected slot, shown inside the window
// over the page's editor area. The page never asks for it, and the engine
// never holds an in-process instance, so none of this shows in practice.
//
// On Linux a plug-in editor is an X11 window embedded in ours: it cannot be
// scaled through a native view's bounds as a Cocoa view can, so there is no
// native view to rescale here and the editor shows at the size the fit
// gives its component (the plug-in decides whether it follows).

#include "engine/StudioProcessor.h"
#include "window/StudioEditor.h"

namespace studio
{
// A plug-in's native view would be set to show the box of itself here, and
// measured for its content area. Linux gives no native view that can be
// rescaled through its bounds, so there is never one to find.
void revealPluginBox (juce::Component& component, const PluginBox& box)
{
    juce::ignoreUnused (component, box);
}

PluginBox measurePluginBox (juce::Component& component)
{
    juce::ignoreUnused (component);
    return {};
}

//==============================================================================
StudioEditor::FaceContent::~FaceContent()
{
    stopTimer();
}

void StudioEditor::FaceContent::setEditor (juce::Component* component)
{
    if (component == editor)
        return;

    stopTimer();

    if (editor != nullptr)
        removeChildComponent (editor);

    editor = component;
    box = {};
    lastWidth = lastHeight = ticks = refits = 0;

    if (editor != nullptr)
    {
        editor->setTransform ({});
        addAndMakeVisible (editor);
        startTimer (80);
    }

    resized();
}

void StudioEditor::FaceContent::detachEditor()
{
    stopTimer();

    if (editor != nullptr)
        removeChildComponent (editor);

    editor = nullptr;
    box = {};
    lastWidth = lastHeight = ticks = refits = 0;
}

void StudioEditor::FaceContent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void StudioEditor::FaceContent::resized()
{
    fit();
}

void StudioEditor::FaceContent::fit()
{
    if (editor == nullptr || getWidth() < 8 || getHeight() < 8)
        return;

    if (! box.valid)
    {
        if (editor->getWidth() < 9 || editor->getHeight() < 9)
            return;

        box = { 0, 0, (float) editor->getWidth(), (float) editor->getHeight(), true };
    }

    const juce::ScopedValueSetter<bool> guard (fitting, true);

    editor->setTransform ({});

    const auto availableWidth = (double) (juce::jmax (getWidth(), 48) - 40);
    const auto availableHeight = (double) (juce::jmax (getHeight(), 48) - 40);
    const auto scale = juce::jmin (availableWidth / box.width, availableHeight / box.height, 3.0);

    auto newWidth = juce::roundToInt (box.width * scale);
    auto newHeight = juce::roundToInt (box.height * scale);

    if (newWidth < 9) newWidth = 8;
    if (newHeight < 9) newHeight = 8;

    editor->setBounds ((getWidth() - newWidth) / 2, (getHeight() - newHeight) / 2, newWidth, newHeight);

    lastWidth = editor->getWidth();
    lastHeight = editor->getHeight();
    revealPluginBox (*editor, box);
}

void StudioEditor::FaceContent::timerCallback()
{
    if (editor != nullptr && ticks < 10)
    {
        ++ticks;
        fit();
    }
    else
    {
        stopTimer();
    }
}

void StudioEditor::FaceContent::childBoundsChanged (juce::Component* child)
{
    if (fitting || child != editor || editor == nullptr || refits >= 7)
        return;

    if (editor->getWidth() != lastWidth || editor->getHeight() != lastHeight)
    {
        ++refits;
        fit();
    }
}

//==============================================================================
void StudioEditor::syncHostedEditor()
{
    auto* wanted = editorOpen ? static_cast<juce::AudioProcessor*> (engine.selectedInstance()) : nullptr;

    if (wanted == hostedInstance)
        return;

    destroyHostedEditor();
    hostedInstance = wanted;

    if (wanted == nullptr)
        return;

    try
    {
        hostedEditor.reset (wanted->createEditorIfNeeded());
    }
    catch (...)
    {
        hostedEditor.reset();
    }

    if (hostedEditor == nullptr)
        return;

    if (faceContent == nullptr)
    {
        faceContent = std::make_unique<FaceContent>();
        addAndMakeVisible (*faceContent);
    }

    faceContent->setEditor (hostedEditor.get());
    faceContent->setVisible (isShowing() && ! faceCovered);
    placeFace();
    faceContent->toFront (false);
}

void StudioEditor::destroyHostedEditor()
{
    if (faceContent != nullptr)
    {
        faceContent->setVisible (false);
        faceContent->detachEditor();
    }

    hostedEditor.reset();
}

void StudioEditor::placeFace()
{
    if (faceContent == nullptr)
        return;

    const auto s = getWidth() / 1536.0;
    faceContent->setBounds (juce::roundToInt (48 * s), juce::roundToInt (72 * s),
                            juce::roundToInt (1440 * s), juce::roundToInt (748 * s));
}
}
