// npm run page:dev — serves src/ with the shell's test double injected before the page's
// scripts, for design work in a desktop browser. See docs/page-dev.md.
//   npm run page:dev [-- --port 5173] [-- --no-simulate]
import path from 'node:path';
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';
import { startServer } from './server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const portArg = args.indexOf('--port');
const port = portArg >= 0 ? Number(args[portArg + 1]) : 0;
const simulate = !args.includes('--no-simulate');

// The double's configuration for design work: a simulated engine answers start_download
// with progress, a phase word and a completion, and the folder picker "picks" a folder.
const configPath = path.join(fs.mkdtempSync(path.join((await import('node:os')).tmpdir(), 'tolvane-dev-')), 'config.js');
fs.writeFileSync(
  configPath,
  `window.__TOLVANE_DOUBLE_CONFIG__ = ${JSON.stringify(
    {
      simulate,
      behaviours: {
        'core.invoke:get_video_info': { delay: 600, value: {
          title: 'Big Buck Bunny — 4K open movie', id: 'aqz-KE-bpKQ', uploader: 'Blender', duration: 634.0,
          thumbnail: '', webpage_url: 'https://www.youtube.com/watch?v=aqz-KE-bpKQ', extractor: 'Youtube',
          heights: [2160, 1440, 1080, 720, 480, 360],
        } },
        'core.invoke:url_at_cursor': { delay: 400, value: 'https://www.youtube.com/watch?v=aqz-KE-bpKQ' },
        'core.invoke:engine_info': { delay: 300, value: { ytdlp_version: '2023.03.04', ffmpeg_ready: true } },
        'core.invoke:update_engine': { delay: 1500, value: 'Latest version: 2023.03.04\nyt-dlp is up to date (2023.03.04)' },
        'dialog.open': { value: '/home/user/Videos' },
      },
    },
    null,
    2,
  )};\n`,
);

const server = await startServer({
  port,
  extra: {
    '/__dev__/config.js': configPath,
    '/__dev__/double.js': path.join(here, 'double.js'),
  },
  inject: ['/__dev__/config.js', '/__dev__/double.js'],
});

console.log(`Tolvane page with the shell's test double: ${server.url}`);
console.log('In the console: __DOUBLE__.emit(name, payload), __DOUBLE__.set(key, behaviour), __DOUBLE__.setSystemTheme("dark"), __DOUBLE__.calls');
console.log('Ctrl+C to stop.');

const stop = async () => {
  await server.close();
  fs.rmSync(path.dirname(configPath), { recursive: true, force: true });
  process.exit(0);
};
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
