// The interface's imports run from the stations down to shared/: shared/ never reaches up into a
// station, and no station reaches into another's folder (what two share lives in shared/).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const UI = resolve(dirname(fileURLToPath(import.meta.url)), '../../ui');
const IMPORT = /(?:\bimport\s*(?:[\w*{}\s,$]+\s*from\s*)?|\bexport\s*[\w*{}\s,$]+\s*from\s*|\bimport\s*\()\s*['"]([^'"]+)['"]/g;

function scripts(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? scripts(join(dir, e.name))
    : e.name.endsWith('.js') ? [join(dir, e.name)] : []));
}

// The folder of ui/ a file belongs to ('' for main.js at the top).
const folderOf = (file) => { const parts = relative(UI, file).split('/'); return parts.length > 1 ? parts[0] : ''; };

// May a file in `from` import one in `to`?
function allowed(from, to) {
  if (from === '') return true; // main.js picks the station
  if (to === 'i18n') return true;
  if (from === 'i18n') return false;
  if (from === 'shared') return to === 'shared';
  return to === from || to === 'shared';
}

export function arrows() {
  const out = [];
  for (const file of scripts(UI)) {
    const text = readFileSync(file, 'utf8');
    for (const [, specifier] of text.matchAll(IMPORT)) {
      if (!specifier.startsWith('.')) continue;
      const target = resolve(dirname(file), specifier);
      out.push({ file: relative(UI, file), specifier, from: folderOf(file), to: folderOf(target) });
    }
  }
  return out;
}

test('imports in ui/ run from the stations down to shared/, never up or across', () => {
  const all = arrows();
  // The scan sees the imports it should (a broken pattern would pass everything).
  assert.ok(all.some((a) => a.file === 'till/till.js' && a.to === 'shared'));
  assert.ok(all.some((a) => a.file === 'main.js' && a.to === 'till'), 'dynamic imports are seen');
  const wrong = all.filter((a) => !allowed(a.from, a.to)).map((a) => `${a.file} → ${a.specifier}`);
  assert.deepEqual(wrong, []);
});

test('no browser boxes: questions and notices are the station\'s own dialogs, in its language', () => {
  const boxes = scripts(UI).flatMap((file) => [...readFileSync(file, 'utf8').matchAll(/\b(?:window|globalThis|self|top)\s*\.\s*(?:confirm|alert|prompt)\b/g)]
    .map((m) => `${relative(UI, file)}: ${m[0]}`));
  assert.deepEqual(boxes, []);
});
