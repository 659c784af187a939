// Search: plain queries and plain-language questions ("what reverb do I
// have"), their facets, matching and the question ranking.

import { normalise, squash } from './text.js';
import { EFFECT_CATEGORIES, INSTRUMENT_CATEGORIES, categoryOfSubgroup } from './categories.js';

const STOP_WORDS = new Set ((
    'what whats which where how do does did i ive have has got own installed available my our me us all any some the a an ' +
    'please can could would will you show list display find search give suggest recommend recommendations help add tool tools ' +
    'for from of to in on with and or plugin plugins effect effects instrument instruments use using need want is are be lets let ' +
    // Not in the original list: without it "show me something for mud" would find nothing.
    'something').split (' '));

const QUALITY_WORDS = new Set ((
    'bright brighter dark darker warm warmer clean dirty vintage modern short long lush dry wet best good great suitable nice ' +
    'vocal vocals voice sound sounding').split (' '));

const QUESTION_STARTS = ['what', 'whats', 'which', 'where', 'how', 'show', 'list', 'display', 'find', 'give', 'suggest',
    'recommend', 'can', 'could', 'would', 'please', 'i need', 'i want'];

// Extra aliases of facets, besides each facet's own name.
const EXTRA_ALIASES = [
    ['Reverb', ['reverb', 'rev', 'reverberation', 'ambience']],
    ['Delay', ['delay', 'echo']],
    ['EQ', ['eq', 'equalizer', 'equaliser', 'equalization', 'equalisation']],
    ['Dynamics', ['dynamics']],
    ['Compressor', ['compressor', 'compression', 'compress', 'comp']],
    ['Limiter', ['limiter', 'limiting', 'maximizer']],
    ['De-esser', ['de esser', 'deesser', 'sibilance']],
    ['Gate', ['gate', 'noise gate']],
    ['Distortion', ['distortion', 'drive']],
    ['Saturation', ['saturation', 'saturator', 'warmth']],
    ['Pitch', ['pitch']],
    ['Correction', ['auto tune', 'autotune', 'tuning', 'pitch correction']],
    ['Metering', ['meter', 'metering', 'analyzer', 'analyser']],
    ['Restoration', ['restoration', 'denoise']],
    ['Synth', ['synth', 'synthesizer', 'synthesiser']],
    ['Drums', ['drum', 'percussion']],
    ['Keys', ['keys', 'piano', 'keyboard', 'organ']],
    ['Orchestral', ['orchestral', 'orchestra', 'strings', 'brass']],
    ['Vocal', ['choir']],
];

/** Every facet: {name, type "category" or "subgroup", category, kind ("effect",
 *  "instrument" or null when the name is a category of both kinds)}. */
export const FACETS = (() => {
    const out = new Map ();
    for (const [cat, subs] of EFFECT_CATEGORIES) {
        out.set (cat, { name: cat, type: 'category', category: cat, subgroup: null, kind: 'effect' });
        for (const s of subs) out.set (s, { name: s, type: 'subgroup', category: cat, subgroup: s, kind: 'effect' });
    }
    for (const cat of INSTRUMENT_CATEGORIES) {
        if (out.has (cat)) out.get (cat).kind = null;
        else out.set (cat, { name: cat, type: 'category', category: cat, subgroup: null, kind: 'instrument' });
    }
    return out;
})();

// Aliases in definition order: the extra lists first, then every facet's name.
const ALIASES = (() => {
    const list = [];
    const seen = new Set ();
    const add = (alias, facet) => {
        const a = normalise (alias);
        if (!a || seen.has (a)) return;
        seen.add (a);
        list.push ({ alias: a, facet });
    };
    for (const [facet, aliases] of EXTRA_ALIASES) for (const a of aliases) add (a, facet);
    for (const name of FACETS.keys ()) add (name, name);
    return list;
})();

const ALIASES_LONGEST_FIRST = ALIASES.slice ().sort ((a, b) => b.alias.length - a.alias.length);

const ALIASES_BY_FACET = (() => {
    const m = new Map ();
    for (const { alias, facet } of ALIASES) {
        if (!m.has (facet)) m.set (facet, []);
        m.get (facet).push (alias);
    }
    return m;
})();

/** The aliases that name a facet (its own name included). */
export function aliasesOfFacet (name) {
    return ALIASES_BY_FACET.get (name) ?? [];
}

