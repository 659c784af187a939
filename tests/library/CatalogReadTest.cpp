// The catalog reads plugins.xml, sorts, classifies and exports with its own
// quick code; each piece must give exactly what the framework's way gives.
// Every case here is checked against that way, done in the test as the
// catalog used to do it.

#include "library/CatalogCache.h"
#include "parse/GuardedParse.h"
#include "library/PluginCatalog.h"
#include "library/TextFiles.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace studio
{
namespace
{
// Joins the fields of a description into one text, so that two can be compared at once and a
// failure prints the values side by side. A field left out here could differ between the two
// readers without any test noticing.
juce::String fieldsOf (const juce::PluginDescription& d)
{
    juce::StringArray f { d.name, d.descriptiveName, d.pluginFormatName, d.category, d.manufacturerName, d.version,
                          d.fileOrIdentifier, juce::String ((int) d.isInstrument), juce::String (d.lastFileModTime.toMilliseconds()),
                          juce::String (d.lastInfoUpdateTime.toMilliseconds()), juce::String (d.numInputChannels),
                          juce::String (d.numOutputChannels), juce::String ((int) d.hasSharedContainer),
                          juce::String ((int) d.hasARAExtension), juce::String (d.deprecatedUid), juce::String (d.uniqueId) };
    return f.joinIntoString ("|");
}

// Keeps the list's order, so comparing two results checks the number of entries, their order and
// their fields together.
juce::StringArray fieldsOf (const std::vector<juce::PluginDescription>& list)
{
    juce::StringArray out;

    for (auto& d : list)
        out.add (fieldsOf (d));

    return out;
}

// The declaration and the blank line after it, as the framework writes them at the top of a
// document.
const char* const header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";

struct Case
{
    const char* what;
    // A std::string and not a C string, because one case holds a NUL byte in the middle.
    std::string text;
    bool quick; // read by the one-pass reader (else handed to the framework's parser)
};

// Wraps elements the way the framework's writer lays out the file, so that a case differs from a
// normal one only in its children.
std::string plain (const std::string& children)
{
    return std::string (header) + "<KNOWNPLUGINS>\r\n" + children + "</KNOWNPLUGINS>\r\n";
}

// Texts the quick reader must take, then texts it must refuse. Refusing is no loss, since the
// caller can still use the framework's parser; reading a text differently from that parser would
// be.
std::vector<Case> cases()
{
    // The ids and times are hexadecimal: uniqueId "1f" is 31 and uid "2a" is 42.
    const std::string one = "  <PLUGIN name=\"Comp\" format=\"VST3\" category=\"Fx\" manufacturer=\"M\" version=\"1.2\"\r\n"
                            "          file=\"/a.vst3\" uniqueId=\"1f\" isInstrument=\"0\" fileTime=\"18bcfe56800\"\r\n"
                            "          infoUpdateTime=\"18bcfe56801\" numInputs=\"2\" numOutputs=\"2\" isShell=\"0\"\r\n"
                            "          hasARAExtension=\"0\" uid=\"2a\"/>\r\n";

    // In the duplicates case D has the file and ids of A, so it takes A's place and the result is
    // D, C. The explicit 20 in the NUL case is the literal's full length; without it the string
    // would end at the NUL. The cut case keeps 60 characters: 42 of header, 16 of root tag and
    // line break, then just "<P".
    return {
        { "written by the framework", plain (one), true },
        { "empty list", std::string (header) + "<KNOWNPLUGINS/>", true },
        { "no declaration, byte order mark", "\xef\xbb\xbf<KNOWNPLUGINS>" + one + "</KNOWNPLUGINS>", true },
        { "entities and characters", plain ("<PLUGIN name=\"A &amp; B &lt;&gt; &quot;q&quot; &apos;\" file=\"/x&#10;y&#13;&#x263A;&#128512;\" descriptiveName=\"\"/>"), true },
        { "non-ASCII text", plain ("<PLUGIN name=\"Caf\xc3\xa9 \xe2\x84\xaa\" manufacturer=\"\xc3\x89t\xc3\xa9\" file=\"/\xf0\x9f\x8e\xb5.vst3\"/>"), true },
        { "duplicates replace in place, first attribute wins", plain ("<PLUGIN name=\"A\" name=\"B\" file=\"/f\" uid=\"1\"/><PLUGIN name=\"C\" file=\"/g\"/>"
                                                                     "<PLUGIN name=\"D\" file=\"/f\" uid=\"1\"/>"), true },
        { "odd numbers", plain ("<PLUGIN name=\"N\" uniqueId=\"0x1G2\" uid=\"fffffffff\" numInputs=\" -3x\" numOutputs=\"99999999999\""
                                " isInstrument=\" yes\" isShell=\"T\" fileTime=\"-12\" hasARAExtension=\"\"/>"), true },
        { "blacklisted and other elements", plain ("<BLACKLISTED id=\"/bad\"/><OTHER a=\"1\"/><PLUGIN name=\"P\"/>"), true },
        { "spaces around equals, none between attributes", plain ("<PLUGIN name = \"S\"file=\"/s\"\t/>"), true },
        { "comment", plain ("<!-- c --><PLUGIN name=\"P\"/>"), false },
        { "single quotes", plain ("<PLUGIN name='P'/>"), false },
        { "upper-case entity", plain ("<PLUGIN name=\"A &AMP; B\"/>"), false },
        { "unknown entity", plain ("<PLUGIN name=\"A &nbsp; B\"/>"), false },
        { "reference to nul", plain ("<PLUGIN name=\"A&#0;B\"/>"), false },
        { "tag in another case", plain ("<plugin name=\"lower\"/>"), false },
        { "element with content", plain ("<PLUGIN name=\"P\"></PLUGIN>"), false },
        { "text between elements", plain ("words<PLUGIN name=\"P\"/>"), false },
        { "other closing tag", std::string (header) + "<KNOWNPLUGINS><PLUGIN name=\"P\"/></OTHER>", false },
        { "something after the document", plain ("<PLUGIN name=\"P\"/>") + "<PLUGIN name=\"Q\"/>", false },
        { "not UTF-8", plain ("<PLUGIN name=\"Caf\xe9\"/>"), false },
        { "nul byte", plain (std::string ("<PLUGIN name=\"A\0B\"/>", 20)), false },
        { "bracket in a value", plain ("<PLUGIN name=\"a<b\"/>"), false },
        { "document type", "<!DOCTYPE x><KNOWNPLUGINS><PLUGIN name=\"P\"/></KNOWNPLUGINS>", false },
        { "another root", "<PLUGINS><PLUGIN name=\"P\"/></PLUGINS>", false },
        { "cut short", plain ("<PLUGIN name=\"P\"/>").substr (0, 60), false },
        { "nested too deep", std::string (300, '<') + "x", false },
    };
}

TEST (CatalogRead, TheOnePassReaderGivesWhatTheFrameworksParserGives)
{
    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.what);
        std::vector<juce::PluginDescription> quick;
        const bool read = catalogcache::readText (c.text.data(), c.text.size(), quick);
        // Checked before the contents: a text that quietly moved from one path to the other would
        // otherwise still give equal entries, or skip the comparison.
        EXPECT_EQ (read, c.quick);

        if (! read)
            continue;

        // Decodes the raw bytes as a file's contents would be, including the byte order mark that
        // one case starts with.
        const auto xml = guarded::parseXml (juce::String::createStringFromData (c.text.data(), (int) c.text.size()));
        ASSERT_NE (xml, nullptr);
        ASSERT_TRUE (xml->hasTagName ("KNOWNPLUGINS"));
        EXPECT_EQ (fieldsOf (quick), fieldsOf (catalogcache::read (*xml)));
    }
}

