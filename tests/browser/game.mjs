// A browser caller plays a whole game on the server's page in Debian's
// Chromium while a telnet caller plays on the other node: the name at the
// server's prompt, twenty answers (by keyboard and by the on-screen keys)
// and the top ten; the banner's box characters are box characters and the
// question comes in its colours (the screenshot is kept in the build
// folder). A closed page ends its door and frees the node; a page that
// finds every node busy is told so, and offered to call again.
//
//   node game.mjs BUILD_DIR
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
  Server, Skipped, TelnetCaller, count, findChromium, launchBrowser, screenText, until, watchLine,
} from './rig.mjs';

const build = process.argv[2];
const chromiumPath = findChromium();
if (!chromiumPath) {
  console.log('no chromium on PATH (scripts/deps installs it)');
  process.exit(Skipped);
}

const server = new Server(build);
let browser;
try {
  await server.ready();
  browser = await launchBrowser(chromiumPath);

  // ---- a whole game beside a telnet caller
  const page = await browser.newPage();
  const line = watchLine(page);
  await page.goto(server.url);
  await until(() => line.text.includes('your name: '), 10000, 'the page\'s name prompt');
  const telnet = new TelnetCaller(server.telnetPort);
  const telnetGame = telnet.play('Tom Telnet');
  telnetGame.catch(() => {});
  await page.keyboard.type('Jane Browser');
  await page.keyboard.press('Enter');
  await until(() => line.text.includes('[y/n] '), 10000, 'the browser caller\'s door');
  const banner = await screenText(page);
  assert.match(banner, /╔═+╗/, 'the banner\'s box top');
  assert.match(banner, /║.*KESTRANE'S HOLLOW TRIVIA!.*║/, 'the banner\'s sides');
  await page.keyboard.press('y');
  for (let answered = 0; answered <= 20; ++answered) {
    await until(() => count(line.text, ']? ') > answered, 20000, `question ${answered + 1}`);
    if (answered === 0) {
      await until(async () => /]\? *$/m.test(await screenText(page)), 5000, 'the question drawn');
      // The question in its colours, as the door set them.
      const colours = await page.evaluate(() => {
        const b = window.thkestrv.terminal.buffer.active;
        for (let y = 0; y < 25; ++y) {
          const row = b.getLine(b.viewportY + y);
          const at = row.translateToString(true).indexOf('Browser question ');
          if (at >= 0) {
            const cell = row.getCell(at);
            return { palette: cell.isFgPalette(), colour: cell.getFgColor() };
          }
        }
        return null;
      });
      assert.ok(colours && colours.palette,
                `the question is drawn in a colour of the palette:\n${await screenText(page)}`);
      await page.screenshot({ path: join(build, 'browser-game.png') });
    }
    const key = answered < 20 ? '1' : 'Q';
    if (answered % 2 === 0) {
      await page.keyboard.press(key);
    } else {
      await page.click(`#keys button[data-send="${key}"]`);
    }
  }
  await until(() => line.text.includes('to continue '), 20000, 'the browser caller\'s top ten');
  await page.click('#keys button.wide');
  await until(() => line.closed, 20000, 'the browser caller\'s door to end');
  await page.waitForSelector('#closed:not([hidden])', { timeout: 5000 });
  await telnetGame;
  await until(() => count(server.log, 'done after') === 2, 10000, 'both visits in the log');
  const table = server.topTen();
  assert.match(table, /Jane Browser/i, 'the browser caller in the top ten');
  assert.match(table, /Tom Telnet/i, 'the telnet caller in the top ten');
  await page.close();

  // ---- a page closed in the middle of a game: the door ends, the node is free
  const leaving = await browser.newPage();
  const leavingLine = watchLine(leaving);
  await leaving.goto(server.url);
  await until(() => leavingLine.text.includes('your name: '), 10000, 'the name prompt');
  await leaving.keyboard.type('Gone Soon');
  await leaving.keyboard.press('Enter');
  await until(() => leavingLine.text.includes('[y/n] '), 10000, 'the door');
  const ended = count(server.log, 'done after');
  await leaving.close();
  await until(() => count(server.log, 'done after') > ended, 5000, 'the closed page\'s door to end');
  assert.match(server.log, /"Gone Soon" .* done after 0:0\d, carrier-lost, exit code 0/);

  // ---- every node busy: the page says so and offers to call again
  const holders = [new TelnetCaller(server.telnetPort), new TelnetCaller(server.telnetPort)];
  for (const [i, h] of holders.entries()) {
    await until(() => h.text.includes('your name: '), 10000, 'a holder\'s prompt');
    h.send(`Holder ${i}\r\n`);
    await until(() => h.text.includes('[y/n] '), 10000, 'a holder\'s door');
  }
  const late = await browser.newPage();
  const lateLine = watchLine(late);
  await late.goto(server.url);
  await until(() => lateLine.closed, 10000, 'the busy page\'s line to close');
  assert.match(lateLine.text, /All nodes are busy\. Please call again later\./);
  await late.waitForSelector('#closed:not([hidden]) #again', { timeout: 5000 });
  assert.match(await screenText(late), /All nodes are busy/);
  for (const h of holders) h.end();
  console.log('1 passed, 0 failed');
} catch (error) {
  console.error(error);
  console.error('--- server log ---\n' + server.log);
  process.exitCode = 1;
} finally {
  if (browser) await browser.done();
  if (!(await server.stop())) process.exitCode = 1;
}
