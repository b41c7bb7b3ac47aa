// The Windows workflow builds on a bare Debian container: it must install every package the
// Windows build draws on here, or it cannot even configure.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const listFile = 'scripts/packages/windows-build';

const packageList = (text) => text.split('\n').map((l) => l.trim()).filter((l) => l && !l.startsWith('#'));

// The packages the workflow's toolchain step installs: those named on its apt-get line and, when
// it reads the shared list, that list's.
function workflowPackages() {
  const workflow = readFileSync(path.join(root, '.github/workflows/windows.yml'), 'utf8');
  const step = workflow.split(/\n\s*- name: /).find((s) => s.startsWith('Toolchain'));
  assert.ok(step, 'the workflow has a Toolchain step');
  const run = step.replace(/\\\n/g, ' ');
  const names = new Set();
  for (const line of run.split('\n')) {
    const install = line.match(/apt-get install (.*)$/);
    if (install) for (const word of install[1].split(/\s+/)) if (/^[a-z0-9][a-z0-9.+-]+$/.test(word)) names.add(word);
  }
  if (run.includes(listFile)) for (const p of packageList(readFileSync(path.join(root, listFile), 'utf8'))) names.add(p);
  return names;
}

// The Debian packages that own some files, by file.
function owners(files) {
  const out = execFileSync('dpkg-query', ['-S', ...files], { encoding: 'utf8' });
  return new Map(out.trim().split('\n').map((line) => {
    const [pkg, file] = line.split(': ');
    return [file, pkg.split(':')[0]];
  }));
}

test('the Windows workflow installs what the Windows build uses', () => {
  const installed = workflowPackages();
  const shared = packageList(readFileSync(path.join(root, listFile), 'utf8'));
  for (const p of shared) assert.ok(installed.has(p), `the workflow installs ${p}`);

  // The tools and libraries the toolchain file and the build look for, and where Debian keeps
  // them; every one's package must be on the list.
  const used = ['/usr/bin/x86_64-w64-mingw32-gcc-posix', '/usr/bin/x86_64-w64-mingw32-g++-posix',
    '/usr/bin/x86_64-w64-mingw32-windres', '/usr/x86_64-w64-mingw32/lib/libz.a', '/usr/bin/brotli',
    '/usr/bin/cmake', '/usr/bin/ninja', '/usr/include/nlohmann/json.hpp', '/usr/src/googletest/CMakeLists.txt'];
  const found = owners(used);
  for (const file of used) {
    const pkg = found.get(file);
    assert.ok(shared.includes(pkg), `${file} comes from ${pkg}, which ${listFile} does not list`);
  }
});