TEST (CatalogRead, ReadingInPiecesGivesWhatReadingWholeGives)
{
    // Small texts split anywhere a '<' stands: every case must read (or be
    // refused) as it is whole, whatever the number of pieces.
    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.what);
        std::vector<juce::PluginDescription> whole;
        // One piece means no split, which makes this the reference for the other counts.
        const bool wholeRead = catalogcache::readText (c.text.data(), c.text.size(), whole, 1);

        for (size_t pieces = 2; pieces <= 6; ++pieces)
        {
            SCOPED_TRACE (pieces);
            std::vector<juce::PluginDescription> split;
            EXPECT_EQ (catalogcache::readText (c.text.data(), c.text.size(), split, pieces), wholeRead);
            // Compared for refused texts too: what is left in the list may not depend on the
            // number of pieces either.
            EXPECT_EQ (fieldsOf (split), fieldsOf (whole));
        }
    }
}

/** A large plugins.xml whose values hold what a split might trip on: "&lt;" and
    "&gt;" spelled out, names holding PLUGIN and KNOWNPLUGINS, and duplicates far
    apart (a later one replaces an earlier one in its place). */
std::string largeCache (int count)
{
    std::string children;

    for (int i = 0; i < count; ++i)
    {
        // For i = 1002 the remainder is 5, so the entry reuses id 102 and replaces that one, 900
        // places back. Of 6000 entries seven take this path; the first, i = 5, gets -895, which
        // matches nothing, so six are replaced and 5994 remain.
        const auto id = i % 997 == 5 ? i - 900 : i; // some repeat an earlier plug-in's file and ids
        // The names cycle through three forms: a spelled-out PLUGIN tag, a spelled-out closing
        // root and a bare ">". A bare "<" never appears in a value, so each one in this text
        // starts a tag; the reader refuses values that hold one.
        children += "  <PLUGIN name=\"" + std::string (i % 3 == 0 ? "&lt;PLUGIN name=&quot;x&quot;/&gt; " : i % 3 == 1 ? "PLUGIN &lt;/KNOWNPLUGINS&gt; " : "Comp > ")
                  + std::to_string (i) + "\" format=\"VST3\" category=\"Fx\" manufacturer=\"M&amp;" + std::to_string (i % 40)
                  + "\" version=\"1.0\" file=\"/p/" + std::to_string (id) + ".vst3\" uniqueId=\"" + std::to_string (id)
                  + "\" isInstrument=\"0\" fileTime=\"18bcfe56800\" infoUpdateTime=\"18bcfe56801\" numInputs=\"2\""
                    " numOutputs=\"2\" isShell=\"0\" hasARAExtension=\"0\" uid=\"2a\"/>\r\n";
    }

    return plain (children);
}

