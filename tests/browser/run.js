#!/usr/bin/env node
// Browser tests of the web client in headless Chromium against the real server
// under Wine with the simulated DVR server. Screenshots go to build/browser/.
// MIROVANE_URL=http://127.0.0.1:PORT uses a server that is already running (its
// DVR server must hold the users of scenario.scn).
'use strict';

const { execFileSync } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const path = require('path');

const ROOT = path.resolve(__dirname, '../..');
const OUT = path.join(ROOT, 'build', 'browser');
const SHOTS = path.join(OUT, 'screenshots');
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

function ensurePlaywright() {
  if (!fs.existsSync(path.join(__dirname, 'node_modules', 'playwright-core'))) {
    execFileSync('npm', ['ci', '--no-audit', '--no-fund'], { cwd: __dirname, stdio: 'inherit' });
  }
  return require('playwright-core');
}

// The DVR server's user of scenario.scn whose name is not ASCII and whose password
// holds every symbol and a blank.
const ZOE = 'Zoë';
const ZOE_PASSWORD = "!#$%&'()*+,/:;<=>?@[]^`{|}~ pw";
// Her web password in the users file, which differs from the DVR server's.
const ZOE_WEB_PASSWORD = 'Zoës wëb-pässwort €, &=?#+% 1';
// A web user of the users file only, stored as the digest of its password.
const WEB_USER = 'Jürgen';
const WEB_PASSWORD = 'Grüße & =?#+% 1';

function md5(text) {
  return crypto.createHash('md5').update(text, 'utf8').digest('hex');
}

