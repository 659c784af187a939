#include "library/CatalogEntry.h"

#include <initializer_list>

namespace studio
{
namespace
{
bool containsAny (const juce::String& text, std::initializer_list<const char*> words)
{
    for (auto* word : words)
        if (text.contains (word))
            return true;

    return false;
}
}

const char* roleId (Role role)
{
    switch (role)
    {
        case Role::tune:   return "tune";
        case Role::noise:  return "noise";
        case Role::eq:     return "eq";
        case Role::comp:   return "comp";
        case Role::deess:  return "deess";
        case Role::reverb: return "reverb";
        case Role::delay:  return "delay";
        case Role::mod:    return "mod";
        case Role::custom: return "custom";
        case Role::bus:    return "bus";
    }

    return "custom";
}

Role classifyPlugin (const juce::String& name,
                     const juce::String& descriptiveName,
                     const juce::String& category,
                     const juce::String& manufacturer)
{
    const auto n = name.toLowerCase();
    const auto c = category.toLowerCase();
    const auto a = (name + " " + descriptiveName + " " + category + " " + manufacturer).toLowerCase();

    if (containsAny (a, { "de-ess", "deess", "de ess", "sibilan" }))                               return Role::deess;
    if (n.contains ("gate"))                                                                      return Role::noise;
    if (containsAny (a, { "denoise", "de-noise", "noise reduction", "de-hum", "dehum", "restoration" })) return Role::noise;
    if (c.contains ("pitch"))                                                                     return Role::tune;
    if (containsAny (a, { "pitch", "auto-tune", "autotune", "melodyne", "tune" }))                return Role::tune;
    if (c.contains ("equal") || c.contains ("eq"))                                                return Role::eq;
    if (n.contains ("equal") || n.contains (" eq") || n.startsWith ("eq"))                        return Role::eq;
    if (c.contains ("reverb") || n.contains ("reverb") || n.contains ("verb"))                    return Role::reverb;
    if (c.contains ("delay"))                                                                     return Role::delay;
    if (containsAny (a, { "delay", "echo" }))                                                     return Role::delay;
    if (c.contains ("modulation"))                                                                return Role::mod;
    if (containsAny (a, { "chorus", "flanger", "phaser", "tremolo" }))                            return Role::mod;
    if (c.contains ("dynam"))                                                                     return Role::comp;
    if (containsAny (a, { "comp", "limit", "dynam", "1176", "la-2", "la2a", "opto" }))            return Role::comp;

    return Role::custom;
}

bool isHostPlugin (const juce::PluginDescription& description)
{
    const auto& name = description.name;
    const auto& location = description.fileOrIdentifier;

    return name.containsIgnoreCase ("KXQ Rack Test") || location.containsIgnoreCase ("KXQ Rack Test")
        || name.containsIgnoreCase ("KXQ Studio") || location.containsIgnoreCase ("KXQ Studio")
        || description.manufacturerName.equalsIgnoreCase ("Apple")
        || location.containsIgnoreCase (",appl");
}

juce::String pluginFacts (const CatalogEntry& entry)
{
    if (entry.maker.containsIgnoreCase ("FabFilter") && entry.name == "Pro-R 2")
        return "Reverb with Brightness, Decay Rate EQ and Post EQ. Source: "
               "https://www.fabfilter.com/help/pro-r/using/maincontrols";

    if (entry.maker.containsIgnoreCase ("Valhalla") && entry.name.containsIgnoreCase ("VintageVerb"))
        return "Reverb with Bright Hall and Plate modes; Now color gives full bandwidth. Source: "
               "https://valhalladsp.com/shop/reverb/valhalla-vintage-verb/";

    return "Role and category are from installed metadata. Detailed controls have not been verified.";
}

CatalogEntry toEntry (const juce::PluginDescription& description)
{
    CatalogEntry entry;
    entry.id = description.createIdentifierString();
    entry.name = description.name.isNotEmpty() ? description.name : description.descriptiveName;
    entry.maker = description.manufacturerName;
    entry.format = description.pluginFormatName;
    entry.role = classifyPlugin (description.name, description.descriptiveName,
                                 description.category, description.manufacturerName);
    entry.description = description;
    return entry;
}
}
