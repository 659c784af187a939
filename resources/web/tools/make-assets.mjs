// Draws the archive's own pictures (DAW badges, maker logo, product editor
// pictures and the control kit layers) as PNG files under public/.
// Run with `node tools/make-assets.mjs`; the results are committed.

import { deflateSync } from 'node:zlib';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join (dirname (fileURLToPath (import.meta.url)), '..', 'public');

const crcTable = Array.from ({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
});
function crc (buf) {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
}
function chunk (type, data) {
    const len = Buffer.alloc (4); len.writeUInt32BE (data.length);
    const td = Buffer.concat ([Buffer.from (type), data]);
    const c = Buffer.alloc (4); c.writeUInt32BE (crc (td));
    return Buffer.concat ([len, td, c]);
}
function png (img) {
    const { w, h, px } = img;
    const raw = Buffer.alloc ((w * 4 + 1) * h);
    for (let y = 0; y < h; ++y) {
        raw[y * (w * 4 + 1)] = 0;
        for (let x = 0; x < w * 4; ++x) raw[y * (w * 4 + 1) + 1 + x] = Math.round (Math.max (0, Math.min (255, px[y * w * 4 + x])));
    }
    const ihdr = Buffer.alloc (13);
    ihdr.writeUInt32BE (w, 0); ihdr.writeUInt32BE (h, 4); ihdr[8] = 8; ihdr[9] = 6;
    return Buffer.concat ([Buffer.from ([137, 80, 78, 71, 13, 10, 26, 10]), chunk ('IHDR', ihdr), chunk ('IDAT', deflateSync (raw, { level: 9 })), chunk ('IEND', Buffer.alloc (0))]);
}

const image = (w, h) => ({ w, h, px: new Float32Array (w * h * 4) });
const hex = (s, a = 1) => [parseInt (s.slice (1, 3), 16), parseInt (s.slice (3, 5), 16), parseInt (s.slice (5, 7), 16), a];

// Paints every pixel whose signed distance (from fn) is below 0, with a one-pixel soft edge.
function paint (img, fn, colour) {
    const { w, h, px } = img;
    for (let y = 0; y < h; ++y) for (let x = 0; x < w; ++x) {
        const d = fn (x + 0.5, y + 0.5);
        const cover = Math.max (0, Math.min (1, 0.5 - d));
        if (cover <= 0) continue;
        const [r, g, b, a0] = typeof colour === 'function' ? colour (x, y) : colour;
        const a = a0 * cover, i = (y * w + x) * 4;
        const da = px[i + 3] / 255, oa = a + da * (1 - a);
        if (oa <= 0) continue;
        px[i] = (r * a + px[i] * da * (1 - a)) / oa;
        px[i + 1] = (g * a + px[i + 1] * da * (1 - a)) / oa;
        px[i + 2] = (b * a + px[i + 2] * da * (1 - a)) / oa;
        px[i + 3] = oa * 255;
    }
}
const circle = (cx, cy, r) => (x, y) => Math.hypot (x - cx, y - cy) - r;
const ring = (cx, cy, r, t) => (x, y) => Math.abs (Math.hypot (x - cx, y - cy) - r) - t / 2;
const rrect = (x0, y0, x1, y1, r) => (x, y) => {
    const qx = Math.abs (x - (x0 + x1) / 2) - (x1 - x0) / 2 + r, qy = Math.abs (y - (y0 + y1) / 2) - (y1 - y0) / 2 + r;
    return Math.hypot (Math.max (qx, 0), Math.max (qy, 0)) + Math.min (Math.max (qx, qy), 0) - r;
};
const segment = (ax, ay, bx, by, t) => (x, y) => {
    const vx = bx - ax, vy = by - ay, wx = x - ax, wy = y - ay;
    const k = Math.max (0, Math.min (1, (wx * vx + wy * vy) / (vx * vx + vy * vy)));
    return Math.hypot (wx - k * vx, wy - k * vy) - t / 2;
};
const vgrad = (top, bottom, h) => (x, y) => { const k = y / h; return top.map ((c, i) => c + (bottom[i] - c) * k); };

function save (path, img) {
    const file = join (root, path);
    mkdirSync (dirname (file), { recursive: true });
    writeFileSync (file, png (img));
}

