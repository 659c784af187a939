#include "tests/support/TestFiles.h"

#include <cstdlib>

namespace studio::test
{
juce::File home()
{
    return juce::File (juce::String (std::getenv ("HOME")));
}

juce::File supportFolder()
{
    return juce::File (juce::String (std::getenv ("XDG_CONFIG_HOME"))).getChildFile ("KXQ Studio");
}

void writeBytes (const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    file.appendText (text, false, false, nullptr);
}

juce::String readBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block.toString();
}

void writePluginsXml (const juce::Array<juce::PluginDescription>& types)
{
    juce::KnownPluginList list;

    for (const auto& t : types)
        list.addType (t);

    writeBytes (supportFolder().getChildFile ("plugins.xml"), list.createXml()->toString());
}

void blockWithFolder (const juce::File& file)
{
    file.deleteRecursively();
    file.getChildFile ("keep").create();
}
}
