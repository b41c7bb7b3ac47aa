// WCAG contrast of every text and control colour pair of the page, in both palettes, computed
// from the custom properties of src/styles.css. `node tests/page/contrast.mjs --write` writes the
// table to docs/contrast.md; the page tests check that the table is current and that every pair
// reaches its threshold.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const STYLES = path.resolve(here, '../../src/styles.css');
export const TABLE = path.resolve(here, '../../docs/contrast.md');

// The palettes as they were before they were brought to AA. accent-text and field-border did not
// exist: the links and the badge were --accent, the fields' edges --border, the drop text --text.
export const BEFORE = {
  light: {
    '--accent': '#6d4cff', '--accent-2': '#4d2ddb', '--accent-soft': 'rgba(109, 76, 255, 0.12)', '--bg': '#f6f7fb',
    '--card': '#ffffff', '--card-2': '#f4f5fa', '--text': '#171922', '--muted': '#767b8e', '--border': '#e7e9f1',
    '--ok': '#16a34a', '--err': '#e11d48', '--accent-text': '#6d4cff', '--field-border': '#e7e9f1',
  },
  dark: {
    '--accent': '#8268ff', '--accent-2': '#6244ee', '--accent-soft': 'rgba(130, 104, 255, 0.16)', '--bg': '#101118',
    '--card': '#1a1c25', '--card-2': '#232633', '--text': '#edeff7', '--muted': '#9298ad', '--border': '#2a2d3b',
    '--ok': '#22c55e', '--err': '#fb6f84', '--accent-text': '#8268ff', '--field-border': '#2a2d3b',
  },
};

const BACKDROP = 'rgba(8, 9, 14, 0.55)'; // the About dialog's and the drop overlay's, in both palettes

/** The two palettes declared in a style sheet: light from `:root`, dark over it. */
export function readPalettes(css = fs.readFileSync(STYLES, 'utf8')) {
  const block = (selector) => {
    const at = css.indexOf(`${selector} {`);
    if (at < 0) throw new Error(`no ${selector} block`);
    const body = css.slice(at, css.indexOf('}', at));
    return Object.fromEntries(Array.from(body.matchAll(/(--[\w-]+):\s*([^;]+);/g), (m) => [m[1], m[2].trim()]));
  };
  const light = block(':root');
  return { light, dark: { ...light, ...block(':root[data-theme="dark"]') } };
}

function parse(colour) {
  const hex = /^#([0-9a-f]{6})$/i.exec(colour);
  if (hex) return [0, 2, 4].map((i) => parseInt(hex[1].slice(i, i + 2), 16)).concat(1);
  const rgba = /^rgba?\(([^)]+)\)$/.exec(colour);
  if (rgba) {
    const [r, g, b, a = 1] = rgba[1].split(',').map(Number);
    return [r, g, b, a];
  }
  throw new Error(`not a colour: ${colour}`);
}

// A colour given as a list is laid over the next, the last being opaque: [top, …, bottom].
function resolve(colour, palette) {
  const layers = (Array.isArray(colour) ? colour : [colour]).map((c) => parse(c.startsWith('--') ? palette[c] : c));
  let [r, g, b] = layers[layers.length - 1];
  for (let i = layers.length - 2; i >= 0; i--) {
    const [tr, tg, tb, a] = layers[i];
    [r, g, b] = [tr * a + r * (1 - a), tg * a + g * (1 - a), tb * a + b * (1 - a)];
  }
  return [r, g, b];
}