TEST (CatalogRead, ALargeFileReadInPiecesKeepsEveryEntryInTheFilesOrder)
{
    const auto text = largeCache (6000);
    // Keeps the sample large should the text of an entry ever get shorter.
    ASSERT_GT (text.size(), (size_t) 1024 * 1024);

    const auto xml = guarded::parseXml (juce::String::fromUTF8 (text.data(), (int) text.size()));
    ASSERT_NE (xml, nullptr);
    // The framework's parser sets the expected result, with duplicates already replaced in their
    // places. With several pieces, an entry and its duplicate can fall into different ones, so
    // replacing must work across them.
    const auto expected = fieldsOf (catalogcache::read (*xml));
    EXPECT_LT (expected.size(), 6000); // duplicates were replaced

    for (size_t pieces : { 1, 2, 3, 4, 7 })
    {
        SCOPED_TRACE (pieces);
        std::vector<juce::PluginDescription> read;
        ASSERT_TRUE (catalogcache::readText (text.data(), text.size(), read, pieces));
        EXPECT_EQ (fieldsOf (read), expected);
    }

    // The default number of pieces, as loadCache reads it.
    std::vector<juce::PluginDescription> read;
    // Without a count the reader chooses its own number of pieces, which must not show in the
    // result either.
    ASSERT_TRUE (catalogcache::readText (text.data(), text.size(), read));
    EXPECT_EQ (fieldsOf (read), expected);
}

