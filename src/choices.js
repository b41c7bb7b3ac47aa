// Quality, format and mode.

import { AUDIO_FORMATS, TIERS, VIDEO_FORMATS } from './tables.js';
import { el } from './elements.js';
import { t } from './text.js';

export let mode = 'video';

function addOption(select, value, label) {
  const opt = document.createElement('option');
  opt.value = value;
  opt.textContent = label;
  select.append(opt);
}

function hasOption(select, value) {
  return Array.from(select.options).some((o) => o.value === value);
}

export function buildQuality(heights) {
  const prev = el.quality.value;
  el.quality.replaceChildren();
  addOption(el.quality, 'best', t('best'));
  const cap = Array.isArray(heights) && heights.length > 0 ? heights[0] : 4320;
  for (const [height, label] of TIERS) {
    if (height <= cap) addOption(el.quality, String(height), label);
  }
  el.quality.value = hasOption(el.quality, prev) ? prev : 'best';
}

export function buildFormat() {
  const prev = el.format.value;
  el.format.replaceChildren();
  for (const f of mode === 'audio' ? AUDIO_FORMATS : VIDEO_FORMATS) addOption(el.format, f, f.toUpperCase());
  if (hasOption(el.format, prev)) el.format.value = prev;
}

export function switchMode(button) {
  for (const b of el.modeSeg.querySelectorAll('.seg-item')) b.classList.remove('active');
  button.classList.add('active');
  for (const b of el.modeSeg.querySelectorAll('.seg-item')) b.setAttribute('aria-pressed', String(b === button));
  mode = button.dataset.mode;
  el.qualityField.classList.toggle('hidden', mode === 'audio');
  el.compatibleField.classList.toggle('hidden', mode === 'audio');
  buildFormat();
}
