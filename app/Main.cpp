// The program's entry point. A second launch hands over to the running
// instance and ends; the web view's helper process (the framework re-runs
// this binary with --juce-gtkwebkitfork-child) goes straight to the framework.

#include "app/StudioApplication.h"

#include <cstring>

JUCE_CREATE_APPLICATION_DEFINE (StudioBrowserApplication)

int main (int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;

    const bool webViewChild = argc >= 2 && std::strcmp (argv[1], "--juce-gtkwebkitfork-child") == 0;

    if (! webViewChild && studio::platform::SingleInstance::sendToRunning ("show"))
        return 0;

    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
