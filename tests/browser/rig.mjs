// What the browser tests and figures share: the built server on loopback
// ports with a scratch home, Debian's Chromium driven headless by
// playwright-core (never a browser of its own), and callers that play the
// scripted game: each right answer is 1.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { chownSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir, userInfo } from 'node:os';
import { delimiter, join } from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const here = new URL('.', import.meta.url).pathname;
const { chromium } = require(join(here, '../../tools/server/web/node_modules/playwright-core'));

export const Skipped = 77;
const root = userInfo().uid === 0;

export function findChromium() {
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const path = join(dir, name);
      if (spawnSync('test', ['-x', path]).status === 0) return path;
    }
  }
  return null;
}

// Twenty-one questions whose right answer is 1.
function questions() {
  let source = '';
  for (let i = 1; i <= 21; ++i) {
    source += `Q: Browser question ${i}\n1: Right\n2: Wrong\n3: Wrong\n4: Wrong\nAnswer: 1\n\n`;
  }
  return source;
}

export class Server {
  constructor(build, { nodes = 2, extra = [] } = {}) {
    this.build = build;
    this.home = mkdtempSync(join(tmpdir(), 'thkestrv-web-'));
    writeFileSync(join(this.home, 'questions.txt'), questions());
    execFileSync(join(build, 'thkestrv-questions'),
                 ['build', '-o', join(this.home, 'THKESTRV.DAT'), join(this.home, 'questions.txt')]);
    const args = ['--web', '127.0.0.1:0', '--listen', '127.0.0.1:0', '--nodes', String(nodes),
                  '--home', this.home, '--connect-rate', '0', ...extra];
    if (root) {
      const uid = Number(execFileSync('id', ['-u', 'nobody']));
      const gid = Number(execFileSync('id', ['-g', 'nobody']));
      args.push('--user', 'nobody');
      chownSync(this.home, uid, gid);
      chownSync(join(this.home, 'THKESTRV.DAT'), uid, gid);
    }
    this.log = '';
    this.child = spawn(join(build, 'thkestrv-server'), args, { stdio: ['ignore', 'ignore', 'pipe'] });
    this.child.stderr.on('data', (d) => { this.log += d.toString(); });
  }
  async ready() {
    await until(() => /listening on 127\.0\.0\.1:(\d+) for browsers/.test(this.log) &&
                      /listening on 127\.0\.0\.1:(\d+)\n/.test(this.log), 10000, 'the server to listen');
    this.webPort = Number(this.log.match(/listening on 127\.0\.0\.1:(\d+) for browsers/)[1]);
    this.telnetPort = Number(this.log.match(/listening on 127\.0\.0\.1:(\d+)\n/)[1]);
    this.url = `http://127.0.0.1:${this.webPort}/`;
  }
  topTen() {
    try { return readFileSync(join(this.home, 'THKESTRV.BBS'), 'latin1'); } catch { return ''; }
  }
  // Stops the server as a sysop would; false (with the log shown) unless
  // it ended cleanly, as a sanitizer build does not when it found a fault.
  async stop() {
    this.child.kill('SIGTERM');
    await new Promise((done) => this.child.exitCode !== null ? done() : this.child.on('exit', done));
    rmSync(this.home, { recursive: true, force: true });
    if (this.child.exitCode === 0) return true;
    console.error(`the server ended with ${this.child.exitCode ?? this.child.signalCode}:\n${this.log}`);
    return false;
  }
}

export async function until(test, millis, what) {
  const end = Date.now() + millis;
  while (!(await test())) {
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Debian's Chromium, headless, on a profile of its own.
export async function launchBrowser(chromiumPath, extra = []) {
  const profile = mkdtempSync(join(tmpdir(), 'thkestrv-chromium-'));
  const args = ['--headless', '--disable-gpu', '--enable-unsafe-swiftshader', '--disable-quic',
                '--no-first-run', '--disable-background-networking', '--disable-component-update',
                '--disable-sync'];
  if (root) args.push('--no-sandbox');
  args.push(...extra);
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath, headless: true, args, viewport: { width: 1024, height: 720 },
  });
  context.profile = profile;
  context.done = async () => {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  };
  return context;
}

// What a page has received on its line, as text without escape sequences.
export function watchLine(page) {
  const line = { text: '', frames: 0, closed: false, url: '' };
  page.on('websocket', (ws) => {
    line.url = ws.url();
    ws.on('framereceived', (f) => {
      line.frames += 1;
      line.text += Buffer.from(f.payload).toString('utf8').replace(/\x1b\[[0-9;]*[A-Za-z]/g, '');
    });
    ws.on('close', () => { line.closed = true; });
  });
  return line;
}

export function count(text, what) {
  let n = 0;
  for (let at = text.indexOf(what); at >= 0; at = text.indexOf(what, at + 1)) ++n;
  return n;
}

// The rows of the page's terminal as text.
export async function screenText(page) {
  return page.evaluate(() => {
    const b = window.thkestrv.terminal.buffer.active;
    const rows = [];
    for (let y = 0; y < 25; ++y) rows.push(b.getLine(b.viewportY + y).translateToString(true));
    return rows.join('\n');
  });
}

// A telnet caller on a plain socket, which answers no options (the server
// and the door go on without). Each comes from a loopback address of its
// own, so the limit per address counts the browser's connections alone.
let telnetCallers = 0;
export class TelnetCaller {
  constructor(port) {
    this.text = '';
    this.closed = false;
    this.socket = net.connect({ port, host: '127.0.0.1', localAddress: `127.0.1.${++telnetCallers}` });
    this.socket.on('data', (d) => { this.text += d.toString('latin1'); });
    this.socket.on('close', () => { this.closed = true; });
    this.socket.on('error', () => {});
  }
  send(keys) { if (!this.closed) this.socket.write(keys); }
  // Enters the name, says no to colour, answers 1 twenty times, then Q,
  // and reads the top ten.
  async play(name) {
    await until(() => this.text.includes('your name: '), 10000, 'the telnet name prompt');
    this.send(`${name}\r\n`);
    await until(() => this.text.includes('[y/n] '), 10000, 'the telnet caller\'s door');
    this.send('n');
    for (let answered = 0; answered <= 20; ++answered) {
      await until(() => count(this.text, ']? ') > answered, 20000, 'a telnet question');
      this.send(answered < 20 ? '1' : 'Q');
    }
    await until(() => this.text.includes('to continue '), 20000, 'the telnet caller\'s top ten');
    this.send('\r');
    await until(() => this.closed, 20000, 'the telnet caller\'s door to end');
  }
  end() { this.socket.destroy(); }
}
