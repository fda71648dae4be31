// Compiles the page's Tailwind CSS (the base reset, the component layer and
// every utility used in src/index.html, default theme) and wraps it in
// gpsvm.js: a plain script that the page loads synchronously in its head and
// that appends the style sheet as the last child of the head once the head is
// complete, before the body is shown. Utilities therefore come after the
// page's own style element and win where specificity is equal.
//
//   node build-gpsvm.mjs --out <file>     writes gpsvm.js
//   import { compileGpsvm } from './build-gpsvm.mjs'   returns its text

import { readFile, writeFile, mkdir, rename } from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const webDir = path.dirname(fileURLToPath(import.meta.url));
const tailwindDir = path.join(webDir, 'tailwind');
export const tailwindConfig = path.join(tailwindDir, 'tailwind.config.cjs');
export const tailwindInput = path.join(tailwindDir, 'input.css');

const require = createRequire(import.meta.url);
const tailwindcss = require('tailwindcss');
// The PostCSS that Tailwind itself is built against.
const postcss = createRequire(require.resolve('tailwindcss'))('postcss');

export async function compileCss() {
  const input = await readFile(tailwindInput, 'utf8');
  const result = await postcss([tailwindcss(tailwindConfig)]).process(input, {
    from: tailwindInput,
    to: undefined,
  });
  for (const warning of result.warnings()) {
    process.stderr.write(`tailwindcss: ${warning.toString()}\n`);
  }
  return result.css;
}

export function wrapCss(css) {
  // JSON.stringify leaves U+2028/U+2029 raw, which older script parsers
  // reject inside string literals; escape them as well as "</".
  const literal = JSON.stringify(css)
    .replace(/\u2028/g, '\\u2028')
    .replace(/\u2029/g, '\\u2029')
    .replace(/<\//g, '<\\/');
  return `/*! gpsvm.js: the receiver console page's utility styles, compiled from Tailwind CSS 3.4.17 (MIT License, https://tailwindcss.com) */
(function () {
  'use strict';
  var css = ${literal};
  var style = document.createElement('style');
  style.setAttribute('data-source', 'gpsvm');
  style.textContent = css;
  var placed = false;
  function place() {
    if (placed) return;
    placed = true;
    (document.head || document.documentElement).appendChild(style);
  }
  if (document.body) {
    place();
    return;
  }
  // The head is complete when the body element is inserted; observers run
  // before the browser renders anything of the body.
  var observer = new MutationObserver(function () {
    if (document.body) {
      observer.disconnect();
      place();
    }
  });
  observer.observe(document.documentElement, { childList: true });
  document.addEventListener('DOMContentLoaded', function () {
    observer.disconnect();
    place();
  });
})();
`;
}

export async function compileGpsvm() {
  return wrapCss(await compileCss());
}

async function main(argv) {
  const at = argv.indexOf('--out');
  if (at === -1 || !argv[at + 1]) {
    process.stderr.write('usage: node build-gpsvm.mjs --out <file>\n');
    process.exit(2);
  }
  const out = path.resolve(argv[at + 1]);
  const text = await compileGpsvm();
  await mkdir(path.dirname(out), { recursive: true });
  const temp = `${out}.tmp-${process.pid}`;
  await writeFile(temp, text);
  await rename(temp, out);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main(process.argv.slice(2)).catch((error) => {
    process.stderr.write(`build-gpsvm: ${error.stack || error}\n`);
    process.exit(1);
  });
}
