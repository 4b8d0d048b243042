#!/usr/bin/env node
// MJPEG fan-out: many viewers of one camera, and of four cameras, from Mirovane under
// Wine with the simulated DVR server's default scenario; then Motion (Debian's
// `motion`) re-serving the same source stream as MJPEG to the same viewer counts.
// Prints delivered frames per second per viewer, server CPU time per delivered
// frame, and bytes per second. The scale cases spread 256 and 512 viewers over the
// four cameras at QCIF and CIF and time a new visitor's login page, ping.dyn and
// login meanwhile. A last pass switches on the Wine server's request log and
// counts its calls per delivered frame. Everything talks to 127.0.0.1 only.
//   node bench/live/run.js [--seconds 6] [--no-motion] [--no-scale] [--no-count]
'use strict';

const { execFileSync, spawn } = require('child_process');
const fs = require('fs');
const http = require('http');
const path = require('path');

const ROOT = path.resolve(__dirname, '../..');
const OUT = path.join(ROOT, 'build', 'bench-live');
const args = process.argv.slice(2);
const SECONDS = Number(args[args.indexOf('--seconds') + 1]) || 6;
const WARMUP_MS = 2500;
const WITH_MOTION = !args.includes('--no-motion');
const WITH_SCALE = !args.includes('--no-scale');
const WITH_COUNT = !args.includes('--no-count');
const COUNT_SECONDS = 3;
const TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' })) || 100;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// CPU seconds (user + system) of the given processes.
function cpuSeconds(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch (e) { /* gone */ }
  }
  return ticks / TICKS;
}

// The wineserver of a prefix: it does the socket work of every Wine process there.
function wineserverPids(prefix) {
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmd = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8');
      if (!cmd.includes('wineserver')) continue;
      const env = fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (env.includes(`WINEPREFIX=${prefix}`)) pids.push(Number(entry));
    } catch (e) { /* not ours to read */ }
  }
  return pids;
}

function get(url, headers = {}) {
  return new Promise((resolve, reject) => {
    http.get(url, { headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ res, body: Buffer.concat(chunks).toString('utf8') }));
    }).on('error', reject);
  });
}

// One MJPEG viewer: counts parts and bytes from the moment counting starts.
class Viewer {
  constructor(url, headers) {
    this.frames = 0;
    this.bytes = 0;
    this.counting = false;
    this.tail = Buffer.alloc(0);
    this.request = http.get(url, { headers, agent: false }, (res) => {
      res.on('data', (chunk) => this.onData(chunk));
    });
    this.request.on('error', () => {});
  }

  onData(chunk) {
    if (!this.counting) return;
    this.bytes += chunk.length;
    const data = Buffer.concat([this.tail, chunk]);
    for (const marker of Viewer.MARKERS) {
      for (let at = data.indexOf(marker); at >= 0; at = data.indexOf(marker, at + marker.length)) {
        if (at + marker.length > this.tail.length) this.frames += 1;
      }
    }
    this.tail = data.subarray(Math.max(0, data.length - 32));
  }

  stop() { this.request.destroy(); }
}
Viewer.MARKERS = [Buffer.from('Content-Type: image/jpeg'), Buffer.from('Content-type: image/jpeg')];

// A new visitor while the viewers stream: the login page, ping.dyn and a login,
// one after another, a few rounds; the longest wait of each in ms.
async function visit(base) {
  const pages = { login: '/login.html', ping: '/ping.dyn', signin: '/login.dyn?u=demo&p=demo' };
  const worst = { login: 0, ping: 0, signin: 0 };
  for (let round = 0; round < 5; round++) {
    for (const [name, page] of Object.entries(pages)) {
      const t = process.hrtime.bigint();
      await new Promise((resolve) => {
        const r = http.get(`${base}${page}`, { agent: false }, (res) => { res.resume(); res.on('end', resolve); });
        r.on('error', resolve);
      });
      worst[name] = Math.max(worst[name], Number(process.hrtime.bigint() - t) / 1e6);
    }
    await sleep(300);
  }
  return worst;
}

