// Fixed tables: qualities, formats, engine marks, the states a card can end in.

export const TIERS = [
  [4320, '4320p · 8K'],
  [2160, '2160p · 4K'],
  [1440, '1440p · 2K'],
  [1080, '1080p · FHD'],
  [720, '720p · HD'],
  [480, '480p'],
];
export const VIDEO_FORMATS = ['mp4', 'mkv', 'webm'];
export const AUDIO_FORMATS = ['mp3', 'm4a', 'opus', 'flac', 'wav'];
export const STATUS_KEYS = {
  merging: 'merging',
  extracting: 'extracting',
  processing: 'processing',
  already: 'completed',
};
export const CANCEL_MARK = '__cancelled__';
export const PAUSE_MARK = '__paused__';
// The browsers the engine reads cookies from, by its names, and as the user knows them.
export const COOKIE_BROWSERS = ['chrome', 'chromium', 'edge', 'firefox', 'brave', 'opera', 'vivaldi'];
export const COOKIE_LABELS = {
  chrome: 'Chrome',
  chromium: 'Chromium',
  edge: 'Edge',
  firefox: 'Firefox',
  brave: 'Brave',
  opera: 'Opera',
  vivaldi: 'Vivaldi',
};
export const MAX_LIMIT = 8;
export const SEP = '  ·  ';

// Nothing runs for these cards; of them, Clear finished takes the finished ones (an interrupted or
// paused card waits for Resume).
export const ENDED = new Set(['completed', 'failed', 'cancelled', 'interrupted', 'paused']);
export const FINISHED = new Set(['completed', 'failed', 'cancelled']);
