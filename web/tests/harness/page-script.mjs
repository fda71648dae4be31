// The page's scripts, read from src/: the files index.html loads before its
// inline script (other than the generated gpsvm.js) and the inline script,
// split into their parts at their headings ("// ---- Decoding: NMEA
// sentences into values ----"), so that a part can be run in node without a
// page or a DOM.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { pageDir } from './page.mjs';

const GENERATED = new Set(['gpsvm.js']);

function indexHtml() {
  return readFileSync(path.join(pageDir, 'index.html'), 'utf8').replace(/\r\n/g, '\n');
}

// The page's own script files, in the order index.html loads them.
export function pageScriptFiles() {
  return [...indexHtml().matchAll(/<script src="([^"]+)"><\/script>/g)]
    .map((m) => m[1]).filter((name) => !GENERATED.has(name));
}

export function pageScript() {
  const scripts = [...indexHtml().matchAll(/<script>([\s\S]*?)<\/script>/g)];
  if (scripts.length !== 1) throw new Error(`expected one inline script, found ${scripts.length}`);
  return scripts[0][1];
}

// Every script of the page, files first: [{ name, code }].
export function pageScripts() {
  return [
    ...pageScriptFiles().map((name) => ({ name, code: readFileSync(path.join(pageDir, name), 'utf8') })),
    { name: 'index.html', code: pageScript() },
  ];
}

// [{ heading, code, file }] in the order the page runs them.
export function scriptParts() {
  const parts = [];
  for (const { name, code } of pageScripts()) {
    // What comes before a script's first heading is a part of its own,
    // named after the file, so that no line of any script goes unread.
    parts.push({ heading: name, code: '', file: name });
    for (const line of code.replace(/\r\n/g, '\n').split('\n')) {
      const heading = /^\s*\/\/ ---- (.+) ----$/.exec(line);
      if (heading) parts.push({ heading: heading[1], code: '', file: name });
      else parts[parts.length - 1].code += `${line}\n`;
    }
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
  return vm.runInContext(`${code}\n;({ ${names.join(', ')} })`, context, { filename: file });
}
