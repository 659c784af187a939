/*
 * Turns a plug-in's JUCE description into a catalog entry with an identifier, a name to show and a
 * role guessed from its texts. toEntry gets the identifier from identifierOf and the role from
 * classifyPlugin, then moves the description into the entry. classifyPlugin lower-cases the texts
 * and passes them to classifyLower, where key words are tried in a fixed order and the first match
 * decides. The other functions answer questions about a single description or entry. No state is
 * kept between calls.
 */
#include "library/CatalogEntry.h"

#include "library/AsciiText.h"

#include <cstdint>
#include <initializer_list>

namespace studio
{
namespace
{
/** The pairs of neighbouring bytes a text holds, in a small hashed set: a word
    whose first two bytes are not among them is surely not in the text. */
struct Pairs
{
    // 1024 bits, one for each value slot can return.
    uint64_t bits[16] = {};

    // The mask keeps the result in 0 to 1023, so the word index s >> 6 stays within bits. For "eq"
    // it is 101 * 31 + 113 = 3244, masked to 172: bit 44 of word 2.
    static unsigned slot (char x, char y) { return ((unsigned char) x * 31u + (unsigned char) y) & 1023u; }

    explicit Pairs (std::string_view text)
    {
        // Written as i + 1 < size because size() - 1 would wrap round on an empty text.
        for (size_t i = 0; i + 1 < text.size(); ++i)
        {
            const auto s = slot (text[i], text[i + 1]);
            bits[s >> 6] |= uint64_t (1) << (s & 63);
        }
    }

