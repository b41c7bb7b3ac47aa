// A kept list of COUNT downloads as a long-used Tolvane leaves it: mostly completed, every tenth
// interrupted, with titles and paths of an everyday length (2,000 records are about 1.36 MB).
//   node bench/lib/kept-list.mjs COUNT > downloads.json      (or import keptList)
import { fileURLToPath } from 'node:url';

export function keptRecord(i) {
  const id = `0f5c2a8e-${100000 + i}`;
  return {
    id, added: 1765000000 + i,
    options: { id, url: `https://video.example.org/watch?v=${1000000 + i}`, output_dir: '/home/someone/Videos/Downloads', mode: 'video',
      quality: '1080', format: 'mp4', subtitles: false, embed_thumbnail: false, playlist: false, section_start: null, section_end: null },
    title: `A recorded talk about something long enough to wrap, part ${i}`, thumbnail: '',
    state: i % 10 === 0 ? 'interrupted' : 'completed', phase: null,
    progress: { percent: 100, downloaded: 734003200, total: 734003200, speed: 5242880, eta: 0 },
    file: `/home/someone/Videos/Downloads/A recorded talk, part ${i} [${1000000 + i}].mp4`, error: '',
  };
}

export function keptList(count) {
  return JSON.stringify({ version: 1, downloads: Array.from({ length: count }, (_, i) => keptRecord(i)) });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) process.stdout.write(keptList(Number(process.argv[2] || 2000)));
