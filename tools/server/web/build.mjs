// Builds the browser page into one HTML file (xterm.js, its WebGL renderer,
// the page's script and styles inline, so a page load is one request and
// nothing comes from another host) and writes it, with its gzip form, as a
// C++ source the server is built with.
//
//   node build.mjs OUT_DIR PAGE_FILES_CPP
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';

const here = dirname(fileURLToPath(import.meta.url));
const [outDir, cppPath] = process.argv.slice(2);
if (!outDir || !cppPath) {
  console.error('usage: node build.mjs OUT_DIR PAGE_FILES_CPP');
  process.exit(2);
}
const read = (path) => readFileSync(join(here, path), 'utf8');
const modules = 'node_modules/@xterm';

// Inline, a script must not end its element early.
const inlineScript = (text) => text.replace(/<\/(script)/gi, '<\\/$1');
const scripts = {
  XTERM_JS: inlineScript(read(`${modules}/xterm/lib/xterm.js`)),
  WEBGL_JS: inlineScript(read(`${modules}/addon-webgl/lib/addon-webgl.js`)),
  PAGE_JS: inlineScript(read('page.js')),
};
const styles = {
  XTERM_CSS: read(`${modules}/xterm/css/xterm.css`),
  PAGE_CSS: read('page.css'),
};
const hash = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
// Only these scripts run; xterm.js sets styles of its own, so styles are
// not held to hashes. The line is the page's own address.
const policy = [
  "default-src 'none'",
  `script-src ${Object.values(scripts).map(hash).join(' ')}`,
  "style-src 'unsafe-inline'",
  "connect-src 'self'",
  'img-src data:',
  "base-uri 'none'",
  "form-action 'none'",
].join('; ');

const licence = read(`${modules}/xterm/LICENSE`).replace(/--/g, '- -');
let html = read('page.html').replace('@POLICY@', policy);
for (const [name, text] of Object.entries({ ...scripts, ...styles })) {
  html = html.replace(`@${name}@`, () => text);
}
html = html.replace('<head>', () => `<head>\n<!-- xterm.js and its WebGL addon:\n${licence}-->`);

mkdirSync(outDir, { recursive: true });
const page = Buffer.from(html, 'utf8');
const gzipped = gzipSync(page, { level: 9 });
writeFileSync(join(outDir, 'index.html'), page);
writeFileSync(join(outDir, 'index.html.gz'), gzipped);

// Bytes as a string literal: three-digit octal escapes for all but the
// plainest characters.
function literal(bytes) {
  const lines = [];
  let line = '';
  for (const b of bytes) {
    const plain = b >= 0x20 && b < 0x7f && b !== 0x22 && b !== 0x5c && b !== 0x3f;
    line += plain ? String.fromCharCode(b) : '\\' + b.toString(8).padStart(3, '0');
    if (line.length >= 96) {
      lines.push(`"${line}"`);
      line = '';
    }
  }
  lines.push(`"${line}"`);
  return lines.join('\n    ');
}

const cpp = `// Made by tools/server/web/build.mjs from the page's sources: not to be edited.
#include "server/page_files.h"

// One literal per file, longer than the least a compiler must take; GCC and
// clang take any length.
#pragma GCC diagnostic ignored "-Woverlength-strings"

namespace server {

namespace {

const char Page[] =
    ${literal(page)};
const char PageGzipped[] =
    ${literal(gzipped)};

const PageFile Files[] = {
    {"/", "text/html; charset=utf-8", {Page, ${page.length}}, {PageGzipped, ${gzipped.length}}},
};

}  // namespace

const PageFile* FindPageFile(std::string_view path) {
  for (const PageFile& file : Files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

}  // namespace server
`;
mkdirSync(dirname(cppPath), { recursive: true });
writeFileSync(cppPath, cpp);
console.log(`page: ${page.length} bytes, ${gzipped.length} gzipped`);