function luminance(rgb) {
  const [r, g, b] = rgb.map((v) => {
    const c = v / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// need: 4.5 for text (none of the page's texts is large), 3 for the edges and marks of controls.
// fg and bg name custom properties or fixed colours; { before, after } where the rule changed.
export const PAIRS = [
  { what: 'text on the page', where: 'text outside the cards', fg: '--text', bg: '--bg', need: 4.5 },
  { what: 'text at 85% on the page', where: 'empty-state title', fg: '--text', bg: '--bg', need: 4.5, faded: 0.85 },
  { what: 'text on a card', where: 'titles, dialog, check boxes', fg: '--text', bg: '--card', need: 4.5 },
  { what: 'text on the grey fill', where: 'buttons, fields, language select', fg: '--text', bg: '--card-2', need: 4.5 },
  { what: 'muted on the page', where: 'empty-state hint', fg: '--muted', bg: '--bg', need: 4.5 },
  { what: 'muted on a card', where: 'tagline, captions, card status and figures, trim hint, placeholder, ×', fg: '--muted', bg: '--card', need: 4.5 },
  { what: 'muted on the grey fill', where: 'Video/Audio not chosen, field placeholders, clear ×', fg: '--muted', bg: '--card-2', need: 4.5 },
  { what: 'accent text on a card', where: 'developer link', fg: '--accent-text', bg: '--card', need: 4.5 },
  { what: 'accent text on its tint', where: 'badge in the About dialog', fg: '--accent-text', bg: ['--accent-soft', '--card'], need: 4.5 },
  { what: 'ok on the grey fill', where: 'Open', fg: '--ok', bg: '--card-2', need: 4.5 },
  { what: 'error on a card', where: 'failed engines and install lines', fg: '--err', bg: '--card', need: 4.5 },
  { what: 'white on the accent', where: 'Fetch, Download, Install (gradient start)', fg: '#ffffff', bg: '--accent', need: 4.5 },
  { what: 'white on the second accent', where: 'the same (gradient end)', fg: '#ffffff', bg: '--accent-2', need: 4.5 },
  { what: 'page on text (inverted)', where: 'toast', fg: '--bg', bg: '--text', need: 4.5 },
  { what: 'drop text on the overlay', where: 'drop box over a white card (its lightest backdrop)', fg: { before: '--text', after: '#ffffff' }, bg: ['--accent-soft', BACKDROP, '--card'], need: 4.5 },
  { what: 'drop text on the overlay', where: 'drop box over the page', fg: { before: '--text', after: '#ffffff' }, bg: ['--accent-soft', BACKDROP, '--bg'], need: 4.5 },
  { what: 'field edge on a card', where: 'selects, folder and trim fields, language select', fg: '--field-border', bg: '--card', need: 3 },
  { what: 'field edge on the page', where: 'URL field frame', fg: '--field-border', bg: '--bg', need: 3 },
  { what: 'focused field edge on a card', where: 'fields, URL frame, language select', fg: '--accent', bg: '--card', need: 3 },
  { what: 'focus ring on the page', where: 'Fetch, picker, Download', fg: '--accent-text', bg: '--bg', need: 3 },
  { what: 'focus ring on a card', where: 'buttons, links, boxes in cards and dialog', fg: '--accent-text', bg: '--card', need: 3 },
  { what: 'focus ring on the grey fill', where: 'Video/Audio', fg: '--accent-text', bg: '--card-2', need: 3 },
  { what: 'bar on its track', where: 'running download', fg: '--accent', bg: '--card-2', need: 3 },
  { what: 'completed bar on its track', where: 'completed download', fg: '--ok', bg: '--card-2', need: 3 },
  { what: 'muted icon on the grey fill', where: 'target picker', fg: '--muted', bg: '--card-2', need: 3 },
];

function ratio(pair, palette, version) {
  const fgSpec = pair.fg.before ? pair.fg[version] : pair.fg;
  const bg = resolve(pair.bg, palette);
  // a faded text is its colour laid over what lies behind it
  const fg = pair.faded ? resolve([`rgba(${resolve(fgSpec, palette).join(',')},${pair.faded})`, pair.bg], palette) : resolve(fgSpec, palette);
  return contrast(fg, bg);
}

/** Every pair's ratio: { light: {before, after}, dark: {before, after} } per pair. */
export function ratios(after = readPalettes()) {
  return PAIRS.map((pair) => ({
    pair,
    light: { before: ratio(pair, BEFORE.light, 'before'), after: ratio(pair, after.light, 'after') },
    dark: { before: ratio(pair, BEFORE.dark, 'before'), after: ratio(pair, after.dark, 'after') },
  }));
}

// shown cut (not rounded) to two places, so that a pair shown as reaching its threshold does
const cut = (r) => (Math.floor(r * 100) / 100).toFixed(2);
const cell = (r, need) => (r >= need ? cut(r) : `**${cut(r)}** ✗`);

export function table(after = readPalettes()) {
  const rows = ratios(after).map(({ pair, light, dark }) =>
    `| ${pair.what} | ${pair.where} | ${pair.need}:1 | ${cell(light.before, pair.need)} | ${cell(light.after, pair.need)} | ${cell(dark.before, pair.need)} | ${cell(dark.after, pair.need)} |`,
  );
  const changed = [];
  for (const theme of ['light', 'dark']) {
    for (const [name, was] of Object.entries(BEFORE[theme])) {
      const now = after[theme][name];
      if (now !== was) changed.push(`| ${theme} | \`${name}\` | ${was} | ${now} |`);
    }
  }
  return `# Colour contrast

Every text and control colour pair of the page, in both palettes, before and after the palettes
were brought to WCAG 2.2 AA: 4.5:1 for text (no text of the page is large), 3:1 for the edges of
fields, focus rings, bars and icons that carry meaning. Ratios are computed from the custom
properties of \`src/styles.css\` (translucent colours laid over what lies behind them) and shown
cut, not rounded, to two places; ✗ marks a pair below its threshold. Regenerate with
\`node tests/page/contrast.mjs --write\`; the page tests fail when this file is out of date.

| Pair | Where | Needs | Light before | Light after | Dark before | Dark after |
|---|---|---|---|---|---|---|
${rows.join('\n')}

## Changed values

Each was mixed with black (to darken) or white (to lighten) by the smallest share that reaches its
threshold. \`--accent-text\` (links, the badge, focus rings) and \`--field-border\` (edges of the fields)
are new: before, those used \`--accent\` and \`--border\`, whose other uses keep their colours. The
drop box's text is white in both palettes, since it lies on the dark backdrop.

| Palette | Property | Before | After |
|---|---|---|---|
${changed.join('\n')}
`;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const text = table();
  if (process.argv.includes('--write')) fs.writeFileSync(TABLE, text);
  else process.stdout.write(text);
}
