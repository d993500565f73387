// contrib/nginx/thkestrv.conf as it stands, on loopback with a certificate
// made here: the page over https and its line over wss reach the server
// behind nginx, and a caller gets a door.
//
//   node proxy.mjs BUILD_DIR
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import net from 'node:net';
import { tmpdir, userInfo } from 'node:os';
import { join } from 'node:path';
import { Server, Skipped, findChromium, launchBrowser, until, watchLine } from './rig.mjs';

const build = process.argv[2];
const nginxPath = '/usr/sbin/nginx';
const chromiumPath = findChromium();
if (!chromiumPath || !existsSync(nginxPath)) {
  console.log('no chromium or nginx (scripts/deps installs them)');
  process.exit(Skipped);
}

async function freePort() {
  const s = net.createServer();
  await new Promise((r) => s.listen(0, '127.0.0.1', r));
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return port;
}

const dir = mkdtempSync(join(tmpdir(), 'thkestrv-nginx-'));
const server = new Server(build, { extra: ['--per-address', '0'] });
let nginx, browser;
try {
  await server.ready();
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1',
                           '-subj', '/CN=localhost', '-keyout', join(dir, 'key.pem'),
                           '-out', join(dir, 'cert.pem')], { stdio: 'ignore' });
  const port = await freePort();
  // The recipe with this test's port, certificate and server.
  const recipe = readFileSync(new URL('../../contrib/nginx/thkestrv.conf', import.meta.url), 'utf8')
    .replace(/listen 443 ssl;/, `listen 127.0.0.1:${port} ssl;`)
    .replace(/\s*listen \[::\]:443 ssl;/, '')
    .replace(/\/etc\/ssl\/certs\/trivia\.example\.org\.pem/, join(dir, 'cert.pem'))
    .replace(/\/etc\/ssl\/private\/trivia\.example\.org\.key/, join(dir, 'key.pem'))
    .replace(/proxy_pass http:\/\/127\.0\.0\.1:8080;/, `proxy_pass http://127.0.0.1:${server.webPort};`);
  assert.notEqual(recipe.indexOf(`proxy_pass http://127.0.0.1:${server.webPort};`), -1, 'the recipe names its upstream');
  const temp = (name) => `${name} ${join(dir, name)};`;
  writeFileSync(join(dir, 'nginx.conf'), `daemon off;
pid ${join(dir, 'nginx.pid')};
error_log ${join(dir, 'error.log')};
${userInfo().uid === 0 ? 'user nobody nogroup;' : ''}
events {}
http {
  access_log off;
  ${temp('client_body_temp_path')} ${temp('proxy_temp_path')} ${temp('fastcgi_temp_path')}
  ${temp('uwsgi_temp_path')} ${temp('scgi_temp_path')}
${recipe}
}
`);
  nginx = spawn(nginxPath, ['-p', dir, '-c', join(dir, 'nginx.conf')], { stdio: 'ignore' });
  await until(() => new Promise((done) => {
    const s = net.connect(port, '127.0.0.1', () => { s.destroy(); done(true); });
    s.on('error', () => done(false));
  }), 10000, 'nginx to listen');

  browser = await launchBrowser(chromiumPath, ['--ignore-certificate-errors']);
  const page = await browser.newPage();
  const line = watchLine(page);
  await page.goto(`https://localhost:${port}/`);
  await until(() => line.text.includes('your name: '), 10000, 'the name prompt over wss');
  assert.equal(line.url.startsWith('wss://localhost:'), true, 'the line is wss');
  await page.keyboard.type('Proxy Caller');
  await page.keyboard.press('Enter');
  await until(() => line.text.includes('[y/n] '), 10000, 'the door behind nginx');
  await page.close();
  await until(() => server.log.includes('done after'), 10000, 'the door to end');
  console.log('1 passed, 0 failed');
} catch (error) {
  console.error(error);
  console.error('--- server log ---\n' + server.log);
  try { console.error('--- nginx ---\n' + readFileSync(join(dir, 'error.log'), 'utf8')); } catch {}
  process.exitCode = 1;
} finally {
  if (browser) await browser.done();
  if (nginx) nginx.kill('SIGQUIT');
  if (!(await server.stop())) process.exitCode = 1;
  rmSync(dir, { recursive: true, force: true });
}