// Requests (not replies or fd notes) in the Wine server's request log between two
// offsets, by name.
function countRequests(file, from, to) {
  const fd = fs.openSync(file, 'r');
  const chunk = Buffer.alloc(1 << 20);
  const byName = {};
  let rest = '';
  for (let at = from; at < to;) {
    const n = fs.readSync(fd, chunk, 0, Math.min(chunk.length, to - at), at);
    if (n <= 0) break;
    at += n;
    const lines = (rest + chunk.toString('latin1', 0, n)).split('\n');
    rest = lines.pop();
    for (const line of lines) {
      const m = /^[0-9a-f]+: ([a-z_]+)\(/.exec(line);
      if (m && !line.includes(') = ')) byName[m[1]] = (byName[m[1]] || 0) + 1;
    }
  }
  fs.closeSync(fd);
  return byName;
}

// options.visitor: base address to time a new visitor against; options.log: the Wine
// server's request log, whose calls in the window are counted (CPU is then not meaningful).
async function measure(urls, headers, pids, options = {}) {
  const viewers = urls.map((u) => new Viewer(u, headers));
  await sleep(WARMUP_MS);
  viewers.forEach((v) => { v.counting = true; });
  const cpu0 = cpuSeconds(pids);
  const log0 = options.log ? fs.statSync(options.log).size : 0;
  const t0 = Date.now();
  const seconds = options.log ? COUNT_SECONDS : SECONDS;
  const [visitor] = await Promise.all([
    options.visitor ? visit(options.visitor) : Promise.resolve(null), sleep(seconds * 1000)]);
  const elapsed = (Date.now() - t0) / 1000;
  const cpu = cpuSeconds(pids) - cpu0;
  const log1 = options.log ? fs.statSync(options.log).size : 0;
  viewers.forEach((v) => v.stop());
  const frames = viewers.reduce((s, v) => s + v.frames, 0);
  const bytes = viewers.reduce((s, v) => s + v.bytes, 0);
  await sleep(1500);  // let the server notice the closed viewers
  return {
    fpsPerViewer: frames / elapsed / urls.length,
    cpuMsPerFrame: frames ? (cpu * 1000) / frames : NaN,
    mbPerSecond: bytes / elapsed / 1e6,
    frames,
    visitor,
    calls: options.log ? countRequests(options.log, log0, log1) : null,
  };
}

// From a counted run: calls per delivered frame (frames counted by the viewers),
// calls per send of the server (one send per stream part when a part goes out
// whole at once), and the commonest calls per send.
function callFigures(r) {
  const total = Object.values(r.calls).reduce((a, b) => a + b, 0);
  const sent = r.calls.send_socket || 0;
  const top = Object.entries(r.calls).sort((a, b) => b[1] - a[1]).slice(0, 6)
    .map(([name, n]) => `${name} ${fmt(n / sent, 2)}`).join(', ');
  return { perFrame: total / r.frames, perSend: total / sent, top };
}

function startServer() {
  const dir = path.join(OUT, 'server');
  const out = execFileSync(path.join(ROOT, 'scripts', 'demo'), {
    env: { ...process.env, MIROVANE_DEMO_DIR: dir, MIROVANE_DEMO_DETACH: '1', MIROVANE_DEMO_SKIP_SETUP: '1' },
    encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'],
  });
  const base = /Open:\s+(http:\/\/127\.0\.0\.1:\d+)\//.exec(out)[1];
  const hostPid = Number(fs.readFileSync(path.join(dir, 'host.pid'), 'utf8'));
  const prefix = path.join(dir, 'wineprefix');
  return {
    base,
    prefix,
    log: `${prefix}.wineserver.log`,
    pids: [hostPid, ...wineserverPids(prefix)],
    stop() {
      try { process.kill(Number(fs.readFileSync(path.join(dir, 'stop.pid'), 'utf8'))); } catch (e) { /* gone */ }
      execFileSync(path.join(ROOT, 'cmake', 'wine-prefix'), ['stop', prefix]);
    },
  };
}

async function login(base) {
  const { res } = await get(`${base}/login.dyn?u=demo&p=demo`);
  const cookie = /WSID=([^;]*)/.exec(res.headers['set-cookie'] || '');
  if (!cookie) throw new Error('the demo user cannot sign in');
  return `WSID=${cookie[1]}`;
}

async function cameras(base, cookie) {
  const { body } = await get(`${base}/api-json.dyn?cmd=getdevtree`, { Cookie: cookie });
  const tree = JSON.parse(body);
  return tree.children[0].children[0].children.map((c) => ({ name: c.data, url: c.attr.camurl }));
}

// Relays one stream of ours, without a cookie, to Motion's network camera input.
function startRelay(sourceUrl, cookie) {
  return new Promise((resolve) => {
    const server = http.createServer((req, res) => {
      http.get(sourceUrl, { headers: { Cookie: cookie }, agent: false }, (up) => {
        res.writeHead(200, { 'Content-Type': up.headers['content-type'] });
        up.pipe(res);
        req.on('close', () => up.destroy());
      });
    });
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

async function startMotion(relayPort, width, height) {
  const dir = path.join(OUT, `motion-${width}`);
  fs.mkdirSync(dir, { recursive: true });
  const streamPort = 20000 + Math.floor(Math.random() * 20000);
  const conf = path.join(dir, 'motion.conf');
  fs.writeFileSync(conf, [
    'daemon off', 'log_level 4', `target_dir ${dir}`, `pid_file ${dir}/motion.pid`,
    `netcam_url http://127.0.0.1:${relayPort}/`, `width ${width}`, `height ${height}`,
    'framerate 25', 'emulate_motion off', 'threshold 100000000', 'picture_output off',
    'movie_output off', 'webcontrol_port 0', `stream_port ${streamPort}`, 'stream_localhost on',
    'stream_maxrate 25', 'stream_quality 75', 'stream_auth_method 0',
  ].join('\n') + '\n');
  const child = spawn('motion', ['-n', '-c', conf], { stdio: ['ignore', 'ignore', 'ignore'] });
  const url = `http://127.0.0.1:${streamPort}/`;
  for (let i = 0; i < 100; i++) {
    await sleep(200);
    const ok = await new Promise((resolve) => {
      const r = http.get(url, (res) => { resolve(res.statusCode === 200); r.destroy(); });
      r.on('error', () => resolve(false));
    });
    if (ok) return { child, url };
  }
  child.kill();
  throw new Error('motion did not start');
}

function row(cells) {
  console.log(cells.map((c, i) => String(c).padStart(i === 0 ? 16 : 11)).join(' '));
}

const fmt = (x, d = 1) => (Number.isFinite(x) ? x.toFixed(d) : '-');

async function main() {
  fs.mkdirSync(OUT, { recursive: true });
  const server = startServer();
  const results = [];
  const scale = [];
  try {
    const cookie = await login(server.base);
    const all = await cameras(server.base, cookie);
    const camera = all.find((c) => c.name === 'Entrance') || all[0];
    const headers = { Cookie: cookie };
    const streamUrl = (c, res) => `${server.base}${c.url}&res=${res}&stream=1`;

    for (const res of ['CIF', '4CIF']) {
      for (const n of [1, 4, 16, 64]) {
        const r = await measure(Array(n).fill(streamUrl(camera, res)), headers, server.pids);
        results.push({ name: `1 cam ${res}`, res, n, ours: r });
      }
    }
    const four = all.slice(0, 4).flatMap((c) => Array(4).fill(streamUrl(c, 'CIF')));
    results.push({ name: '4 cams CIF', res: 'CIF', n: 16, ours: await measure(four, headers, server.pids) });

    const spread = (res, n) => Array.from({ length: n }, (_, i) => streamUrl(all[i % 4], res));
    if (WITH_SCALE) {
      for (const res of ['QCIF', 'CIF']) {
        for (const n of [256, 512]) {
          const r = await measure(spread(res, n), headers, server.pids, { visitor: server.base });
          scale.push({ name: `4 cams ${res}`, res, n, ours: r });
        }
      }
    }
    if (WITH_COUNT) {
      // From here on the Wine server logs every request it serves: counts only.
      // (Its error output must be a file: with /dev/null the switch does not reach the server.)
      const switchLog = fs.openSync(path.join(OUT, 'server-log-switch.txt'), 'w');
      execFileSync('/usr/lib/wine/wine64', ['cmd', '/c', 'exit'], {
        env: { ...process.env, WINEPREFIX: server.prefix, WINELOADER: '/usr/lib/wine/wine64', WINEDEBUG: '+server' },
        stdio: ['ignore', 'ignore', switchLog],
      });
      fs.closeSync(switchLog);
      const one = results.find((x) => x.name === '1 cam CIF' && x.n === 64);
      if (one) one.calls = callFigures(await measure(Array(64).fill(streamUrl(camera, 'CIF')), headers, [], { log: server.log }));
      for (const r of scale.filter((x) => x.n === 256)) {
        r.calls = callFigures(await measure(spread(r.res, r.n), headers, [], { log: server.log }));
      }
    }

    if (WITH_MOTION) {
      for (const [res, w, h] of [['QCIF', 176, 144], ['CIF', 352, 288], ['4CIF', 704, 576]]) {
        if (![...results, ...scale].some((x) => x.res === res)) continue;
        const relay = await startRelay(streamUrl(camera, res), cookie);
        const motion = await startMotion(relay.address().port, w, h);
        try {
          const same = (x) => x.name === `1 cam ${res}` || (x.n >= 256 && x.res === res);
          for (const r of [...results, ...scale].filter(same)) {
            r.motion = await measure(Array(r.n).fill(motion.url), {}, [motion.child.pid]);
          }
        } finally {
          motion.child.kill('SIGTERM');
          relay.close();
        }
      }
    }
  } finally {
    server.stop();
  }

  console.log(`\nMJPEG fan-out, ${SECONDS} s per case after ${WARMUP_MS / 1000} s warm-up; camera 704x576 at 25 fps.`);
  console.log('Mirovane runs under Wine (CPU = its process + the prefix\'s wineserver); Motion runs natively.');
  row(['case', 'viewers', 'fps/viewer', 'ms CPU/frm', 'MB/s', 'motion fps', 'motion ms', 'motion MB/s', 'CPU ratio']);
  for (const r of results) {
    const m = r.motion;
    row([r.name, r.n, fmt(r.ours.fpsPerViewer), fmt(r.ours.cpuMsPerFrame, 3), fmt(r.ours.mbPerSecond, 2),
      m ? fmt(m.fpsPerViewer) : '-', m ? fmt(m.cpuMsPerFrame, 3) : '-', m ? fmt(m.mbPerSecond, 2) : '-',
      m ? fmt(m.cpuMsPerFrame / r.ours.cpuMsPerFrame, 2) : '-']);
  }
  console.log('CPU ratio: Motion\'s CPU per delivered frame divided by Mirovane\'s (above 1: Mirovane costs less).');
  const counted = [...results, ...scale].filter((x) => x.calls !== undefined);
  if (counted.length) {
    console.log(`\nWine server calls (its request log, ${COUNT_SECONDS} s per case):`);
    for (const r of counted) {
      const c = r.calls;
      console.log(`${r.name} x ${r.n}: ${fmt(c.perFrame, 2)} per delivered frame; ${fmt(c.perSend, 2)} per send (${c.top})`);
    }
  }
  if (scale.length) {
    console.log(`\nScale: viewers spread over the four cameras; a new visitor's longest wait (of 5) while they stream.`);
    row(['case', 'viewers', 'fps/viewer', 'ms CPU/frm', 'calls/frm', 'login ms', 'ping ms', 'sign-in ms', 'motion fps', 'motion ms']);
    for (const r of scale) {
      const m = r.motion, v = r.ours.visitor || {};
      row([r.name, r.n, fmt(r.ours.fpsPerViewer), fmt(r.ours.cpuMsPerFrame, 3), r.calls === undefined ? '-' : fmt(r.calls.perFrame, 2),
        fmt(v.login, 0), fmt(v.ping, 0), fmt(v.signin, 0), m ? fmt(m.fpsPerViewer) : '-', m ? fmt(m.cpuMsPerFrame, 3) : '-']);
    }
    console.log('Motion serves one camera\'s stream (relayed from Mirovane) to the same number of viewers.');
  }
}

main().catch((e) => { console.error(e); process.exitCode = 1; });
