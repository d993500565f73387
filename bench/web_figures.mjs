// Figures for browser callers, beside telnet callers in the same run:
//  - key to echo in the page (keydown to the echo drawn) against a telnet
//    caller's key to echo at the name prompt;
//  - key to the door's answer at the WebSocket level (a plain client, no
//    browser) against the telnet line, for every answer of a game;
//  - the door's CPU per question screen on a WebSocket line and on telnet;
//  - the page's weight (bytes on the wire for the first load) and the time
//    from navigation to the name prompt in headless Chromium.
//
//   node bench/web_figures.mjs build/release
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import net from 'node:net';
import { count, findChromium, launchBrowser, Server, TelnetCaller, until, watchLine } from '../tests/browser/rig.mjs';

const build = process.argv[2] || 'build/release';
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const p90 = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length * 0.9)]; };
const ms = (x) => `${x.toFixed(2)} ms`;
const cpuTicks = (pid) => {
  const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(f[11]) + Number(f[12]);  // utime + stime
};

// A WebSocket client on a plain socket: the upgrade, masked binary frames out,
// the server's frames read back as bytes.
class WsCaller {
  constructor(port) {
    this.text = '';
    this.closed = false;
    this.arrivals = [];
    const key = randomBytes(16).toString('base64');
    this.socket = net.connect(port, '127.0.0.1', () => {
      this.socket.write(`GET /line HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\n` +
                        `Connection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`);
    });
    this.socket.setNoDelay(true);
    let buffer = Buffer.alloc(0), upgraded = false;
    this.socket.on('data', (d) => {
      buffer = Buffer.concat([buffer, d]);
      if (!upgraded) {
        const end = buffer.indexOf('\r\n\r\n');
        if (end < 0) return;
        upgraded = true;
        buffer = buffer.subarray(end + 4);
      }
      while (buffer.length >= 2) {
        let n = buffer[1] & 127, at = 2;
        if (n === 126) { if (buffer.length < 4) return; n = buffer.readUInt16BE(2); at = 4; }
        if (buffer.length < at + n) return;
        if ((buffer[0] & 15) === 2) {
          this.arrivals.push(performance.now());
          this.text += buffer.subarray(at, at + n).toString('utf8');
        }
        buffer = buffer.subarray(at + n);
      }
    });
    this.socket.on('close', () => { this.closed = true; });
    this.socket.on('error', () => {});
  }
  send(keys) {
    const payload = Buffer.from(keys), mask = randomBytes(4);
    const frame = Buffer.alloc(6 + payload.length);
    frame[0] = 0x82; frame[1] = 0x80 | payload.length; mask.copy(frame, 2);
    for (let i = 0; i < payload.length; ++i) frame[6 + i] = payload[i] ^ mask[i % 4];
    this.socket.write(frame);
  }
}

// Plays the scripted game, timing each key to the first byte after it.
async function playTimed(caller, name, server) {
  const samples = [];
  const keyThen = async (key, waitFor) => {
    const before = caller.text.length, t0 = performance.now();
    caller.send(key);
    await until(() => caller.text.length > before, 5000, 'an answer');
    samples.push(performance.now() - t0);
    try {
      if (waitFor) await waitFor();
    } catch (e) {
      throw new Error(`${name}: ${e.message} after ${JSON.stringify(caller.text.slice(-300))}`);
    }
  };
  await until(() => caller.text.includes('your name: '), 10000, 'the prompt');
  const started = count(server.log, 'door pid');
  caller.send(`${name}\r`);
  await until(() => caller.text.includes('[y/n] '), 10000, 'the door');
  const pid = Number(server.log.match(new RegExp(`"${name}" .*door pid (\\d+)`))[1]);
  const cpu0 = cpuTicks(pid);
  await keyThen('n', () => until(() => count(caller.text, 'QUESTION:') >= 1, 20000, 'question 1'));
  for (let i = 1; i <= 20; ++i) {
    await keyThen(i < 20 ? '1' : 'Q', () => until(() => count(caller.text, 'QUESTION:') > i || caller.text.includes('to continue '), 20000, 'a question'));
  }
  const cpu = cpuTicks(pid) - cpu0;
  caller.send('\r');
  await until(() => caller.closed, 10000, 'the end');
  return { samples, cpuPerScreenMs: (cpu * 10) / 21, started };
}