TEST (CatalogRead, ALargeFileOfAnotherShapeOrDamagedInItsSecondHalfIsRefusedWhole)
{
    const auto good = largeCache (6000);
    // The first tag past three quarters of the text, so with two or four pieces the earlier ones
    // are sound and only a later one meets the damage. Spelled-out tags inside names do not match
    // this search.
    const auto at = good.find ("<PLUGIN", good.size() * 3 / 4);
    ASSERT_NE (at, std::string::npos);

    // Offsets count from the tag: `<PLUGIN name="` is 14 characters, so at + 13 is the opening
    // quote, which "unclosed value" drops, and at + 14 is the first character of the name, where
    // the stray byte goes. The cut at + 20 falls inside the name. The loadCache checks below use
    // the first two rows by index, so they must stay in front.
    const std::pair<const char*, std::string> damaged[] = {
        { "comment", good.substr (0, at) + "<!-- kept -->" + good.substr (at) },
        { "cut short", good.substr (0, at + 20) },
        { "unclosed value", good.substr (0, at + 13) + good.substr (at + 14) },
        { "text between elements", good.substr (0, at) + "words" + good.substr (at) },
        { "not UTF-8", good.substr (0, at + 14) + "\xe9" + good.substr (at + 14) },
        { "a second root", good + "<KNOWNPLUGINS></KNOWNPLUGINS>" },
    };

    for (const auto& [what, text] : damaged)
    {
        SCOPED_TRACE (what);

        for (size_t pieces : { 1, 2, 4 })
        {
            std::vector<juce::PluginDescription> read;
            EXPECT_FALSE (catalogcache::readText (text.data(), text.size(), read, pieces));
            // Entries from the sound pieces must not remain, or a caller that goes on to the
            // framework's parser would start with half a list.
            EXPECT_TRUE (read.empty());
        }
    }

    // loadCache takes such a file the old way: a comment is read by the
    // framework's parser to every entry, a cut file is kept aside with what
    // can still be read.
    const auto file = test::supportFolder().getChildFile ("plugins.xml");
    test::writeBytes (file, damaged[0].second);
    PluginCatalog catalog;
    catalog.loadCache();
    // The expected number comes from the undamaged text, because a comment adds no entry and may
    // not cost one.
    EXPECT_EQ (catalog.snapshot().size(), catalogcache::read (*guarded::parseXml (juce::String::fromUTF8 (good.data(), (int) good.size()))).size());
    EXPECT_TRUE (catalog.takeDamageNotice().isEmpty());

    test::writeBytes (file, damaged[1].second);
    // A second catalogue, so that neither the entries nor the notice can come from the load above.
    PluginCatalog cut;
    cut.loadCache();
    EXPECT_TRUE (cut.takeDamageNotice().contains ("damaged"));
    // About three quarters of the 6000 entries stand before the cut. The bound is far lower,
    // because the test asks that much is rescued, not exactly how much.
    EXPECT_GT (cut.snapshot().size(), (size_t) 1000);
}

// The file and uid both follow the number given, so entries with equal names still get different
// ids.
CatalogEntry entryNamed (const juce::String& name, int uid)
{
    juce::PluginDescription d;
    d.name = name;
    d.pluginFormatName = "VST3";
    d.fileOrIdentifier = "/p/" + juce::String (uid);
    d.uniqueId = uid;
    return toEntry (d);
}

TEST (CatalogRead, SortingGivesTheOrderOfTheFrameworksComparison)
{
    // Names equal apart from case, prefixes, digits, punctuation and letters whose
    // upper-case forms lie outside ASCII or inside it (the Kelvin sign, long s).
    const char* const names[] = { "beta", "Beta", "BETA", "alpha", "Alpha 2", "alpha 10", "alph", "_under", "Zed", "zed",
                                  "\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89", "\xe2\x84\xaa" "elvin", "kelvin", "\xc5\xbf" "ound",
                                  "sound", "\xc3\x9f", "SS", "~tilde", "[bracket", "", "9 lives", "\xf0\x9f\x8e\xb5 music" };
    std::vector<CatalogEntry> list;

    // 40 rounds of 23 names make 920 entries, numbered from 1 by the size of the list so far. Each
    // name therefore occurs many times under different ids, which gives the sort plenty of ties.
    for (int round = 0; round < 40; ++round)
        for (auto* n : names)
            list.push_back (entryNamed (juce::String::fromUTF8 (n), (int) list.size() + 1));

    // Both sorts must start from the same order. std::sort promises nothing about equal elements,
    // so where ties end up depends on the input.
    auto expected = list;
    std::sort (expected.begin(), expected.end(), [] (const CatalogEntry& a, const CatalogEntry& b)
    {
        return a.name.compareIgnoreCase (b.name) < 0;
    });

    PluginCatalog::sortByName (list);

    ASSERT_EQ (list.size(), expected.size());

    // Compares ids, not names: "beta" and "BETA" are equal to the comparison, and even such ties
    // must fall exactly where the reference sort puts them.
    for (size_t i = 0; i < list.size(); ++i)
        ASSERT_EQ (list[i].id, expected[i].id) << i;
}

