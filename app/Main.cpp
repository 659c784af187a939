// The program's entry point. A second launch hands over to the running
// instance and ends.

#include "app/StudioApplication.h"

JUCE_CREATE_APPLICATION_DEFINE (StudioBrowserApplication)

int main (int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;

    if (studio::platform::SingleInstance::sendToRunning ("show"))
        return 0;

    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
