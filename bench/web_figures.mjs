// Figures for browser callers, beside telnet callers in the same run:
//  - key to echo in the page (keydown to the echo in the terminal, and to
//    the frame that draws it) against a telnet caller's key to echo, keys
//    in turn, at the server's name prompt and at the door's answer prompts;
//    beside them Chromium's own WebSocket round trip to a trivial echo
//    server, the floor of any page;
//  - key to the door's answer at the WebSocket level (a plain client, no
//    browser) against the telnet line, through the server, for every answer
//    of a game (bench/line_figures.sh --web has the door's line alone);
//  - the door's CPU per question screen on a WebSocket line and on telnet;
//  - the page's weight (bytes on the wire for the first load) and the time
//    from navigation to the name prompt in headless Chromium.
//
//   node bench/web_figures.mjs build/release
import { createHash, randomBytes } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import net from 'node:net';
import { count, findChromium, launchBrowser, Server, TelnetCaller, until, watchLine } from '../tests/browser/rig.mjs';

const build = process.argv[2] || 'build/release';
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const p90 = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length * 0.9)]; };
const ms = (x) => `${x.toFixed(2)} ms`;
// Nanoseconds on a processor so far, over all the process's threads.
const cpuNs = (pid) => readdirSync(`/proc/${pid}/task`).reduce(
  (sum, task) => sum + Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]), 0);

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

// When the next bytes reach the socket, timed first in their event, before
// the caller's own handler unframes or decodes them.
const nextData = (socket) => new Promise((resolve) => socket.prependOnceListener('data', () => resolve(performance.now())));