    // Only false is a firm answer. True may come from another pair in the same slot, or from the
    // pair occurring without the rest of the word, so the caller must still search.
    bool mayHold (std::string_view word) const
    {
        // A shorter word has no pair to look up, so the search itself has to decide.
        if (word.size() < 2)
            return true;

        const auto s = slot (word[0], word[1]);
        return ((bits[s >> 6] >> (s & 63)) & 1) != 0;
    }
};

/** classifyPlugin on the lower-cased texts: n the name, c the category, a all four. */
Role classifyLower (std::string_view n, std::string_view c, std::string_view a)
{
    // n and c are parts of a, so a's pairs rule words out for all three.
    const Pairs pairs (a);

    // The text passed must be a or a part of it: for other texts the pairs could rule out a word
    // that is there.
    auto has = [&pairs] (std::string_view text, std::string_view word)
    {
        return pairs.mayHold (word) && text.find (word) != std::string_view::npos;
    };

    auto containsAny = [&has] (std::string_view text, std::initializer_list<std::string_view> words)
    {
        for (auto word : words)
            if (has (text, word))
                return true;

        return false;
    };

    // The order of these tests is part of the result. A "Vocal De-Esser" in the category
    // "Fx|Dynamics" returns deess here and never reaches the "dynam" test. Moving a line can
    // change the role of plug-ins that match several tests.
    if (containsAny (a, { "de-ess", "deess", "de ess", "sibilan" }))                               return Role::deess;
    if (has (n, "gate"))                                                                          return Role::noise;
    if (containsAny (a, { "denoise", "de-noise", "noise reduction", "de-hum", "dehum", "restoration" })) return Role::noise;
    if (has (c, "pitch"))                                                                         return Role::tune;
    if (containsAny (a, { "pitch", "auto-tune", "autotune", "melodyne", "tune" }))                return Role::tune;
    if (has (c, "equal") || has (c, "eq"))                                                        return Role::eq;
    // In the name, "eq" counts only at the start or after a space, so "Sequencer" does not match,
    // while "EQ Eight" and "Channel EQ" do.
    if (has (n, "equal") || has (n, " eq") || n.substr (0, 2) == "eq")                            return Role::eq;
    if (has (c, "reverb") || has (n, "reverb") || has (n, "verb"))                                return Role::reverb;
    if (has (c, "delay"))                                                                         return Role::delay;
    // Because this comes before the modulation tests, a "Tape Delay" in the category
    // "Fx|Modulation" is a delay.
    if (containsAny (a, { "delay", "echo" }))                                                     return Role::delay;
    if (has (c, "modulation"))                                                                    return Role::mod;
    if (containsAny (a, { "chorus", "flanger", "phaser", "tremolo" }))                            return Role::mod;
    if (has (c, "dynam"))                                                                         return Role::comp;
    if (containsAny (a, { "comp", "limit", "dynam", "1176", "la-2", "la2a", "opto" }))            return Role::comp;

    // Also the result when all the texts are empty. Role::bus is not among the roles returned
    // here.
    return Role::custom;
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

    // Reached only by a value outside the listed roles; the switch has no default, so compilers
    // can warn when a new role lacks a case.
    return "custom";
}

Role classifyPlugin (const juce::String& name,
                     const juce::String& descriptiveName,
                     const juce::String& category,
                     const juce::String& manufacturer)
{
    const auto name8 = ascii::view (name), descriptive8 = ascii::view (descriptiveName),
               category8 = ascii::view (category), maker8 = ascii::view (manufacturer);

    // One non-ASCII character in any of the four texts sends them all to the slower path below,
    // where JUCE lower-cases whole characters instead of single bytes.
    if (ascii::isAscii (name8) && ascii::isAscii (descriptive8) && ascii::isAscii (category8) && ascii::isAscii (maker8))
    {
        // All the texts in one buffer: the name, then all four (name first), then the category.
        std::string lower;
        lower.reserve (name8.size() * 2 + descriptive8.size() + category8.size() * 2 + maker8.size() + 3);

        for (auto part : { name8, std::string_view (" "), descriptive8, std::string_view (" "),
                           category8, std::string_view (" "), maker8 })
            ascii::appendLower (lower, part);

        const std::string_view a (lower);
        // Skips the name, the descriptive name and the space after each: with lengths 3 and 4 the
        // category starts at 3 + 1 + 4 + 1 = 9. The order of the parts appended above must agree
        // with this sum.
        const auto categoryAt = name8.size() + 1 + descriptive8.size() + 1;
        return classifyLower (a.substr (0, name8.size()), a.substr (categoryAt, category8.size()), a);
    }

    // These strings own the text that the views passed below point into, so they must stay alive
    // until classifyLower returns.
    const auto n = name.toLowerCase();
    const auto c = category.toLowerCase();
    const auto a = (name + " " + descriptiveName + " " + category + " " + manufacturer).toLowerCase();

    return classifyLower (ascii::view (n), ascii::view (c), ascii::view (a));
}

bool isHostPlugin (const juce::PluginDescription& description)
{
    // The name and the location may hold the words anywhere, but the manufacturer must match as a
    // whole, ignoring case.
    const auto& name = description.name;
    const auto& location = description.fileOrIdentifier;

    return ascii::containsIgnoreCase (name, "KXQ Rack Test") || ascii::containsIgnoreCase (location, "KXQ Rack Test")
        || ascii::containsIgnoreCase (name, "KXQ Studio") || ascii::containsIgnoreCase (location, "KXQ Studio")
        || ascii::equalsIgnoreCase (description.manufacturerName, "Apple")
        || ascii::containsIgnoreCase (location, ",appl");
}

// Returns string literals, so the pointer stays valid after the entry is gone and must not be
// freed. The maker and the name must both fit; the first name is compared exactly, the second by a
// part of it, ignoring case.
const char* pluginFactsText (const CatalogEntry& entry)
{
    if (ascii::containsIgnoreCase (entry.maker, "FabFilter") && entry.name == "Pro-R 2")
        return "Reverb with Brightness, Decay Rate EQ and Post EQ. Source: "
               "https://www.fabfilter.com/help/pro-r/using/maincontrols";

    if (ascii::containsIgnoreCase (entry.maker, "Valhalla") && ascii::containsIgnoreCase (entry.name, "VintageVerb"))
        return "Reverb with Bright Hall and Plate modes; Now color gives full bandwidth. Source: "
               "https://valhalladsp.com/shop/reverb/valhalla-vintage-verb/";

    return "Role and category are from installed metadata. Detailed controls have not been verified.";
}

juce::String pluginFacts (const CatalogEntry& entry)
{
    return pluginFactsText (entry);
}

CatalogEntry toEntry (const juce::PluginDescription& description)
{
    // The explicit copy is a temporary, which selects the overload that takes an rvalue; passing
    // description itself would call this function again without end.
    return toEntry (juce::PluginDescription (description));
}

/** description.createIdentifierString(), made in one piece. */
juce::String identifierOf (const juce::PluginDescription& description)
{
    const auto file = ascii::view (description.fileOrIdentifier);
    uint32_t hash = 0;

    // For ASCII text this loop gives the same value as JUCE's hashCode: "ab" is 31 * 97 + 98 =
    // 3105. Other text has to go through hashCode, which counts characters and not bytes.
    if (ascii::isAscii (file))
        for (auto c : file)
            hash = 31u * hash + (uint32_t) c;
    else
        hash = (uint32_t) description.fileOrIdentifier.hashCode();

    // The older id stands in when uniqueId is 0. As unsigned, a negative id is written in two's
    // complement, -1 as ffffffff.
    const auto uid = (uint32_t) (description.uniqueId != 0 ? description.uniqueId : description.deprecatedUid);

    // Digits come out lowest first and are then written backwards: 26 is stored as 'a', '1' and
    // appended as "1a". Zero still gives "0", and 32 bits never need more than the eight places.
    auto hex = [] (std::string& out, uint32_t value)
    {
        char digits[8];
        int n = 0;

        do
        {
            digits[n++] = "0123456789abcdef"[value & 15];
            value >>= 4;
        }
        while (value != 0);

        while (n > 0)
            out += digits[--n];
    };

    const auto format = ascii::view (description.pluginFormatName);
    const auto name = ascii::view (description.name);
    std::string id;
    // 20 covers the three dashes and two numbers of up to eight digits.
    id.reserve (format.size() + name.size() + 20);
    id += format;
    id += '-';
    id += name;
    id += '-';
    hex (id, hash);
    id += '-';
    hex (id, uid);
    return juce::String (id);
}

CatalogEntry toEntry (juce::PluginDescription&& description)
{
    CatalogEntry entry;
    entry.id = identifierOf (description);
    entry.name = description.name.isNotEmpty() ? description.name : description.descriptiveName;
    entry.maker = description.manufacturerName;
    entry.format = description.pluginFormatName;
    entry.role = classifyPlugin (description.name, description.descriptiveName,
                                 description.category, description.manufacturerName);
    // Must come last: the lines above still read the description's strings, which the move may
    // leave empty.
    entry.description = std::move (description);
    return entry;
}
}
