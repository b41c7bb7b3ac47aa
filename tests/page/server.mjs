// A small static server for the page in src/, on 127.0.0.1 and a free port.
// With `inject`, index.html is served with the given classic scripts placed at the start
// of <head>, so that they run before any script of the page (the way the host installs
// window.__TOLVANE__ before the page's scripts run).
import http from 'node:http';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const SRC_DIR = path.resolve(here, '../../src');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.json': 'application/json',
};

/**
 * @param {object} [opts]
 * @param {string} [opts.root]   folder to serve (default src/)
 * @param {Record<string,string>} [opts.extra]  extra files: URL path → absolute file path
 * @param {string[]} [opts.inject]  URL paths of scripts to place first in <head> of index.html
 * @param {number} [opts.port]   port (default 0: a free one)
 */
export async function startServer(opts = {}) {
  const root = opts.root ?? SRC_DIR;
  const extra = opts.extra ?? {};
  const inject = opts.inject ?? [];

  const server = http.createServer(async (req, res) => {
    try {
      const url = new URL(req.url, 'http://127.0.0.1');
      let rel = decodeURIComponent(url.pathname);
      let file;
      if (Object.hasOwn(extra, rel)) {
        file = extra[rel];
      } else {
        if (rel.endsWith('/')) rel += 'index.html';
        file = path.resolve(root, '.' + rel);
        if (file !== root && !file.startsWith(root + path.sep)) {
          res.writeHead(403).end();
          return;
        }
      }
      let body = await fs.readFile(file);
      const ext = path.extname(file);
      if (ext === '.html' && inject.length > 0) {
        const tags = inject.map((src) => `<script src="${src}"></script>`).join('');
        body = Buffer.from(body.toString('utf8').replace(/<head>/i, (m) => m + tags));
      }
      res.writeHead(200, {
        'content-type': TYPES[ext] ?? 'application/octet-stream',
        'cache-control': 'no-store',
      });
      res.end(body);
    } catch {
      res.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
    }
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(opts.port ?? 0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    port,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
