// Makes the page's own copy of the Inter font: the four weights the page
// uses, cut down to Latin text and packed as WOFF2, plus the font's licence.
// Made from Debian's fonts-inter with hb-subset (libharfbuzz-bin) and
// woff2_compress (woff2), so the page needs no font from the network.
//
//   node build-fonts.mjs --out <folder>     writes <folder>/fonts/...
//   node build-fonts.mjs --list             names those files, one a line
//   import { buildFonts, FONT_FILES } from './build-fonts.mjs'
//
// The page names these files in its @font-face rules (src/index.html).

import { execFile } from 'node:child_process';
import { copyFile, mkdir, rename, rm } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';

const run = promisify(execFile);

const INTER_DIR = '/usr/share/fonts/opentype/inter';
const INTER_LICENSE = '/usr/share/doc/fonts-inter/copyright';

export const FONT_WEIGHTS = {
  400: 'Inter-Regular.otf',
  500: 'Inter-Medium.otf',
  600: 'Inter-SemiBold.otf',
  700: 'Inter-Bold.otf',
};

// Basic Latin, Latin-1, the common punctuation block and a few signs
// (euro, trade mark, arrows, minus), as web font services cut "latin".
const LATIN = [
  'U+0000-00FF', 'U+0131', 'U+0152-0153', 'U+02BB-02BC', 'U+02C6', 'U+02DA', 'U+02DC',
  'U+0304', 'U+0308', 'U+0329', 'U+2000-206F', 'U+2074', 'U+20AC', 'U+2122', 'U+2191',
  'U+2193', 'U+2212', 'U+2215', 'U+FEFF', 'U+FFFD',
].join(',');

export const fontName = (weight) => `fonts/inter-latin-${weight}.woff2`;
export const LICENSE_NAME = 'fonts/inter-license.txt';
// Every file written, relative to the output folder.
export const FONT_FILES = [...Object.keys(FONT_WEIGHTS).map(fontName), LICENSE_NAME];

async function tool(name, args) {
  try {
    return await run(name, args);
  } catch (error) {
    if (error.code === 'ENOENT') {
      throw new Error(`${name} is missing: install the Debian packages of scripts/install-deps.sh`);
    }
    throw new Error(`${name} failed: ${error.stderr || error.message}`);
  }
}

export async function buildFonts(outDir) {
  const fontsDir = path.join(outDir, 'fonts');
  await mkdir(fontsDir, { recursive: true });
  for (const [weight, file] of Object.entries(FONT_WEIGHTS)) {
    const target = path.join(outDir, fontName(weight));
    const subset = target.replace(/\.woff2$/, '.otf');
    await tool('hb-subset', [`--unicodes=${LATIN}`, `--output-file=${subset}`, path.join(INTER_DIR, file)]);
    // woff2_compress writes NAME.woff2 beside NAME.otf; rename keeps a
    // half-written file from ever standing under the final name.
    const staged = subset.replace(/\.otf$/, '.tmp.otf');
    await rename(subset, staged);
    await tool('woff2_compress', [staged]);
    await rm(staged);
    await rename(staged.replace(/\.otf$/, '.woff2'), target);
  }
  await copyFile(INTER_LICENSE, path.join(outDir, LICENSE_NAME));
  return FONT_FILES.map((name) => path.join(outDir, name));
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  if (process.argv.includes('--list')) {
    process.stdout.write(`${FONT_FILES.join('\n')}\n`);
    process.exit(0);
  }
  const at = process.argv.indexOf('--out');
  if (at === -1 || !process.argv[at + 1]) {
    process.stderr.write('usage: node build-fonts.mjs --out <folder> | --list\n');
    process.exit(2);
  }
  buildFonts(path.resolve(process.argv[at + 1])).catch((error) => {
    process.stderr.write(`build-fonts: ${error.message}\n`);
    process.exit(1);
  });
}