// Starts the server as the demo does, in a folder of its own; answers its address.
function startServer() {
  if (process.env.MIROVANE_URL) return { base: process.env.MIROVANE_URL, stop() {} };
  const dir = path.join(OUT, 'server');
  fs.mkdirSync(OUT, { recursive: true });
  const users = path.join(OUT, 'users.config');
  fs.writeFileSync(users, `${WEB_USER}=${md5(WEB_PASSWORD)}\n${ZOE}=${md5(ZOE_WEB_PASSWORD)}\n`);
  const out = execFileSync(path.join(ROOT, 'scripts', 'demo'), {
    env: {
      ...process.env, MIROVANE_DEMO_DIR: dir, MIROVANE_DEMO_DETACH: '1', MIROVANE_DEMO_SKIP_SETUP: '1',
      MIROVANE_DEMO_SKIP_BUILD: process.env.MIROVANE_BUILD_DIR ? '1' : '',
      MIROVANE_DEMO_SCENARIO: path.join(__dirname, 'scenario.scn'), MIROVANE_DEMO_USERS: users,
    },
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const m = /Open:\s+(http:\/\/127\.0\.0\.1:\d+)\//.exec(out);
  if (!m) throw new Error(`the server did not start:\n${out}`);
  const log = fs.readFileSync(path.join(dir, 'host.log'), 'utf8');
  return {
    withoutCameras: log.includes('DVR client module is not part of this build'),
    base: m[1],
    stop() {
      const pid = Number(fs.readFileSync(path.join(dir, 'stop.pid'), 'utf8'));
      try { process.kill(pid); } catch (e) { /* already gone */ }
      execFileSync(path.join(ROOT, 'cmake', 'wine-prefix'), ['stop', path.join(dir, 'wineprefix')]);
    },
  };
}

const tests = [];
function test(name, fn) { tests.push({ name, fn }); }

function check(condition, message) {
  if (!condition) throw new Error(message);
}

async function until(fn, what, limitMs = 15000) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

let browser;
let base;

async function signIn(page, user, password) {
  await page.goto(`${base}/`);
  await page.waitForURL('**/login.html');
  await page.fill('#user', user);
  await page.fill('#password', password);
  await page.click('#login-button');
  await page.waitForURL('**/webclient.html');
  await page.waitForSelector('.tree-camera');
}

// A plain GET without a browser: status, headers and body as text.
function fetchPlain(target, headers = {}) {
  return new Promise((resolve, reject) => {
    http.get(`${base}${target}`, { headers }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { body += chunk; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
    }).on('error', reject);
  });
}

function loginTarget(user, password) {
  return `/login.dyn?u=${encodeURIComponent(user)}&p=${encodeURIComponent(password)}`;
}

async function treeNames(page) {
  return page.$$eval('.tree-camera .label', (labels) => labels.map((l) => l.textContent));
}

// Pixels of the first tile's picture, as PNG bytes.
async function tileShot(page, index = 0) {
  return page.locator('.tile').nth(index).locator('img.picture').screenshot();
}

async function naturalWidth(page, index = 0) {
  return page.locator('.tile').nth(index).locator('img.picture').evaluate((img) => img.naturalWidth);
}

async function newPage(viewport = { width: 1366, height: 800 }) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  page.on('pageerror', (e) => { page.errors = (page.errors || []).concat(e.message); });
  return page;
}

test('the client reads the server\'s escaped and unescaped texts', async () => {
  const page = await newPage();
  await page.goto(`${base}/login.html`);
  const got = await page.evaluate(() => ({
    users: Mirovane.parseUserList(String.raw`{aaData:[['Mixed',''],['o\"brien\'s',''],['a\u003cb','']` + '\n]}'),
    escaped: Mirovane.wrappedReply(String.raw`{"command": "getusername", "reply": "o\"brien"}`),
    raw: Mirovane.wrappedReply('{"command": "getusername", "reply": "o"brien"}'),
    failure: Mirovane.replyMessage('500 HTTPD Status error: No Marvik connection found.'),
    query: Mirovane.query({ u: 'Zoë', p: 'a&b=c?d+e% f!' }),
  }));
  const want = {
    users: ['Mixed', `o"brien's`, 'a<b'], escaped: 'o"brien', raw: 'o"brien',
    failure: 'No Marvik connection found.', query: 'u=Zo%C3%AB&p=a%26b%3Dc%3Fd%2Be%25%20f!',
  };
  check(JSON.stringify(got) === JSON.stringify(want), `got ${JSON.stringify(got)}`);
  await page.context().close();
});

test('signing in keeps the password out of addresses and history', async () => {
  const page = await newPage();
  const seen = [];
  page.on('framenavigated', (f) => { if (f === page.mainFrame()) seen.push(f.url()); });
  page.on('request', (r) => { if (r.isNavigationRequest()) seen.push(r.url()); });
  await page.goto(`${base}/login.html`);
  await page.fill('#user', 'demo');
  await page.fill('#password', 'wrong');
  await page.click('#login-button');
  await until(() => page.isVisible('#login-message'), 'the refusal');
  check(/not accepted/.test(await page.textContent('#login-message')), 'a wrong password is refused');
  await signIn(page, 'demo', 'demo');
  check(seen.every((u) => !/[?&]p=/.test(u)), `no address carries the password: ${seen.join(' ')}`);
  check(await page.evaluate(() => history.length) <= 3, 'the sign-in adds no history entries');
  check(!page.errors, `no script errors: ${page.errors}`);
  await page.context().close();
});

test('the server checks the whole password and the whole user name', async () => {
  const cookies = [];
  for (const target of [loginTarget(ZOE, ZOE_PASSWORD),
    `/login.dyn?p=${encodeURIComponent(ZOE_PASSWORD)}&u=${encodeURIComponent(ZOE)}`]) {
    const signedIn = await fetchPlain(target);
    check(signedIn.status === 302 && signedIn.headers.location === '/webclient.html',
      `${target} signs in: ${signedIn.status} ${signedIn.headers.location}`);
    cookies.push(/WSID=([^;]*)/.exec(signedIn.headers['set-cookie'].join(';'))[1]);
  }
  const refused = [
    loginTarget(ZOE, `${ZOE_PASSWORD}x`), loginTarget(ZOE, ZOE_PASSWORD.slice(0, -1)),
    loginTarget('Zoe', ZOE_PASSWORD), loginTarget(`${ZOE}x`, ZOE_PASSWORD),
    `/login.dyn?p=${encodeURIComponent(ZOE_PASSWORD.slice(0, 1))}&u=${encodeURIComponent(ZOE)}`,
    '/login.dyn?u=demo&p=demo%21xyz', '/login.dyn?u=demo&p=demo!xyz', '/login.dyn?u=demo&p=demo%23',
    '/login.dyn?u=demo&p=demo%2Bx', '/login.dyn?u=demo%26p%3Ddemo',
  ];
  for (const target of refused) {
    const reply = await fetchPlain(target);
    check(reply.status === 500 && !reply.headers['set-cookie'], `${target} is refused: ${reply.status}`);
  }
  for (const cookie of cookies) {
    const withCookie = { Cookie: `WSID=${cookie}` };
    const name = await fetchPlain('/api-json.dyn?cmd=getusername', withCookie);
    check(JSON.parse(name.body).reply === ZOE, `the session's user: ${name.body}`);
    const tree = await fetchPlain('/api-json.dyn?cmd=getdevtree', withCookie);
    const names = [...tree.body.matchAll(/"data":"([^"]*)"/g)].map((m) => m[1]);
    const cameras = names.filter((n) => ['Entrance', 'Parking', 'Lobby HD', 'Yard'].includes(n));
    check(JSON.stringify(cameras.sort()) === JSON.stringify(['Entrance', 'Yard']),
      `the camera tree of ${ZOE}: ${names}`);
    await fetchPlain('/logout.dyn', withCookie);
  }
});

test('the tree shows exactly the user\'s cameras', async () => {
  const page = await newPage();
  await signIn(page, 'guard', 'guardpw');
  const names = await treeNames(page);
  check(JSON.stringify(names.sort()) === JSON.stringify(['Lobby HD', 'Parking']), `guard sees ${names}`);
  await page.evaluate(() => localStorage.clear());
  await page.context().close();
  const all = await newPage();
  await signIn(all, 'demo', 'demo');
  const demoNames = await treeNames(all);
  check(demoNames.length === 4 && demoNames.includes('Yard'), `demo sees ${demoNames}`);
  await all.context().close();
});

test('a live view shows moving pictures and the size selector changes them', async () => {
  const page = await newPage();
  await signIn(page, 'demo', 'demo');
  await page.click('[data-layout="1x1"]');
  await page.click('.tree-camera >> text=Entrance');
  await page.selectOption('#resolution', 'CIF');
  await until(async () => (await naturalWidth(page)) === 352, 'a CIF picture');
  const first = await tileShot(page);
  await page.waitForTimeout(700);
  const second = await tileShot(page);
  check(!first.equals(second), 'two screenshots of the live view differ');
  check((await page.textContent('.tile .badge')) === 'LIVE', 'the view streams');
  await page.selectOption('#resolution', 'QCIF');
  await until(async () => (await naturalWidth(page)) === 176, 'a QCIF picture');
  await page.selectOption('#resolution', '4CIF');
  await until(async () => (await naturalWidth(page)) === 704, 'a 4CIF picture');
  await page.context().close();
});

test('more tiles than streams: the rest show single pictures in turn', async () => {
  const page = await newPage();
  await signIn(page, 'demo', 'demo');
  await page.click('[data-layout="3x3"]');
  await page.click('#clear-grid');
  await page.selectOption('#resolution', 'QCIF');
  for (let round = 0; round < 2; round++) {
    for (const name of ['Entrance', 'Parking', 'Lobby HD', 'Yard']) {
      await page.click(`.tree-camera >> text=${name}`);
    }
  }
  const badges = await page.$$eval('.tile .badge', (b) => b.map((x) => x.textContent).filter(Boolean));
  check(badges.filter((b) => b === 'LIVE').length === 4, `four streams: ${badges}`);
  check(badges.filter((b) => b === 'PICTURE').length === 4, `four picture tiles: ${badges}`);
  await until(async () => (await naturalWidth(page, 7)) === 176, 'a picture in the last tile');
  await page.context().close();
});

test('changing the password, then signing in with the new one', async () => {
  const page = await newPage();
  await signIn(page, 'guard', 'guardpw');
  await page.click('#settings-button');
  await page.fill('#pw-current', 'guardpw');
  await page.fill('#pw-new', 'new guard pw');
  await page.fill('#pw-repeat', 'new guard pw');
  await page.click('#password-form button[type=submit]');
  await until(async () => /has been changed/.test(await page.textContent('#password-message')),
    'the confirmation');
  await page.keyboard.press('Escape');
  await page.click('#logout-button');
  await page.waitForURL('**/logout.html');
  await signIn(page, 'guard', 'new guard pw');
  check((await page.textContent('#user-name')) === 'guard', 'signed in as guard');
  await page.context().close();
});

test('passwords with symbols and letters beyond ASCII: sign in, change, sign in again', async () => {
  const fresh = "Ünïcødé ß€ !#$%&'()*+,/:;<=>?@[]^`{|}~ 2";
  const changeTo = async (page, current, next) => {
    await page.click('#settings-button');
    await page.fill('#pw-current', current);
    await page.fill('#pw-new', next);
    await page.fill('#pw-repeat', next);
    await page.click('#password-form button[type=submit]');
    await until(async () => /has been changed/.test(await page.textContent('#password-message')),
      'the confirmation');
    await page.keyboard.press('Escape');
  };
  const signOut = async (page) => {
    await page.click('#logout-button');
    await page.waitForURL('**/logout.html');
  };
  const refused = async (page, user, password) => {
    await page.goto(`${base}/login.html`);
    await page.fill('#user', user);
    await page.fill('#password', password);
    await page.click('#login-button');
    await until(() => page.isVisible('#login-message'), 'the refusal');
    return /not accepted/.test(await page.textContent('#login-message')) &&
      new URL(page.url()).pathname === '/login.html';
  };

  // The DVR server's account: its cameras.
  const page = await newPage();
  await signIn(page, ZOE, ZOE_PASSWORD);
  check((await page.textContent('#user-name')) === ZOE, `signed in as ${ZOE}`);
  const names = await treeNames(page);
  check(JSON.stringify(names.sort()) === JSON.stringify(['Entrance', 'Yard']), `${ZOE} sees ${names}`);
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, 'desktop-signed-in-non-ascii.png') });
  await signOut(page);
  // Her web password is the users file's: changed there, the old one no longer signs in.
  await signIn(page, ZOE, ZOE_WEB_PASSWORD);
  await changeTo(page, ZOE_WEB_PASSWORD, fresh);
  await signOut(page);
  check(await refused(page, ZOE, `${fresh}x`), 'the new password with one more character is refused');
  check(await refused(page, ZOE, fresh.slice(0, -1)), 'the new password cut by one is refused');
  await signIn(page, ZOE, fresh);
  check((await page.textContent('#user-name')) === ZOE, `signed in as ${ZOE} with the new password`);
  await signOut(page);
  check(await refused(page, ZOE, ZOE_WEB_PASSWORD), `${ZOE}'s old web password is refused`);
  // The DVR server keeps its own password, and it is asked first.
  await signIn(page, ZOE, ZOE_PASSWORD);
  await signOut(page);

  // A web user of the users file alone: after the change the old password is refused.
  const webSignIn = async (password) => {
    await page.goto(`${base}/login.html`);
    await page.fill('#user', WEB_USER);
    await page.fill('#password', password);
    await page.click('#login-button');
    await page.waitForURL('**/webclient.html');
    await until(async () => (await page.textContent('#user-name')) === WEB_USER, `signed in as ${WEB_USER}`);
  };
  await webSignIn(WEB_PASSWORD);
  await changeTo(page, WEB_PASSWORD, fresh);
  await signOut(page);
  check(await refused(page, WEB_USER, WEB_PASSWORD), 'the old password is refused');
  check(await refused(page, WEB_USER, fresh.slice(0, -1)), 'the new password cut by one is refused');
  await webSignIn(fresh);
  await changeTo(page, fresh, WEB_PASSWORD);
  check(!page.errors, `no script errors: ${page.errors}`);
  await page.context().close();
});