// A WebSocket server that sends back every frame it gets: the floor of a
// page's round trip.
async function echoServer() {
  const server = net.createServer((socket) => {
    socket.setNoDelay(true);
    let buffer = Buffer.alloc(0), upgraded = false;
    socket.on('data', (d) => {
      buffer = Buffer.concat([buffer, d]);
      if (!upgraded) {
        const end = buffer.indexOf('\r\n\r\n');
        if (end < 0) return;
        const key = /Sec-WebSocket-Key: *(\S+)/i.exec(buffer.subarray(0, end).toString())[1];
        const accept = createHash('sha1').update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
        socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
        upgraded = true;
        buffer = buffer.subarray(end + 4);
      }
      while (buffer.length >= 6) {
        const n = buffer[1] & 127;  // the page's keys are short
        if (buffer.length < 6 + n) return;
        const payload = Buffer.from(buffer.subarray(6, 6 + n).map((b, i) => b ^ buffer[2 + (i % 4)]));
        socket.write(Buffer.concat([Buffer.from([0x82, n]), payload]));
        buffer = buffer.subarray(6 + n);
      }
    });
    socket.on('error', () => {});
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return server;
}

// Plays the scripted game, timing each key to the first byte after it.
async function playTimed(caller, name, server) {
  const samples = [];
  const keyThen = async (key, waitFor) => {
    const arrived = nextData(caller.socket), t0 = performance.now();
    caller.send(key);
    samples.push((await arrived) - t0);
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
  await keyThen('n', () => until(() => count(caller.text, ']? ') >= 1, 20000, 'question 1'));
  // Twenty answers (the least for the top ten), then Q: each key to the
  // next question's prompt, or to the top ten.
  const cpu0 = cpuNs(pid);
  for (let answered = 1; answered <= 21; ++answered) {
    await keyThen(answered <= 20 ? '1' : 'Q', () => until(() => count(caller.text, ']? ') > answered || caller.text.includes('to continue '), 20000, `the prompt after answer ${answered}`));
  }
  const cpu = cpuNs(pid) - cpu0;
  if (!caller.text.includes('to continue ')) throw new Error(`${name}: no top ten`);
  caller.send('\r');
  await until(() => caller.closed, 10000, 'the end');
  return { samples, cpuPerScreenMs: cpu / 1e6 / 21, started };
}

const server = new Server(build, { nodes: 4 });
await server.ready();
try {
  // ---- the line without a browser: telnet and WebSocket, one game after the other, five each
  const rounds = { telnet: [], ws: [] };
  const cpu = { telnet: [], ws: [] };
  for (let round = 0; round < 5; ++round) {
    for (const kind of ['telnet', 'ws']) {
      const caller = kind === 'telnet' ? new TelnetCaller(server.telnetPort) : new WsCaller(server.webPort);
      const r = await playTimed(caller, `${kind} caller ${round}`, server);
      rounds[kind].push(...r.samples);
      cpu[kind].push(r.cpuPerScreenMs);
    }
  }
  console.log(`key to the door's answer, telnet line:    median ${ms(median(rounds.telnet))}, p90 ${ms(p90(rounds.telnet))} (${rounds.telnet.length} keys)`);
  console.log(`key to the door's answer, WebSocket line: median ${ms(median(rounds.ws))}, p90 ${ms(p90(rounds.ws))} (${rounds.ws.length} keys)`);
  console.log(`door CPU per question screen: telnet ${ms(median(cpu.telnet))}, WebSocket ${ms(median(cpu.ws))} (median of the games, each over 21 screens)`);

  // ---- the page in Chromium, first loads on fresh profiles
  const chromium = findChromium();
  if (!chromium) throw new Error('no chromium');
  const loads = [];
  for (let i = 0; i < 3; ++i) {
    const fresh = await launchBrowser(chromium);
    const page = await fresh.newPage();
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Network.enable');
    let bytes = 0;
    cdp.on('Network.loadingFinished', (e) => { bytes += e.encodedDataLength; });
    const t0 = performance.now();
    await page.goto(server.url);
    await page.waitForFunction(() => {
      const b = window.thkestrv && window.thkestrv.terminal.buffer.active;
      if (!b) return false;
      for (let y = 0; y < 25; ++y) if (/your name: *$/.test(b.getLine(b.viewportY + y).translateToString(true))) return true;
      return false;
    }, null, { polling: 'raf', timeout: 10000 });
    loads.push({ bytes, millis: performance.now() - t0 });
    await fresh.done();
  }
  console.log(`page weight (first load, on the wire): ${loads.map((l) => l.bytes).join(', ')} bytes; navigation to the name prompt drawn: median ${ms(median(loads.map((l) => l.millis)))} (${loads.map((l) => ms(l.millis)).join(', ')})`);

  // ---- key to echo: the page and a telnet caller, keys in turn
  const browser = await launchBrowser(chromium);
  const page = await browser.newPage();
  const line = watchLine(page);
  await page.goto(server.url);
  await until(() => line.text.includes('your name: '), 10000, 'the page\'s name prompt');
  // Chromium's own WebSocket round trip to a trivial echo server, from a
  // blank page of the same browser (the play page may reach only its own).
  const echo = await echoServer();
  const blank = await browser.newPage();
  const floor = await blank.evaluate(async (port) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/`);
    ws.binaryType = 'arraybuffer';
    await new Promise((r) => { ws.onopen = r; });
    const times = [];
    for (let i = 0; i < 30; ++i) {
      const t = performance.now();
      await new Promise((r) => { ws.onmessage = r; ws.send(new Uint8Array([49])); });
      times.push(performance.now() - t);
      await new Promise((r) => setTimeout(r, 20));
    }
    ws.close();
    return times;
  }, echo.address().port);
  await blank.close();
  echo.close();
  console.log(`Chromium's WebSocket round trip from the page to a trivial echo server: median ${ms(median(floor))}, p90 ${ms(p90(floor))} (${floor.length} round trips)`);
  const telnet = new TelnetCaller(server.telnetPort);
  await until(() => telnet.text.includes('your name: '), 5000, 'telnet prompt');
  // A caller reads the screen before the next key: both wait for the page
  // to have drawn what came, and a moment more.
  const pageKey = async (key) => {
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await new Promise((r) => setTimeout(r, 50));
    const n = await page.evaluate(() => window.thkestrv.written.length);
    await page.keyboard.press(key);
    await page.waitForFunction((k) => window.thkestrv.timings.length > k, n, { polling: 'raf' });
  };
  const telnetKey = async (key) => {
    const arrived = nextData(telnet.socket), t = performance.now();
    telnet.send(key);
    return (await arrived) - t;
  };
  const pageTimings = async () => page.evaluate(() => {
    const out = { written: window.thkestrv.written.slice(), drawn: window.thkestrv.timings.slice() };
    window.thkestrv.written.length = 0;
    window.thkestrv.timings.length = 0;
    return out;
  });
  await pageTimings();
  const report = (where, p, t) => {
    console.log(`key to echo at ${where}: browser keydown to the echo in the terminal median ${ms(median(p.written))}, p90 ${ms(p90(p.written))}; to the frame that draws it median ${ms(median(p.drawn))}, p90 ${ms(p90(p.drawn))}; telnet key to echo median ${ms(median(t))}, p90 ${ms(p90(t))} (${t.length} keys each)`);
  };
  let telnetEcho = [];
  for (let i = 0; i < 20; ++i) {
    const key = String.fromCharCode(97 + (i % 26));
    await pageKey(key);
    telnetEcho.push(await telnetKey(key));
    await new Promise((r) => setTimeout(r, 20));
  }
  report('the name prompt (the server echoes)', await pageTimings(), telnetEcho);

  // Into the doors: the page's and the telnet caller's, both in colour.
  await page.keyboard.press('Enter');
  telnet.send('\r\n');
  await until(() => telnet.text.includes('[y/n] '), 10000, 'the telnet door');
  await until(() => line.text.includes('[y/n] '), 10000, 'the page\'s door');
  await page.keyboard.press('y');
  telnet.send('y');
  telnetEcho = [];
  await pageTimings();
  for (let answered = 0; answered < 20; ++answered) {
    await until(() => count(telnet.text, ']? ') > answered, 10000, 'a telnet question');
    await until(() => count(line.text, ']? ') > answered, 10000, 'a question on the page');
    await pageKey('1');
    telnetEcho.push(await telnetKey('1'));
  }
  report('the door\'s answer prompts', await pageTimings(), telnetEcho);
  telnet.end();

  await browser.done();
} finally {
  await server.stop();
}