/** The role rules on texts lower-cased and searched by the framework. */
Role classifiedByTheFramework (const juce::String& name, const juce::String& descriptive, const juce::String& category,
                               const juce::String& maker)
{
    // Three lower-cased texts serve the rules: the name, the category, and all four joined by
    // spaces. The rules below run from top to bottom and the first match decides, so their order
    // is part of the result.
    const auto n = name.toLowerCase();
    const auto c = category.toLowerCase();
    const auto a = (name + " " + descriptive + " " + category + " " + maker).toLowerCase();
    auto any = [] (const juce::String& t, std::initializer_list<const char*> words)
    {
        return std::any_of (words.begin(), words.end(), [&] (const char* w) { return t.contains (w); });
    };

    // Stands before the gate rule, so the table's "Gate" described as "Sibilance tamer" is a
    // de-esser and not a noise gate.
    if (any (a, { "de-ess", "deess", "de ess", "sibilan" }))                               return Role::deess;
    if (n.contains ("gate"))                                                              return Role::noise;
    if (any (a, { "denoise", "de-noise", "noise reduction", "de-hum", "dehum", "restoration" })) return Role::noise;
    if (c.contains ("pitch"))                                                             return Role::tune;
    if (any (a, { "pitch", "auto-tune", "autotune", "melodyne", "tune" }))                return Role::tune;
    // In the category "eq" may stand anywhere, even inside a longer word.
    if (c.contains ("equal") || c.contains ("eq"))                                        return Role::eq;
    // In a name "eq" counts only at the start or after a space: "EQ Eight" and "eqalizer" match,
    // while "Sequencer" does not.
    if (n.contains ("equal") || n.contains (" eq") || n.startsWith ("eq"))                return Role::eq;
    if (c.contains ("reverb") || n.contains ("reverb") || n.contains ("verb"))            return Role::reverb;
    if (c.contains ("delay"))                                                             return Role::delay;
    // Searches the maker as well and comes before modulation: "Space" in "Fx|Modulation" by "Echo
    // Co" is a delay.
    if (any (a, { "delay", "echo" }))                                                     return Role::delay;
    if (c.contains ("modulation"))                                                        return Role::mod;
    if (any (a, { "chorus", "flanger", "phaser", "tremolo" }))                            return Role::mod;
    if (c.contains ("dynam"))                                                             return Role::comp;
    // These short words turn up in many texts, so they are tried last, when no narrower rule has
    // matched.
    if (any (a, { "comp", "limit", "dynam", "1176", "la-2", "la2a", "opto" }))            return Role::comp;
    return Role::custom;
}

TEST (CatalogRead, EntriesAreMadeAsTheFrameworksTextFunctionsMakeThem)
{
    struct Texts { const char* name; const char* descriptive; const char* category; const char* maker; const char* file; int uid, deprecated; };
    // Several rows hold letters whose lower case crosses the ASCII border. The Kelvin sign becomes
    // a plain k, so "MEGA...OMP" reads "megakomp", which holds no "comp" and stays custom. The
    // accented "DE-ÉSS Hall" is not "de-ess" either, so its category makes it a reverb.
    const Texts table[] = {
        { "Pro-Q 3", "Pro-Q 3", "Fx|EQ", "FabFilter", "/usr/lib/vst3/Pro-Q 3.vst3", 0x1234abcd, 7 },
        { "EQ Eight", "", "", "Maker", "/eq.vst3", 0, 0x2a },
        { "Caf\xc3\xa9 Verb", "", "Fx", "\xc3\x89t\xc3\xa9", "/caf\xc3\xa9.vst3", -1, 0 },
        { "\xc4\xb0PITCH", "", "", "", "/\xe2\x84\xaa.vst3", 5, 0 },           // dotted capital I: lower case is not ASCII
        { "MEGA\xe2\x84\xaa" "OMP", "", "Fx", "", "", 0, 0 },                // the Kelvin sign lower-cases to k
        { "DE-\xc3\x89SS Hall", "", "Reverb", "", "", 1, 0 },
        { "Gate", "Sibilance tamer", "", "", "", 1, 0 },
        { "eqalizer", "", "", "", "", 1, 0 },
        { "Space", "", "Fx|Modulation", "Echo Co", "", 1, 0 },
        { "Studio", "", "", "KXQ STUDIO", "/KXQ Studio Bridge.vst3", 9, 0 },
        { "Verb", "", "", "APPLE", "AudioUnit:Effects/aufx,rvb2,appl", 9, 0 },
        { "Test", "", "", "", "/x/kxq rack test.vst3", 9, 0 },
    };

    for (auto& t : table)
    {
        juce::PluginDescription d;
        d.name = juce::String::fromUTF8 (t.name);
        d.descriptiveName = juce::String::fromUTF8 (t.descriptive);
        d.category = juce::String::fromUTF8 (t.category);
        d.manufacturerName = juce::String::fromUTF8 (t.maker);
        d.fileOrIdentifier = juce::String::fromUTF8 (t.file);
        d.pluginFormatName = "VST3";
        d.uniqueId = t.uid;
        d.deprecatedUid = t.deprecated;
        SCOPED_TRACE (d.name);

        // The id must match the framework's own identifier string to the letter, for odd
        // characters, empty files and negative uids too.
        EXPECT_EQ (toEntry (d).id, d.createIdentifierString());

        EXPECT_EQ (classifyPlugin (d.name, d.descriptiveName, d.category, d.manufacturerName),
                   classifiedByTheFramework (d.name, d.descriptiveName, d.category, d.manufacturerName));

        // The reference rule ignores case throughout. Name and file are searched for a part, but
        // the maker must match as a whole. In the last row the name is only "Test", so its path
        // alone makes it a host.
        const bool host = d.name.containsIgnoreCase ("KXQ Rack Test") || d.fileOrIdentifier.containsIgnoreCase ("KXQ Rack Test")
                       || d.name.containsIgnoreCase ("KXQ Studio") || d.fileOrIdentifier.containsIgnoreCase ("KXQ Studio")
                       || d.manufacturerName.equalsIgnoreCase ("Apple") || d.fileOrIdentifier.containsIgnoreCase (",appl");
        EXPECT_EQ (isHostPlugin (d), host);
    }
}