test('signing out ends the streams and protects the pages', async () => {
  const page = await newPage();
  await signIn(page, 'demo', 'demo');
  await page.click('[data-layout="1x1"]');
  await page.click('.tree-camera >> text=Parking');
  await until(async () => (await naturalWidth(page)) > 0, 'a picture');
  // A sign-out elsewhere (another tab of the same browser) ends this page's stream.
  const other = await page.context().newPage();
  await other.goto(`${base}/logout.dyn`);
  await other.waitForURL('**/logout.html');
  await page.waitForURL('**/login.html', { timeout: 20000 });
  await page.goto(`${base}/webclient.html`);
  await page.waitForURL('**/notauthorized.html');
  await page.context().close();
});

// Another site on this machine: the same host on another port, so another origin.
function otherSite(html) {
  return new Promise((resolve) => {
    const server = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(html);
    });
    server.listen(0, '127.0.0.1', () => resolve({
      url: `http://127.0.0.1:${server.address().port}/`,
      close: () => new Promise((r) => server.close(r)),
    }));
  });
}

test('a page of another site cannot change a setting through a link or a form', async () => {
  const page = await newPage();
  await signIn(page, 'demo', 'demo');
  const before = await page.evaluate(() => Mirovane.wrapped('getmkservers'));
  const change = { cmd: 'setserversettings', user: 'demo', users: 'demo', servers: 'evil:10.6.6.6:80:x:y' };
  const query = Object.entries(change).map(([k, v]) => `${k}=${encodeURIComponent(v)}`).join('&');
  const inputs = Object.entries(change).map(([k, v]) => `<input type="hidden" name="${k}" value="${v}">`).join('');
  const site = await otherSite(`<!doctype html><title>Prize</title>
    <a id="link" href="${base}/api-json.dyn?${query}">Claim the prize</a>
    <form method="get" action="${base}/api-json.dyn">${inputs}<button id="send">Send</button></form>`);
  try {
    for (const how of ['#link', '#send']) {
      const attacker = await page.context().newPage();
      await attacker.goto(site.url);
      await attacker.click(how);
      await attacker.waitForURL(`${base}/**`);
      await attacker.waitForLoadState();
      const landed = new URL(attacker.url()).pathname;
      check(landed === '/notauthorized.html', `${how}: the browser landed on ${landed}`);
      await attacker.close();
    }
  } finally {
    await site.close();
  }
  const after = await page.evaluate(() => Mirovane.wrapped('getmkservers'));
  check(after === before, `the DVR server setting stays ${before}: ${after}`);
  await page.context().close();
});

