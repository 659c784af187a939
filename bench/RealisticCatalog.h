/*
 * Builds made-up plug-in lists in memory from fixed tables and index arithmetic, without scanning
 * a disk. One function returns finished catalog entries: a pass over a table of known products
 * first, then as many generated names as are needed to reach the requested count. The other
 * returns raw plug-in descriptions: it takes its first tenth from the catalog function and makes
 * up the rest from multilingual word tables. Nothing but constant tables outlives a call, and the
 * position of an entry decides its contents, so the order of the tables and of the additions is
 * part of the result.
 */
#pragma once

// A catalog shaped like a real installed library: known makers with their own
// naming (mono/stereo variants, "(s)"/"(m)"), categories spread as in a real
// collection (mostly EQs, dynamics and reverbs, some instruments), the products
// the chains prefer, a few Audio Units and the DAW's own effects. Deterministic:
// the same count gives the same catalog.

#include "library/CatalogEntry.h"

#include <vector>

namespace studio::bench
{
// No entry depends on count, which only decides where the list stops: a smaller catalog is the
// beginning of a larger one. count must not be negative, because it is cast to size_t for reserve
// and resize; zero gives an empty list.
inline std::vector<CatalogEntry> realisticCatalog (int count)
{
    struct Product
    {
        const char* name;
        const char* maker;
        const char* category;
        bool variants; // sold as Mono and Stereo (or (m) and (s)) builds
    };

    // Row order matters. The running number reached at a row decides the variant suffixes and the
    // Audio Unit twins, so inserting a row shifts names, formats and ids of the entries after it.
    // The 71 rows give 107 entries in the first round, so a count up to 107 holds known products
    // only.
    static const Product products[] = {
        { "Pro-Q 3", "FabFilter", "Fx|EQ", false },           { "Pro-Q 4", "FabFilter", "Fx|EQ", false },
        { "Pro-C 2", "FabFilter", "Fx|Dynamics", false },     { "Pro-L 2", "FabFilter", "Fx|Dynamics", false },
        { "Pro-DS", "FabFilter", "Fx|Dynamics", false },      { "Pro-G", "FabFilter", "Fx|Dynamics", false },
        { "Pro-R 2", "FabFilter", "Fx|Reverb", false },       { "Saturn 2", "FabFilter", "Fx|Distortion", false },
        { "Timeless 3", "FabFilter", "Fx|Delay", false },     { "Pro-MB", "FabFilter", "Fx|Dynamics", false },
        { "CLA-76", "Waves", "Fx|Dynamics", true },           { "CLA-2A", "Waves", "Fx|Dynamics", true },
        { "CLA-3A", "Waves", "Fx|Dynamics", true },           { "RCompressor", "Waves", "Fx|Dynamics", true },
        { "RVox", "Waves", "Fx|Dynamics", true },             { "RDeEsser", "Waves", "Fx|Dynamics", true },
        { "DeEsser", "Waves", "Fx|Dynamics", true },          { "Sibilance", "Waves", "Fx|Dynamics", true },
        { "NS1", "Waves", "Fx|Restoration", true },           { "PuigTec EQP1A", "Waves", "Fx|EQ", true },
        { "PuigTec MEQ5", "Waves", "Fx|EQ", true },           { "Scheps 73", "Waves", "Fx|EQ", true },
        { "F6", "Waves", "Fx|EQ", true },                     { "J37", "Waves", "Fx|Distortion", true },
        { "Abbey Road Saturator", "Waves", "Fx|Distortion", true },
        { "H-Delay", "Waves", "Fx|Delay", true },             { "H-Reverb", "Waves", "Fx|Reverb", true },
        { "Doubler2", "Waves", "Fx|Modulation", true },       { "Waves Tune Real-Time", "Waves", "Fx|Pitch Shift", true },
        { "Berzerk Distortion", "Waves", "Fx|Distortion", true },
        { "ValhallaVintageVerb", "Valhalla DSP", "Fx|Reverb", false },
        { "ValhallaRoom", "Valhalla DSP", "Fx|Reverb", false },
        { "ValhallaDelay", "Valhalla DSP", "Fx|Delay", false },
        { "ValhallaSupermassive", "Valhalla DSP", "Fx|Reverb", false },
        { "EchoBoy", "Soundtoys", "Fx|Delay", false },        { "Decapitator", "Soundtoys", "Fx|Distortion", false },
        { "MicroShift", "Soundtoys", "Fx|Modulation", false },{ "Radiator", "Soundtoys", "Fx|Distortion", false },
        { "Auto-Tune Pro", "Antares", "Fx|Pitch Shift", false },
        { "Auto-Tune Artist", "Antares", "Fx|Pitch Shift", false },
        { "Melodyne", "Celemony", "Fx|Pitch Shift", false },  { "RX 10 De-hum", "iZotope", "Fx|Restoration", false },
        { "RX 10 Voice De-noise", "iZotope", "Fx|Restoration", false },
        { "Ozone 11 Equalizer", "iZotope", "Fx|EQ", false },  { "Neutron 4 Compressor", "iZotope", "Fx|Dynamics", false },
        { "Nectar 4 Breath Control", "iZotope", "Fx|Dynamics", false },
        { "Trash", "iZotope", "Fx|Distortion", false },       { "Serum", "Xfer Records", "Instrument|Synth", false },
        { "Vital", "Vital Audio", "Instrument|Synth", false },{ "Kontakt 7", "Native Instruments", "Instrument|Sampler", false },
        { "Massive X", "Native Instruments", "Instrument|Synth", false },
        { "Raum", "Native Instruments", "Fx|Reverb", false },  { "Replika", "Native Instruments", "Fx|Delay", false },
        { "Supercharger GT", "Native Instruments", "Fx|Dynamics", false },
        { "ZamEQ2", "Damien Zammit", "Fx|EQ", false },        { "ZamComp", "Damien Zammit", "Fx|Dynamics", false },
        { "ZamVerb", "Damien Zammit", "Fx|Reverb", false },   { "ZamDelay", "Damien Zammit", "Fx|Delay", false },
        { "ZamTube", "Damien Zammit", "Fx|Distortion", false },
        { "ZamGate", "Damien Zammit", "Fx|Dynamics", false }, { "ZamAutoSat", "Damien Zammit", "Fx|Distortion", false },
        { "TDR Nova", "Tokyo Dawn Labs", "Fx|EQ", false },    { "TDR Kotelnikov", "Tokyo Dawn Labs", "Fx|Dynamics", false },
        { "OTT", "Xfer Records", "Fx|Dynamics", false },      { "Pitcher", "Image-Line", "Fx|Pitch Shift", false },
        { "Chorus DLX", "Arturia", "Fx|Modulation", false },  { "Phaser BI-TRON", "Arturia", "Fx|Modulation", false },
        { "Comp FET-76", "Arturia", "Fx|Dynamics", false },   { "Rev PLATE-140", "Arturia", "Fx|Reverb", false },
        { "Delay TAPE-201", "Arturia", "Fx|Delay", false },   { "Pigments", "Arturia", "Instrument|Synth", false },
    };
    static const char* const makers[] = { "Plugin Alliance", "Softube", "Eventide", "UAD", "Slate Digital",
                                          "Sonnox", "Kilohearts", "Baby Audio", "Cableguys", "Polyverse" };
    // A real library's spread over the rest: EQ, dynamics, reverb, delay, modulation, distortion, instruments.
    static const char* const kinds[][2] = {
        { "EQ", "Fx|EQ" }, { "EQ", "Fx|EQ" }, { "Compressor", "Fx|Dynamics" }, { "Compressor", "Fx|Dynamics" },
        { "Limiter", "Fx|Dynamics" }, { "Reverb", "Fx|Reverb" }, { "Plate", "Fx|Reverb" }, { "Delay", "Fx|Delay" },
        { "Echo", "Fx|Delay" }, { "Chorus", "Fx|Modulation" }, { "Flanger", "Fx|Modulation" }, { "Saturator", "Fx|Distortion" },
        { "Tape", "Fx|Distortion" }, { "Gate", "Fx|Dynamics" }, { "Synth", "Instrument|Synth" }, { "Imager", "Fx|Spatial" },
    };

    std::vector<CatalogEntry> catalog;
    catalog.reserve ((size_t) count);

    // n is the entry's running number. It goes into both the path and the id, so two entries with
    // the same name, such as a VST3 and its Audio Unit twin, still differ in both.
    auto add = [&] (const juce::String& name, const juce::String& maker, const juce::String& category, const juce::String& format, int n)
    {
        juce::PluginDescription d;
        d.name = name;
        d.descriptiveName = name;
        d.manufacturerName = maker;
        d.category = category;
        d.pluginFormatName = format;
        d.isInstrument = category.startsWith ("Instrument");
        d.fileOrIdentifier = "/usr/lib/vst3/" + maker + "/" + name + " " + juce::String (n) + ".vst3";
        d.uniqueId = 0x40000 + n;
        catalog.push_back (toEntry (d));
    };

    // Goes up by one with each entry added, so it equals catalog.size() between additions.
    int n = 0;

    for (int round = 0; (int) catalog.size() < count; ++round)
    {
        for (auto& p : products)
        {
            // Checked once per product, not per entry: a product with variants can add more than
            // one entry after this test, so the list may end slightly longer than count.
            if ((int) catalog.size() >= count)
                break;

            // The known products once, in both formats; then made-up products of other makers.
            if (round == 0)
            {
                if (p.variants)
                {
                    // Decided before n moves on, so both builds of a product get the same style of
                    // suffix. CLA-76 arrives at n = 13 and becomes "Mono" and "Stereo"; CLA-2A
                    // arrives at n = 15, a multiple of 3, and becomes "(m)" and "(s)".
                    const bool waves = juce::String (p.maker) == "Waves" && (n % 3 == 0);
                    add (juce::String (p.name) + (waves ? " (m)" : " Mono"), p.maker, p.category, "VST3", n++);
                    add (juce::String (p.name) + (waves ? " (s)" : " Stereo"), p.maker, p.category, "VST3", n++);
                }
                else
                {
                    add (p.name, p.maker, p.category, "VST3", n++);
                }

                // The Audio Unit twin is added only when the running number has just reached a
                // multiple of four. Pro-L 2 takes number 3 as VST3, n becomes 4, and its twin
                // takes number 4; Pro-DS then follows at 5 without one.
                if (n % 4 == 0)
                    add (p.name, p.maker, p.category, "AudioUnit", n++);
            }
            else
            {
                // From the second round on, the product row only counts iterations. 7 shares no
                // factor with the 16 kinds, so 16 consecutive numbers in a round meet each row
                // once and the table's proportions hold. At n = 107, round 1: 750 % 16 = 14, a
                // Synth, and maker 108 % 10 = 8, Cableguys.
                const auto& kind = kinds[(size_t) (n * 7 + round) % (sizeof (kinds) / sizeof (kinds[0]))];
                const auto maker = makers[(size_t) (n + round) % (sizeof (makers) / sizeof (makers[0]))];
                // The name of that example is "Cabl Synth 1-10", as 107 % 97 = 10. A round has 71
                // steps, fewer than 97, so the last number does not repeat within a round, and the
                // round number separates the rounds.
                add (juce::String (maker).substring (0, 4) + " " + kind[0] + " " + juce::String (round) + "-" + juce::String (n % 97),
                     maker, kind[1], n % 9 == 0 ? "AudioUnit" : "VST3", n);
                // Kept out of the call above, which reads n several times: the order in which
                // arguments are evaluated is not fixed, so an n++ among them could change the name
                // or format.
                ++n;
            }
        }
    }

    // Cuts off what the last product added beyond count. It never lengthens the list, since the
    // loop ends only once count is reached.
    catalog.resize ((size_t) count);
    return catalog;
}

/** Descriptions for a plugins.xml shaped like a large real library: a tenth
    are the known products of realisticCatalog, the rest come from 300 makers
    whose names and products are written in many languages and scripts
    (accents, Cyrillic, Greek, CJK), a few with "&" or quotes in them, spread
    over every category a VST3 plug-in can name, with versions, channel counts,
    dates and install paths as a scan records them. Deterministic. */
inline std::vector<juce::PluginDescription> realisticDescriptions (int count)
{
    static const char* const makerStarts[] = {
        "Klang", "Sonoré", "Ljud", "Звук", "音響", "Øre", "Bruit", "Tönn", "Acústica", "Dźwięk",
        "Hljóð", "Ήχος", "Ääni", "Zvuk", "Resonanz", "Écoute", "Señal", "Sóng", "Nordlys", "Ses",
    };
    // Joined directly to a start, so each end brings its own space or hyphen where one is wanted:
    // "Klang" and "werk" give "Klangwerk".
    static const char* const makerEnds[] = {
        " Audio", " Labs", "werk", " Digital", " & Söhne", " DSP", " Instruments", " Software",
        "-Systeme", " Studio", " Acoustics", " Devices", " Tools", " Música", " 工房",
    };
    // Words and maker names become parts of an install path below, so a slash in one of them would
    // add a folder level.
    static const char* const words[] = {
        "Réverbération", "Hall", "Plate", "Kompressor", "Entzerrer", "Задержка", "残響", "Écho", "Chœur",
        "Sättigung", "Limiteur", "Δέλτα", "Tape & Tube", "\"Glue\" Bus", "Verzögerung", "Filtre", "Ревербератор",
        "コーラス", "Phaser", "Gate", "Exciter", "Imager", "Vocoder", "Granulär", "Lo-Fi", "Transient",
        "Ökonom", "Mastering", "Saturação", "Espace",
    };
    static const char* const categories[] = {
        "Fx", "Fx|Analyzer", "Fx|Delay", "Fx|Distortion", "Fx|Dynamics", "Fx|EQ", "Fx|Filter", "Fx|Generator",
        "Fx|Mastering", "Fx|Modulation", "Fx|Network", "Fx|Pitch Shift", "Fx|Restoration", "Fx|Reverb",
        "Fx|Spatial", "Fx|Surround", "Fx|Tools", "Fx|Up-Downmix", "Instrument", "Instrument|Drum",
        "Instrument|External", "Instrument|Piano", "Instrument|Sampler", "Instrument|Synth",
        "Instrument|Synth|Sampler", "Spatial", "Spatial|Fx", "Analyzer", "Generator", "Only Real Time",
        "Only Offline", "Mono", "Stereo", "Surround", "Ambisonics",
    };
    constexpr int startCount = (int) (sizeof (makerStarts) / sizeof (makerStarts[0]));
    constexpr int endCount = (int) (sizeof (makerEnds) / sizeof (makerEnds[0]));
    constexpr int wordCount = (int) (sizeof (words) / sizeof (words[0]));
    constexpr int categoryCount = (int) (sizeof (categories) / sizeof (categories[0]));

    std::vector<juce::PluginDescription> all;
    all.reserve ((size_t) count);

    // Integer division: a count below 10 takes none from the catalog. Above 1070 this share also
    // includes generated products, since the known ones fill only 107 entries.
    for (auto& entry : realisticCatalog (count / 10))
        all.push_back (entry.description);

    // i continues from the entries already present, so it is also the position in the result.
    for (int i = (int) all.size(); i < count; ++i)
    {
        // Seeded with the index, so an entry's random choices do not depend on the entries before
        // it. Adding or moving a draw inside the loop changes the later ones.
        juce::Random random (i);
        // The start changes with each entry and the end every 20 entries, which gives 20 * 15 =
        // 300 makers before the cycle repeats. i = 100 gives "Klang DSP". fromUTF8 is needed
        // because the tables hold text beyond ASCII, which String's plain char constructor is not
        // meant for.
        const auto maker = juce::String::fromUTF8 (makerStarts[i % startCount])
                         + juce::String::fromUTF8 (makerEnds[(i / startCount) % endCount]);
        const auto category = juce::String (categories[random.nextInt (categoryCount)]);

        juce::PluginDescription d;
        d.name = juce::String::fromUTF8 (words[random.nextInt (wordCount)]) + " " + juce::String::fromUTF8 (words[random.nextInt (wordCount)])
               + " " + juce::String (1 + i % 7) + (i % 5 == 0 ? juce::String::fromUTF8 (" Édition") : juce::String());
        d.descriptiveName = d.name + juce::String::fromUTF8 (" – ") + maker;
        d.manufacturerName = maker;
        d.pluginFormatName = i % 11 == 0 ? "AudioUnit" : "VST3";
        d.category = category;
        // At i = 100 this is "1.9.7".
        d.version = juce::String (1 + i % 4) + "." + juce::String (i % 13) + "." + juce::String (i % 31);
        d.fileOrIdentifier = "/usr/lib/vst3/" + maker + "/" + d.name + ".vst3";
        // Distinct within this loop, and clear of the ids from realisticCatalog, which start at
        // 0x40000, as long as i stays below 0x10000 (65536).
        d.uniqueId = 0x30000 + i;
        d.deprecatedUid = 0x50000 + i;
        d.isInstrument = category.startsWith ("Instrument");
        // Instruments take no input; of the effects, those at a multiple of 3 are mono in. Outputs
        // are chosen separately, so an effect at i = 51 has one input and six outputs.
        d.numInputChannels = d.isInstrument ? 0 : (i % 3 == 0 ? 1 : 2);
        d.numOutputChannels = i % 17 == 0 ? 6 : 2;
        // One day later per entry, wrapped at 200000000000 ms, about 2315 days, before the base is
        // added: i = 2315 lands 16000000 ms after the base. The product needs 64 bits, as an int
        // would overflow from i = 25.
        d.lastFileModTime = juce::Time (1600000000000 + (juce::int64) i * 86400000LL % 200000000000LL);
        d.lastInfoUpdateTime = d.lastFileModTime;
        all.push_back (d);
    }

    return all;
}
}
