/*
 * Turns the class records of a VST3 module's factory into PLUGIN elements. scanWavesFactory
 * locates the module with moduleOf, loads it and asks it for its factory; listClasses then fills
 * one description for each audio class, with the two hashes as its ids. Factory calls are made
 * only between the module's entry and exit calls. A failure before the listing leaves root
 * untouched, and on false scanInto goes on to the framework's own scan.
 */
#include "tools/scan/ShellScan.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"

#include <cstring>
#include <dlfcn.h>
#include <sys/utsname.h>

namespace studio
{
namespace
{
using namespace Steinberg;

using EntryProc = bool (PLUGIN_API*) (void*);
using ExitProc = bool (PLUGIN_API*)();

// A field filled to its last byte may have no terminator, so the length is capped at the field's
// size.
juce::String fromField (const char8* text, size_t size)
{
    return juce::String::fromUTF8 (text, (int) strnlen (text, size));
}

/** The module inside a bundle, as the framework's own VST3 loader finds it. */
juce::File moduleOf (const juce::File& bundle)
{
    struct utsname machine {};

    if (uname (&machine) != 0)
        return {};

    // On an x86_64 machine, Name.vst3 gives Contents/x86_64-linux/Name.so.
    return bundle.getChildFile ("Contents")
                 .getChildFile (juce::String (machine.machine) + "-linux")
                 .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
}

/** The framework's class hashes: the 16 id bytes as signed values, and the
    four 32-bit words of the id read big-endian. */
int byteHash (const TUID cid)
{
    uint32 h = 0;

    // Sign extension matters: bytes FF, 01 give FFFFFFFF, then FFFFFFE2 (-1 * 31 + 1). The sum is
    // unsigned so that overflow wraps.
    for (int i = 0; i < 16; ++i)
        h = h * 31 + (uint32) (int8) cid[i];

    return (int) h;
}

int wordHash (const TUID cid)
{
    uint32 h = 0;

    for (int word = 0; word < 4; ++word)
    {
        // Shifting single bytes makes 01 02 03 04 read as 0x01020304 whatever the machine's byte
        // order.
        const auto* b = reinterpret_cast<const unsigned char*> (cid) + word * 4;
        h = h * 31 + (((uint32) b[0] << 24) | ((uint32) b[1] << 16) | ((uint32) b[2] << 8) | (uint32) b[3]);
    }

    return (int) h;
}

void listClasses (IPluginFactory& factory, const juce::File& bundle, juce::XmlElement& root)
{
    PFactoryInfo factoryInfo; // zeroed by its constructor
    factory.getFactoryInfo (&factoryInfo);
    const auto factoryVendor = fromField (factoryInfo.vendor, sizeof (factoryInfo.vendor));

    IPluginFactory2* factory2 = nullptr;

    // Success hands over a reference, released after the loop. A factory without this interface is
    // still listed, but without category or version.
    if (factory.queryInterface (IPluginFactory2_iid, reinterpret_cast<void**> (&factory2)) != kResultOk)
        factory2 = nullptr;

    const auto count = factory.countClasses();

    for (int32 i = 0; i < count; ++i)
    {
        PClassInfo info;

        // A factory also offers classes that are not audio processors, such as edit controllers;
        // these are skipped.
        if (factory.getClassInfo (i, &info) != kResultOk
            || fromField (info.category, sizeof (info.category)) != kVstAudioEffectClass)
            continue;

        juce::PluginDescription d;
        d.name = fromField (info.name, sizeof (info.name));
        d.descriptiveName = d.name;
        d.manufacturerName = factoryVendor;
        d.pluginFormatName = "VST3";
        d.fileOrIdentifier = bundle.getFullPathName();
        d.lastFileModTime = bundle.getLastModificationTime();
        d.lastInfoUpdateTime = juce::Time::getCurrentTime();
        d.deprecatedUid = byteHash (info.cid);
        d.uniqueId = wordHash (info.cid);

        PClassInfo2 info2;

        if (factory2 != nullptr && factory2->getClassInfo2 (i, &info2) == kResultOk)
        {
            d.category = fromField (info2.subCategories, sizeof (info2.subCategories));
            d.version = fromField (info2.version, sizeof (info2.version));

            const auto classVendor = fromField (info2.vendor, sizeof (info2.vendor));

            // The factory's vendor stands unless the class names its own.
            if (classVendor.isNotEmpty())
                d.manufacturerName = classVendor;
        }

        d.isInstrument = d.category.containsIgnoreCase ("Instrument");
        d.hasSharedContainer = true;
        // Nothing is instantiated, so there are no buses to count channels from.
        d.numInputChannels = 0;
        d.numOutputChannels = 0;

        root.addChildElement (d.createXml().release());
    }

    if (factory2 != nullptr)
        factory2->release();
}
}

bool scanWavesFactory (const juce::String& bundlePath, juce::XmlElement& root)
{
    const juce::File bundle (bundlePath);
    const auto module = moduleOf (bundle);

    if (! module.existsAsFile())
        return false;

    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a later call.
    void* handle = dlopen (module.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
        return false;

    const auto entry = reinterpret_cast<EntryProc> (dlsym (handle, "ModuleEntry"));
    const auto exit = reinterpret_cast<ExitProc> (dlsym (handle, "ModuleExit"));
    const auto getFactory = reinterpret_cast<GetFactoryProc> (dlsym (handle, "GetPluginFactory"));

    // A module without ModuleEntry is accepted; one whose entry returns false is not.
    if ((entry != nullptr && ! entry (handle)) || getFactory == nullptr)
    {
        dlclose (handle);
        return false;
    }

    auto* factory = getFactory();

    if (factory == nullptr)
    {
        if (exit != nullptr)
            exit();

        dlclose (handle);
        return false;
    }

    listClasses (*factory, bundle, root);

    // The factory's code lives in the module, so it is released before the exit call and the
    // unloading.
    factory->release();

    if (exit != nullptr)
        exit();

    dlclose (handle);
    return root.getNumChildElements() > 0;
}
}