const server = new Server(build, { nodes: 4 });
await server.ready();
try {
  // ---- the line without a browser: telnet and WebSocket, one after the other, twice
  const rounds = { telnet: [], ws: [] };
  const cpu = { telnet: [], ws: [] };
  for (let round = 0; round < 2; ++round) {
    for (const kind of ['telnet', 'ws']) {
      const caller = kind === 'telnet' ? new TelnetCaller(server.telnetPort) : new WsCaller(server.webPort);
      const r = await playTimed(caller, `${kind} caller ${round}`, server);
      rounds[kind].push(...r.samples);
      cpu[kind].push(r.cpuPerScreenMs);
    }
  }
  console.log(`key to the door's answer, telnet line:    median ${ms(median(rounds.telnet))}, p90 ${ms(p90(rounds.telnet))} (${rounds.telnet.length} keys)`);
  console.log(`key to the door's answer, WebSocket line: median ${ms(median(rounds.ws))}, p90 ${ms(p90(rounds.ws))} (${rounds.ws.length} keys)`);
  console.log(`door CPU per question screen: telnet ${ms(median(cpu.telnet))}, WebSocket ${ms(median(cpu.ws))} (clock ticks of 10 ms, over 21 screens)`);

  // ---- the page in Chromium
  const chromium = findChromium();
  if (!chromium) throw new Error('no chromium');
  const browser = await launchBrowser(chromium);
  const page = await browser.newPage();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  let bytes = 0;
  cdp.on('Network.loadingFinished', (e) => { bytes += e.encodedDataLength; });
  const line = watchLine(page);
  const t0 = performance.now();
  await page.goto(server.url);
  await until(async () => /your name: *$/m.test(await page.evaluate(() => {
    const b = window.thkestrv.terminal.buffer.active;
    let s = ''; for (let y = 0; y < 25; ++y) s += b.getLine(b.viewportY + y).translateToString(true) + '\n';
    return s;
  })), 10000, 'the name prompt drawn');
  const toPrompt = performance.now() - t0;
  console.log(`page weight (first load, on the wire): ${bytes} bytes; navigation to the name prompt drawn: ${ms(toPrompt)}`);

  // Key to echo: the page's keydown to the echo drawn, beside a telnet
  // caller's key to echo at the same prompt, alternating.
  const telnet = new TelnetCaller(server.telnetPort);
  await until(() => telnet.text.includes('your name: '), 5000, 'telnet prompt');
  const telnetEcho = [];
  for (let i = 0; i < 30; ++i) {
    const key = String.fromCharCode(97 + (i % 26));
    await page.keyboard.press(key);
    await until(() => page.evaluate((n) => window.thkestrv.timings.length > n, i), 5000, 'the echo drawn');
    const before = telnet.text.length, t = performance.now();
    telnet.send(key);
    await until(() => telnet.text.length > before, 5000, 'the telnet echo');
    telnetEcho.push(performance.now() - t);
    await new Promise((r) => setTimeout(r, 30));
  }
  const pageEcho = await page.evaluate(() => window.thkestrv.timings.slice());
  console.log(`key to echo, browser (keydown to drawn): median ${ms(median(pageEcho))}, p90 ${ms(p90(pageEcho))}; telnet (key to echo byte): median ${ms(median(telnetEcho))}, p90 ${ms(p90(telnetEcho))} (${pageEcho.length} keys each)`);
  telnet.end();
  await browser.done();
} finally {
  await server.stop();
}
