// The page's inline script, read from src/index.html and split into its parts
// at their headings ("// ---- Decoding: NMEA sentences into values ----"), so
// that a part can be run in node without a page or a DOM.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { pageDir } from './page.mjs';

export function pageScript() {
  const html = readFileSync(path.join(pageDir, 'index.html'), 'utf8').replace(/\r\n/g, '\n');
  const scripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)];
  if (scripts.length !== 1) throw new Error(`expected one inline script, found ${scripts.length}`);
  return scripts[0][1];
}

// [{ heading, code }] in the order of the script.
export function scriptParts() {
  const parts = [];
  for (const line of pageScript().split('\n')) {
    const heading = /^\s*\/\/ ---- (.+) ----$/.exec(line);
    if (heading) parts.push({ heading: heading[1], code: '' });
    else if (parts.length) parts[parts.length - 1].code += `${line}\n`;
  }
  return parts;
}

export function scriptPart(headingStart) {
  const found = scriptParts().filter((p) => p.heading.startsWith(headingStart));
  if (found.length !== 1) throw new Error(`expected one part headed "${headingStart}...", found ${found.length}`);
  return found[0].code;
}

// Runs the named parts in a fresh context holding only `globals` (no
// document, no window) and returns the values of `names` from it.
export function runParts(headings, names, globals = {}) {
  const code = headings.map(scriptPart).join('\n');
  const context = vm.createContext({ ...globals });
  return vm.runInContext(`${code}\n({ ${names.join(', ')} })`, context);
}

// Runs a whole page file of src/ (a plain script defining globals) in a fresh
// context holding only `globals` and returns the values of `names` from it.
export function runPageFile(file, names, globals = {}) {
  const code = readFileSync(path.join(pageDir, file), 'utf8');
  const context = vm.createContext({ ...globals });
  return vm.runInContext(`${code}\n({ ${names.join(', ')} })`, context, { filename: file });
}