TEST (CatalogRead, TheExportFileHoldsWhatWritingItsTextGave)
{
    // Identifiers keep their line breaks and lose backticks; the other texts lose line breaks.
    std::vector<CatalogEntry> list { entryNamed ("Plain", 1), entryNamed ("Caf\xc3\xa9", 2), entryNamed ("two\nlines", 3) };
    // Covers each kind of line break: a lone line feed becomes CR LF, while an existing CR LF and
    // a lone CR stay as they are. The backtick goes because the export puts identifiers between
    // backticks. The last check of this test spells out the result.
    list[0].id = "a\nb\r\nc\rd`e\n";
    list[1].id = "\nstart";
    list[1].maker = "M\r\naker";
    list[1].description.fileOrIdentifier = "/x`y\rz";
    list[2].description.isInstrument = true;

    // Needed before the reference file can be written into this folder.
    ASSERT_TRUE (test::supportFolder().createDirectory().wasOk());
    PluginCatalog catalog;
    catalog.publish (list, {});
    // Publishing sets the entries; finishing the scan is the step that writes the export, so the
    // order matters.
    catalog.finishScan();

    const auto written = test::supportFolder().getChildFile ("Plugin Library.md");
    const auto reference = test::supportFolder().getChildFile ("reference.md");
    // The reference takes the plain way, building the whole text and writing it through the same
    // file helper, so that both files get the same line-ending treatment.
    ASSERT_TRUE (replaceFileText (reference, PluginCatalog::markdownFor (list)));

    juce::MemoryBlock got, want;
    ASSERT_TRUE (written.loadFileAsData (got));
    ASSERT_TRUE (reference.loadFileAsData (want));
    EXPECT_EQ (got, want);
    EXPECT_TRUE (got.toString().contains ("- Identifier: `a\r\nb\r\nc\rde\r\n`\r\n"));
}

