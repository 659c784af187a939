// Kinds, categories and subgroups of catalog entries, with the rules that
// place an entry in them from its name, catalog category and role.

export const EFFECT_CATEGORIES = [
    ['Dynamics', ['Compressor', 'Limiter', 'Multiband', 'De-esser', 'Gate', 'Rider', 'Transient', 'Expander']],
    ['EQ', ['Parametric', 'Graphic', 'Dynamic', 'Vintage']],
    ['Delay', ['Tape Echo', 'Digital', 'Doubler', 'Multi-Tap', 'Granular']],
    ['Reverb', ['Room', 'Hall', 'Plate', 'Spring', 'Convolution']],
    ['Pitch', ['Correction', 'Shifter', 'Harmony', 'Vocoder']],
    ['Modulation', ['Chorus', 'Flanger', 'Phaser', 'Tremolo', 'Rotary']],
    ['Distortion', ['Saturation', 'Overdrive', 'Amp', 'Bitcrusher']],
    ['Filter', ['Multimode', 'Analog', 'Sequenced', 'Comb', 'Formant', 'Resonator']],
    ['Utility', ['Metering', 'Stereo', 'Gain', 'Restoration']],
    ['Unsorted', []],
];

export const INSTRUMENT_CATEGORIES = ['Synth', 'Bass', 'Drums', 'Keys', 'Sampler', 'Orchestral', 'Guitar', 'Vocal', 'Unsorted'];

export const ALL_PLUGINS = 'All plugins';
export const NEW = 'New';

const COLOURS = {
    Synth: '#b79bea', Bass: '#d4ad6e', Drums: '#e38d81', Keys: '#82b4e5', Sampler: '#70b7b0',
    Orchestral: '#cba4d9', Guitar: '#dfa572', Vocal: '#d68ca9', Dynamics: '#ed9b65', EQ: '#69bd86',
    Delay: '#b79bea', Reverb: '#71a9e2', Pitch: '#d68ca9', Modulation: '#d584c9', Distortion: '#eb8e81',
    Filter: '#70b7b0', Utility: '#a4a9b0',
};

/** The colour of a category; "#aaa" for any other. */
export function categoryColour (name) {
    return COLOURS[name] ?? '#aaa';
}

/** Category names of a kind ("effect" or "instrument"), in display order. */
export function categoriesOf (kind) {
    return kind === 'instrument' ? INSTRUMENT_CATEGORIES : EFFECT_CATEGORIES.map (([c]) => c);
}

/** Subgroup names of an effect category (empty for others). */
export function subgroupsOf (category) {
    return EFFECT_CATEGORIES.find (([c]) => c === category)?.[1] ?? [];
}

/** The category an effect subgroup belongs to, or null. */
export function categoryOfSubgroup (subgroup) {
    return EFFECT_CATEGORIES.find (([, subs]) => subs.includes (subgroup))?.[0] ?? null;
}

export function kindOf (entry) {
    return entry?.instrument ? 'instrument' : 'effect';
}

const INSTRUMENT_RULES = [
    [/bass|sub.?boom/, 'Bass'],
    [/drum|percussion|battery|beat|kick/, 'Drums'],
    [/piano|keys|keyboard|clavinet|electric(?:88|200)|grand|organ|rhodes|wurli/, 'Keys'],
    [/sampler|sample|kontakt|cr8|cosmos|splice/, 'Sampler'],
    [/orchestra|strings|violin|cello|brass|woodwind/, 'Orchestral'],
    [/\bguitar\b|\bstrum(?:mer|ming|med|s)?\b/, 'Guitar'],
    [/vocal|voice|ovox|choir/, 'Vocal'],
    [/synth|serum|phase plant|element|codex|flow motion/, 'Synth'],
];

const EFFECT_RULES = [
    [/filter|formant|resonator/, 'Filter'],
    [/delay|echo|doubl|crystalliz/, 'Delay'],
    [/reverb|room|hall|plate|spring|chamber/, 'Reverb'],
    [/equaliz|pro.?q|eq/, 'EQ'],
    [/distort|saturat|saturn|decapitator|radiator|exciter|overdrive|amp|clipper/, 'Distortion'],
];