// DAW badges: abstract shapes in each DAW's own colour family.
function dawBadge (colour, draw) {
    const img = image (128, 128);
    paint (img, rrect (4, 4, 124, 124, 28), vgrad (hex ('#2a2c31'), hex ('#17181b'), 128));
    draw (img, hex (colour));
    return img;
}
save ('daws/fl-studio.png', dawBadge ('#f29a3a', (img, c) => {
    for (let i = 0; i < 5; ++i) {
        const a = -Math.PI / 2 + i * 2 * Math.PI / 5;
        paint (img, circle (64 + 26 * Math.cos (a), 64 + 26 * Math.sin (a), 17), c);
    }
    paint (img, circle (64, 64, 12), hex ('#1b1c20'));
}));
save ('daws/ableton-live.png', dawBadge ('#e9e9ec', (img, c) => {
    for (let i = 0; i < 4; ++i) paint (img, rrect (30 + i * 18, 34, 40 + i * 18, 94, 3), c);
}));
save ('daws/logic-pro.png', dawBadge ('#8fb7ff', (img, c) => {
    paint (img, ring (64, 64, 34, 10), c);
    paint (img, circle (64, 64, 10), c);
}));

// The maker's own logo: a quill-like stroke in a rounded square.
function ownLogo (size) {
    const img = image (size, size), k = size / 128;
    paint (img, rrect (4 * k, 4 * k, 124 * k, 124 * k, 30 * k), vgrad (hex ('#e8a04f'), hex ('#d5673d'), size));
    paint (img, segment (38 * k, 94 * k, 90 * k, 34 * k, 12 * k), hex ('#1b1206'));
    paint (img, circle (38 * k, 94 * k, 9 * k), hex ('#1b1206'));
    return img;
}
save ('makers/quillmere.png', ownLogo (128));

// Editor pictures of the maker's own products.
function knob (img, cx, cy, r, value, accent) {
    paint (img, circle (cx, cy + 3, r + 2), [0, 0, 0, 0.45]);
    paint (img, circle (cx, cy, r), vgrad (hex ('#4a4d55'), hex ('#1d1e22'), img.h));
    paint (img, ring (cx, cy, r + 8, 3), [60, 62, 68, 1]);
    const a0 = Math.PI * 0.75, a = a0 + value * Math.PI * 1.5;
    for (let t = a0; t < a; t += 0.02) paint (img, circle (cx + (r + 8) * Math.cos (t), cy + (r + 8) * Math.sin (t), 1.8), accent);
    paint (img, segment (cx, cy, cx + (r - 5) * Math.cos (a), cy + (r - 5) * Math.sin (a), 4), hex ('#f2f2f4'));
}
function editor (path, accent, layout) {
    const w = 640, h = 400, img = image (w, h), ac = hex (accent);
    paint (img, rrect (0, 0, w, h, 18), vgrad (hex ('#26282d'), hex ('#121316'), h));
    paint (img, rrect (0, 0, w, 46, 0), [255, 255, 255, 0.04]);
    paint (img, rrect (20, 16, 150, 30, 7), ac);
    paint (img, circle (w - 30, 23, 7), ac);
    layout (img, ac);
    save (path, img);
}
editor ('own/kxq-rack.png', '#e8a04f', (img, ac) => {
    for (let i = 0; i < 4; ++i) {
        paint (img, rrect (28, 70 + i * 78, 612, 136 + i * 78, 10), hex ('#1a1b1f'));
        paint (img, rrect (40, 92 + i * 78, 150, 114 + i * 78, 5), i === 0 ? ac : hex ('#3a3c42'));
        for (let k = 0; k < 4; ++k) knob (img, 230 + k * 100, 103 + i * 78, 18, (k + i) % 4 / 4 + 0.15, ac);
    }
});
editor ('own/glue.png', '#ed9b65', (img, ac) => {
    for (let k = 0; k < 4; ++k) knob (img, 110 + k * 140, 170, 42, [0.3, 0.6, 0.45, 0.8][k], ac);
    paint (img, rrect (60, 280, 580, 300, 6), hex ('#0d0e10'));
    paint (img, rrect (60, 280, 380, 300, 6), ac);
});
editor ('own/air-eq.png', '#69bd86', (img, ac) => {
    paint (img, rrect (30, 66, 610, 260, 10), hex ('#0e0f12'));
    for (let x = 40; x < 600; x += 2) {
        const y = 170 - 50 * Math.exp (-((x - 200) ** 2) / 3000) + 40 * Math.exp (-((x - 470) ** 2) / 5000);
        paint (img, circle (x, y, 2.2), ac);
    }
    for (let k = 0; k < 5; ++k) knob (img, 90 + k * 115, 330, 26, 0.2 + k * 0.15, ac);
});
editor ('own/hall.png', '#71a9e2', (img, ac) => {
    for (let r = 30; r < 150; r += 24) paint (img, ring (320, 190, r, 3), [...ac.slice (0, 3), 1 - r / 170]);
    for (let k = 0; k < 3; ++k) knob (img, 140 + k * 180, 345, 24, 0.3 + k * 0.2, ac);
});
editor ('own/echo.png', '#b79bea', (img, ac) => {
    for (let k = 0; k < 6; ++k) paint (img, rrect (60 + k * 90, 200 - 100 * Math.pow (0.7, k), 110 + k * 90, 250, 6), [...ac.slice (0, 3), 1 - k * 0.13]);
    for (let k = 0; k < 4; ++k) knob (img, 120 + k * 135, 330, 24, 0.25 + k * 0.18, ac);
});
editor ('own/tune.png', '#d68ca9', (img, ac) => {
    for (let k = 0; k < 12; ++k) paint (img, rrect (50 + k * 46, 80, 86 + k * 46, 250, 5), [1, 3, 6, 8, 10].includes (k) ? hex ('#0c0c0e') : hex ('#d9d9de'));
    paint (img, rrect (50, 150, 600, 156, 3), ac);
    knob (img, 320, 330, 30, 0.5, ac);
});