TEST (CatalogRead, AnExportHoldingTheSameBytesIsLeftAndAnyOtherIsReplaced)
{
    std::vector<CatalogEntry> list { entryNamed ("Comp", 1), entryNamed ("Caf\xc3\xa9 Verb", 2), entryNamed ("Delay", 3) };

    ASSERT_TRUE (test::supportFolder().createDirectory().wasOk());
    const auto reference = test::supportFolder().getChildFile ("reference.md");
    ASSERT_TRUE (replaceFileText (reference, PluginCatalog::markdownFor (list)));
    const auto want = test::readBytes (reference).toStdString();

    std::string oneByteOff = want;
    // Flips one bit in the middle: the size stays the same and neither end changes, so only a
    // comparison of the whole contents can notice.
    oneByteOff[oneByteOff.size() / 2] ^= 1;

    const struct
    {
        const char* what;
        // No value and an empty string are different cases: no file at all, and a file of zero
        // bytes.
        std::optional<std::string> before; // none: no export yet
        bool rewritten;
    } cases[] = {
        { "the same bytes", want, false },
        { "no export yet", std::nullopt, true },
        { "the same size, one byte different", oneByteOff, true },
        { "cut short (a write that stopped half-way)", want.substr (0, want.size() - 7), true },
        { "longer", want + "\r\n## Gone\r\n", true },
        { "empty", std::string(), true },
    };

    PluginCatalog catalog;
    catalog.publish (list, {});
    const auto file = test::supportFolder().getChildFile ("Plugin Library.md");
    // Serves as a mark: a file still carrying this old time was left alone, while any write gives
    // it the current one.
    const juce::int64 longAgo = 978307200000; // 2001

    for (const auto& c : cases)
    {
        // Starts each case afresh, as the one before leaves a complete export behind.
        file.deleteFile();

        if (c.before.has_value())
        {
            test::writeBytes (file, juce::String::fromUTF8 (c.before->data(), (int) c.before->size()));
            ASSERT_EQ (file.getSize(), (juce::int64) c.before->size()) << c.what;
            // Set last, because writing the contents would replace the time again.
            test::setModifiedMs (file, longAgo);
        }

        catalog.finishScan();

        EXPECT_EQ (test::readBytes (file).toStdString(), want) << c.what;
        // The contents end up right in every case, so the time is what tells a file that was left
        // from one that was written again.
        EXPECT_EQ (file.getLastModificationTime().toMilliseconds() != longAgo, c.rewritten) << c.what;
    }

    // A changed catalog always reaches the export, even one of the same size.
    list[0].name = "Cpmo";
    // The new name has the letters of "Comp" in another order, so the export keeps its size, as
    // the last check confirms, and the change has to be found in the bytes.
    catalog.publish (list, {});
    catalog.finishScan();
    ASSERT_TRUE (replaceFileText (reference, PluginCatalog::markdownFor (list)));
    EXPECT_EQ (test::readBytes (file), test::readBytes (reference));
    EXPECT_EQ (file.getSize(), (juce::int64) want.size());
}

TEST (CatalogRead, LoadCacheOfAFileWrittenByTheCatalogTakesTheQuickPathToTheSameEntries)
{
    std::vector<CatalogEntry> list;

    // The numbers run down from 50 and two name stems alternate, so the list is not in name order
    // and loading has to sort it. Each number occurs once, so there are no ties.
    for (int i = 0; i < 50; ++i)
        list.push_back (entryNamed ((i % 3 == 0 ? "verb " : "Comp ") + juce::String (50 - i), i + 1));

    const auto text = PluginCatalog::cacheXmlFor (list);
    const auto bytes = text.toStdString();
    std::vector<juce::PluginDescription> quick;
    // Without this check the test could pass through the framework's parser alone, since loadCache
    // falls back to it when the quick reader refuses a text.
    ASSERT_TRUE (catalogcache::readText (bytes.data(), bytes.size(), quick));

    test::writeBytes (test::supportFolder().getChildFile ("plugins.xml"), bytes);
    PluginCatalog catalog;
    catalog.loadCache();

    // What the catalog did before: the framework's parse, its list, the filter and a sort.
    std::vector<CatalogEntry> expected;

    // Hosts are dropped before entries are made, and sorting comes last.
    for (auto& d : catalogcache::read (*guarded::parseXml (text)))
        if (! isHostPlugin (d))
            expected.push_back (toEntry (d));

    std::sort (expected.begin(), expected.end(), [] (const CatalogEntry& a, const CatalogEntry& b)
    {
        return a.name.compareIgnoreCase (b.name) < 0;
    });

    const auto loaded = catalog.snapshot();
    ASSERT_EQ (loaded.size(), expected.size());

    for (size_t i = 0; i < loaded.size(); ++i)
    {
        EXPECT_EQ (loaded[i].id, expected[i].id);
        // Roles are compared as well: they are worked out from the texts on loading, with "verb"
        // names giving reverbs and "Comp" names compressors.
        EXPECT_EQ (loaded[i].role, expected[i].role);
        EXPECT_EQ (fieldsOf (loaded[i].description), fieldsOf (expected[i].description));
    }

    // A file the catalogue wrote itself must not be reported as damaged.
    EXPECT_TRUE (catalog.takeDamageNotice().isEmpty());
}
}
}