// Pictures of two plain colours, as JPEG bytes.
async function stillPictures(page) {
  const pictures = await page.evaluate(() => ['#3a6', '#a36'].map((colour) => {
    const canvas = document.createElement('canvas');
    canvas.width = 176;
    canvas.height = 144;
    const g = canvas.getContext('2d');
    g.fillStyle = colour;
    g.fillRect(0, 0, canvas.width, canvas.height);
    return canvas.toDataURL('image/jpeg').split(',')[1];
  }));
  return pictures.map((b64) => Buffer.from(b64, 'base64'));
}

test('a camera whose picture does not change keeps its stream', async () => {
  const page = await newPage();
  await signIn(page, 'demo', 'demo');
  await page.click('[data-layout="1x1"]');
  await page.click('#clear-grid');
  const [still, changed] = await stillPictures(page);
  let streams = 0;
  let singles = 0;
  let single = still;
  await page.route(/\/live-video-frame\.dyn\?/, (route) => {
    const isStream = route.request().url().includes('stream=1');
    if (isStream) streams += 1; else singles += 1;
    route.fulfill({ status: 200, contentType: 'image/jpeg', body: isStream ? still : single });
  });
  await page.click('.tree-camera >> text=Entrance');
  await until(() => singles >= 2, 'two comparisons with a single picture', 40000);
  check(streams === 1, `a still scene was reopened: ${streams} streams`);
  single = changed;
  await until(() => streams >= 2, 'a new stream once the camera shows something else', 30000);
  await page.context().close();
});