function escape (s) { return s.replace (/[.*+?^${}()|[\]\\]/g, '\\$&'); }

const ALIAS_PATTERNS = new Map (ALIASES.map (({ alias }) =>
    [alias, new RegExp ('(^| )' + escape (alias) + '(?:s|es)?(?= |$)', 'g')]));

const PICKS = [
    [['low end', 'low frequencies', 'muddy', 'mud', 'rumble', 'boomy', 'high pass', 'muffled', 'dull', 'brightness'], ['EQ']],
    [['background noise', 'hiss', 'hum', 'noisy'], ['Gate']],
    [['boring', 'sauce', 'lifeless', 'spice'], ['Reverb', 'Delay', 'Chorus']],
    [['uneven', 'too loud', 'too quiet', 'even out'], ['Compressor']],
];

function hasPhrase (text, phrase) {
    return (' ' + text + ' ').includes (' ' + phrase + ' ');
}

function removePhrase (text, phrase) {
    return (' ' + text + ' ').split (' ' + phrase + ' ').join ('  ').replace (/ +/g, ' ').trim ();
}

/** Names of installed plug-ins for rule 1 (normalised, spaces removed, also
 *  without a trailing mono/stereo marker). */
export function installedNameSet (entries) {
    const s = new Set ();
    for (const e of entries) {
        const n = squash (e.name);
        if (n) s.add (n);
        const bare = squash (String (e.name ?? '').replace (/\s*(\((m->s|m|s)\)|mono\s*\/\s*stereo|mono|stereo)\s*$/i, ''));
        if (bare) s.add (bare);
    }
    return s;
}

/**
 * Reads a search query. Returns null for an empty query, else
 * {text, words, question, facets, kind, label, bright} where facets are
 * FACETS values and words are the words left to match.
 */
export function parseQuery (query, installedNames = new Set ()) {
    const text = normalise (query);
    if (!text) return null;
    const plain = { text, words: text.split (' '), question: false, facets: [], kind: null, label: 'Search', bright: false };
    if (installedNames.has (text.replace (/ /g, ''))) return plain;

    // Named facets, longest alias first, each removed once matched.
    let rest = text;
    const named = [];
    for (const { alias, facet } of ALIASES_LONGEST_FIRST) {
        const re = ALIAS_PATTERNS.get (alias);
        re.lastIndex = 0;
        if (re.test (rest)) {
            re.lastIndex = 0;
            rest = rest.replace (re, ' ').replace (/ +/g, ' ').trim ();
            if (!named.includes (facet)) named.push (facet);
        }
    }
    let restWords = rest ? rest.split (' ') : [];
    if (named.length === 0 && restWords.length === 1 && restWords[0].length >= 3 && /[a-z]/.test (restWords[0])) {
        const hit = ALIASES.find (({ alias }) => alias.startsWith (restWords[0]));
        if (hit) { named.push (hit.facet); restWords = []; }
    }

    const startsQuestion = QUESTION_STARTS.some ((w) => text === w || text.startsWith (w + ' '));
    const onlyFiller = restWords.every ((w) => STOP_WORDS.has (w) || QUALITY_WORDS.has (w));
    const isQuestion = startsQuestion || (named.length > 0 && onlyFiller) || text === 'all plugins';
    if (!isQuestion) return plain;

    if (named.length === 0) {
        for (const [phrases, facets] of PICKS) {
            const hits = phrases.filter ((p) => hasPhrase (rest, p));
            if (hits.length === 0) continue;
            for (const p of hits) rest = removePhrase (rest, p);
            for (const f of facets) if (!named.includes (f)) named.push (f);
        }
        restWords = rest ? rest.split (' ') : [];
    }

    // A category gives way to one of its named subgroups.
    const facets = named.map ((n) => FACETS.get (n))
        .filter ((f) => !(f.type === 'category' && named.some ((o) => FACETS.get (o).type === 'subgroup' && FACETS.get (o).category === f.name)));
    const kinds = new Set (facets.map ((f) => f.kind));
    const kind = facets.length > 0 && kinds.size === 1 ? [...kinds][0] : null;
    const words = restWords.filter ((w) => !STOP_WORDS.has (w) && !(facets.length > 0 && QUALITY_WORDS.has (w)));
    const bright = / (bright|brighter) /.test (' ' + text + ' ');
    const label = facets.length > 0 ? facets.map ((f) => f.name).join (' + ') : words.length > 0 ? 'Search' : 'All plugins';
    return { text, words, question: true, facets, kind, label, bright };
}