// Control kit layers and their layout.
const kit = {};
function layer (name, size, draw) {
    const img = image (size, size);
    draw (img, size);
    save ('kit/' + name + '.png', img);
    return name + '.png';
}
kit.knob = { canvas: 96, box: [8, 8, 80, 80], shadowMargin: 8, layers: [
    layer ('knob-shadow', 96, (i, s) => paint (i, circle (s / 2, s / 2 + 4, 40), [0, 0, 0, 0.5])),
    layer ('knob-body', 96, (i, s) => paint (i, circle (s / 2, s / 2, 38), vgrad (hex ('#55585f'), hex ('#1b1c20'), s))),
    layer ('knob-grain', 96, (i, s) => { for (let a = 0; a < 60; ++a) paint (i, segment (s / 2, s / 2, s / 2 + 36 * Math.cos (a / 9.55), s / 2 + 36 * Math.sin (a / 9.55), 0.6), [255, 255, 255, 0.05]); }),
    layer ('knob-shine', 96, (i, s) => paint (i, circle (s / 2 - 10, s / 2 - 14, 18), [255, 255, 255, 0.12])),
    layer ('knob-pointer', 96, (i, s) => paint (i, segment (s / 2, s / 2 - 8, s / 2, s / 2 - 32, 5), hex ('#f2f2f4'))),
] };
kit.toggle = { canvas: 64, box: [16, 4, 32, 56], shadowMargin: 6, layers: ['up', 'centre', 'down'].map ((pos, k) =>
    layer ('toggle-' + pos, 64, (i, s) => { paint (i, circle (s / 2, s / 2, 12), hex ('#2a2b30')); paint (i, segment (s / 2, s / 2, s / 2, [10, 32, 54][k], 8), hex ('#c9cace')); }))
    .concat ([layer ('toggle-shadow', 64, (i, s) => paint (i, circle (s / 2, s / 2 + 3, 14), [0, 0, 0, 0.5]))]) };
kit.led = { canvas: 32, box: [6, 6, 20, 20], shadowMargin: 4, layers: [
    ...[['red', '#ff4a3d'], ['green', '#47e07a'], ['amber', '#ffb13b']].flatMap (([n, c]) => [
        layer ('led-' + n + '-on', 32, (i, s) => { paint (i, circle (s / 2, s / 2, 12), hex (c, 0.35)); paint (i, circle (s / 2, s / 2, 8), hex (c)); }),
        layer ('led-' + n + '-off', 32, (i, s) => paint (i, circle (s / 2, s / 2, 8), hex (c, 0.3))),
    ]),
    layer ('led-shadow', 32, (i, s) => paint (i, circle (s / 2, s / 2 + 2, 10), [0, 0, 0, 0.5])),
] };
kit.footswitch = { canvas: 80, box: [10, 10, 60, 60], shadowMargin: 8, layers: [
    layer ('footswitch-up', 80, (i, s) => paint (i, circle (s / 2, s / 2, 26), vgrad (hex ('#d8d9dd'), hex ('#6d6f75'), s))),
    layer ('footswitch-down', 80, (i, s) => paint (i, circle (s / 2, s / 2 + 2, 24), vgrad (hex ('#a9abb0'), hex ('#55575c'), s))),
    layer ('footswitch-polished', 80, (i, s) => paint (i, circle (s / 2 - 8, s / 2 - 8, 9), [255, 255, 255, 0.5])),
    layer ('footswitch-shadow', 80, (i, s) => paint (i, circle (s / 2, s / 2 + 5, 30), [0, 0, 0, 0.5])),
] };
kit.screw = { canvas: 24, box: [2, 2, 20, 20], shadowMargin: 0, layers: [
    layer ('screw', 24, (i, s) => { paint (i, circle (s / 2, s / 2, 9), vgrad (hex ('#b5b7bc'), hex ('#55575c'), s)); paint (i, segment (6, 12, 18, 12, 2), hex ('#2a2b30')); }),
] };
writeFileSync (join (root, 'kit', 'layout.json'), JSON.stringify (kit, null, 2) + '\n');