test('the pictures of dropped tiles are freed', async () => {
  const page = await newPage();
  await page.addInitScript(() => {
    const live = new Set();
    const create = URL.createObjectURL;
    const revoke = URL.revokeObjectURL;
    URL.createObjectURL = (blob) => { const url = create.call(URL, blob); live.add(url); return url; };
    URL.revokeObjectURL = (url) => { live.delete(url); revoke.call(URL, url); };
    window.liveObjectUrls = live;
  });
  await signIn(page, 'demo', 'demo');
  await page.click('[data-layout="2x2"]');
  await page.click('#clear-grid');
  await page.click('#mode-picture');
  for (const name of ['Entrance', 'Parking']) await page.click(`.tree-camera >> text=${name}`);
  const shown = await until(async () => {
    const urls = await page.evaluate(() => [...window.liveObjectUrls]);
    return urls.length >= 2 && urls;
  }, 'pictures in two tiles');
  await page.click('[data-layout="3x3"]');
  await until(() => page.evaluate((old) => old.every((u) => !window.liveObjectUrls.has(u)), shown),
    'the pictures of the tiles that the new layout dropped freed');
  await page.click('#clear-grid');
  await until(() => page.evaluate(() => window.liveObjectUrls.size === 0), 'every picture freed');
  await page.context().close();
});