/** Whether one search word is found in a decorated entry: a one-letter word
 *  must be a whole word; longer words may match inside the text or inside the
 *  text without spaces. */
export function wordMatches (entry, word) {
    if (word.length === 1) return entry.searchWords.has (word);
    // Every piece of the text without spaces is also a piece of the squashed text.
    return entry.searchSquash.includes (word);
}

/** Whether a decorated entry belongs to a facet. */
export function inFacet (entry, facet) {
    if (facet.type === 'subgroup') return entry.pageCategory === facet.category && entry.subgroup === facet.subgroup;
    return entry.pageCategory === facet.category && (facet.kind === null || entry.kind === facet.kind);
}

/** Whether a decorated entry matches a parsed query. */
export function matchesQuery (entry, q) {
    if (!q) return true;
    if (q.question && q.facets.length > 0 && !q.facets.some ((f) => inFacet (entry, f))) return false;
    return q.words.every ((w) => wordMatches (entry, w));
}

const BONUSES = {
    EQ: [[['proq'], 70]],
    Dynamics: [[['cla76', 'proc', 'prods', 'sibilance', 'ns1'], 50]],
    Distortion: [[['saturn', 'decapitator'], 65]],
    Reverb: [[['vintageverb', 'pror'], 55]],
    Delay: [[['hdelay', 'echoboy'], 45]],
    Pitch: [[['autotune'], 60]],
};

// An entry's bonus points and how many of its bonus lists matched, worked
// out once per decorated entry (only a bright question adds to them).
const bonusCache = new WeakMap ();

function bonusOf (entry) {
    let hit = bonusCache.get (entry);
    if (hit === undefined) {
        let points = 0, lists = 0;
        for (const [words, p] of BONUSES[entry.pageCategory] ?? []) {
            if (words.some ((w) => entry.nameSquash.includes (w))) { points += p; ++lists; }
        }
        hit = [points, lists];
        bonusCache.set (entry, hit);
    }
    return hit;
}

/** The question bonus of a decorated entry. */
export function questionBonus (entry, q) {
    if (!BONUSES[entry.pageCategory]) return 0;
    const [points, lists] = bonusOf (entry);
    return points + (entry.pageCategory === 'Reverb' && q?.bright ? 40 * lists : 0);
}

/** Whether Enter should hand the query to the assistant as a text command. */
export function isAssistantQuery (query) {
    const t = normalise (query);
    if (!t) return false;
    if (/\b(chain|preset)/.test (t) || hasPhrase (t, 'style of') || hasPhrase (t, 'sound like')) return true;
    return /\bdistortion/.test (t) && /\b(vocal|synth)/.test (t);
}

/** Whether a word of a decorated entry's name or maker starts with `letter`. */
function startsAWord (entry, letter) {
    return (' ' + entry.nameNorm + ' ' + (entry.makerNorm ?? normalise (entry.manufacturer))).includes (' ' + letter);
}

/** Quick-search ranking used by pickers (a one-letter word there also finds
 *  the names and makers with a word starting with it, as the user types): the best `limit` decorated entries
 *  for a query, by how early and how wholly the words match the name. */
export function rankQuick (entries, query, limit) {
    const text = normalise (query);
    if (!text) return entries.slice (0, limit);
    const words = text.split (' ');
    const scored = [];
    for (const e of entries) {
        if (!words.every ((w) => wordMatches (e, w) || (w.length === 1 && startsAWord (e, w)))) continue;
        let score = 0;
        if (e.nameNorm === text) score += 1000;
        else if (e.nameNorm.startsWith (text)) score += 500;
        for (const w of words) {
            const i = e.nameNorm.indexOf (w);
            if (i === 0 || (i > 0 && e.nameNorm[i - 1] === ' ')) score += 100;
            else if (i > 0) score += 40;
            else if (normalise (e.manufacturer).includes (w)) score += 20;
        }
        scored.push ([score, e]);
    }
    scored.sort ((a, b) => (b[0] - a[0]) || a[1].nameNorm.localeCompare (b[1].nameNorm));
    return scored.slice (0, limit).map (([, e]) => e);
}