const ROLE_CATEGORY = { eq: 'EQ', delay: 'Delay', reverb: 'Reverb', tune: 'Pitch', mod: 'Modulation', custom: 'Unsorted', bus: 'Utility' };

function matchText (entry) {
    return (String (entry?.name ?? '') + ' ' + String (entry?.category ?? '')).toLowerCase ();
}

/** The page category of a catalog entry. */
export function categoryOf (entry) {
    const t = matchText (entry);
    if (entry?.instrument) {
        for (const [re, name] of INSTRUMENT_RULES) if (re.test (t)) return name;
        return 'Unsorted';
    }
    for (const [re, name] of EFFECT_RULES) if (re.test (t)) return name;
    const role = String (entry?.role ?? '');
    if (role === 'comp' || role === 'noise' || role === 'deess' || /limit|compress|dynamic|gate/.test (t)) return 'Dynamics';
    return ROLE_CATEGORY[role] ?? 'Unsorted';
}

const SUBGROUP_PATTERNS = {
    'Compressor': /compress|\bcomp\b|cla.?76|cla.?2a|1176|la.?2a|pro.?c/,
    'Limiter': /limit|pro.?l|l[123] /,
    'Multiband': /multiband|multi.band|c[46] |pro.?mb/,
    'De-esser': /de.?ess|sibilan|pro.?ds/,
    'Gate': /gate|noise.gate/,
    'Rider': /rider|leveler/,
    'Transient': /transient|smack|punch/,
    'Expander': /expand/,
    'Parametric': /parametric|pro.?q|q[0-9]|f[0-9]/,
    'Graphic': /graphic/,
    'Dynamic': /dynamic/,
    'Vintage': /vintage|pultec|ssl|api|veq/,
    'Tape Echo': /tape|echo.?boy|j37|h.delay/,
    'Digital': /digital|super.?tap|delay/,
    'Doubler': /doubl|microshift/,
    'Multi-Tap': /multi.tap|super.?tap/,
    'Granular': /granul|crystalliz/,
    'Room': /room|chamber/,
    'Hall': /hall|cathedral/,
    'Plate': /plate/,
    'Spring': /spring/,
    'Convolution': /convol|ir.?1|ir.?l/,
    'Correction': /tune|pitch.correct|melodyne/,
    'Shifter': /shift|pitch/,
    'Harmony': /harmon|octav/,
    'Vocoder': /vocoder|morphoder/,
    'Chorus': /chorus/,
    'Flanger': /flang/,
    'Phaser': /phas/,
    'Tremolo': /trem|panner/,
    'Rotary': /rotary|leslie/,
    'Saturation': /satur|saturn|decapitator|radiator|tape|exciter|drive/,
    'Overdrive': /overdrive|distort/,
    'Amp': /\bamp|guitar/,
    'Bitcrusher': /bit|crusher/,
    'Multimode': /multimode/,
    'Analog': /analog/,
    'Sequenced': /sequenc|step/,
    'Comb': /comb/,
    'Formant': /formant/,
    'Resonator': /reson/,
    'Metering': /meter|analy|scope/,
    'Stereo': /stereo|imager|spatial/,
    'Gain': /gain|trim/,
    'Restoration': /denoise|declick|restor|noise/,
};

/** The subgroup of an entry within its page category; "Other" when none fits. */
export function subgroupOf (entry, category = categoryOf (entry)) {
    const t = matchText (entry);
    for (const sub of subgroupsOf (category))
        if (SUBGROUP_PATTERNS[sub].test (t)) return sub;
    if (category === 'Dynamics') {
        const role = String (entry?.role ?? '');
        if (role === 'comp') return 'Compressor';
        if (role === 'deess') return 'De-esser';
        if (role === 'noise') return 'Gate';
    }
    return 'Other';
}