test('screenshots of the main pages at desktop and phone size', async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  for (const [tag, viewport] of [['desktop', { width: 1366, height: 800 }], ['phone', { width: 390, height: 844 }]]) {
    const page = await newPage(viewport);
    await page.goto(`${base}/login.html`);
    await page.screenshot({ path: path.join(SHOTS, `${tag}-login.png`) });
    await signIn(page, 'demo', 'demo');
    await page.click('[data-layout="2x2"]');
    await page.click('#mode-live');
    await page.waitForTimeout(2500);
    await page.screenshot({ path: path.join(SHOTS, `${tag}-cameras.png`) });
    await page.click('#settings-button');
    await page.click('[data-tab="server"]');
    await page.waitForTimeout(500);
    check(!(await page.inputValue('#srv-password')), 'the DVR password is never shown');
    await page.screenshot({ path: path.join(SHOTS, `${tag}-settings.png`) });
    await page.keyboard.press('Escape');
    await page.click('#logout-button');
    await page.waitForURL('**/logout.html');
    await page.screenshot({ path: path.join(SHOTS, `${tag}-signed-out.png`) });
    await page.context().close();
  }
});

async function main() {
  fs.mkdirSync(OUT, { recursive: true });
  const { chromium } = ensurePlaywright();
  const server = startServer();
  base = server.base;
  if (server.withoutCameras) {
    server.stop();
    console.log('browser tests: skipped, the servers run without the DVR module');
    process.exitCode = 77;
    return;
  }
  let failed = 0;
  try {
    browser = await chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox'] });
    for (const t of tests) {
      const started = Date.now();
      try {
        await t.fn();
        console.log(`ok - ${t.name} (${Date.now() - started} ms)`);
      } catch (e) {
        failed += 1;
        console.log(`not ok - ${t.name}\n  ${String(e.stack || e).split('\n').join('\n  ')}`);
      }
    }
  } finally {
    if (browser) await browser.close();
    server.stop();
  }
  console.log(`browser tests: ${tests.length - failed} passed, ${failed} failed, ${tests.length} total`);
  process.exitCode = failed ? 1 : 0;
}

main().catch((e) => { console.error(e); process.exitCode = 1; });
