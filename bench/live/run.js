#!/usr/bin/env node
// MJPEG fan-out: many viewers of one camera, and of four cameras, from Mirovane under
// Wine with the simulated DVR server's default scenario; then Motion (Debian's
// `motion`) re-serving the same source stream as MJPEG to the same viewer counts.
// Prints delivered frames per second per viewer, server CPU time per delivered
// frame, and bytes per second. Everything talks to 127.0.0.1 only.
//   node bench/live/run.js [--seconds 6] [--no-motion]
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

async function measure(urls, headers, pids) {
  const viewers = urls.map((u) => new Viewer(u, headers));
  await sleep(WARMUP_MS);
  viewers.forEach((v) => { v.counting = true; });
  const cpu0 = cpuSeconds(pids);
  const t0 = Date.now();
  await sleep(SECONDS * 1000);
  const elapsed = (Date.now() - t0) / 1000;
  const cpu = cpuSeconds(pids) - cpu0;
  viewers.forEach((v) => v.stop());
  const frames = viewers.reduce((s, v) => s + v.frames, 0);
  const bytes = viewers.reduce((s, v) => s + v.bytes, 0);
  await sleep(1500);  // let the server notice the closed viewers
  return {
    fpsPerViewer: frames / elapsed / urls.length,
    cpuMsPerFrame: frames ? (cpu * 1000) / frames : NaN,
    mbPerSecond: bytes / elapsed / 1e6,
    frames,
  };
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

    if (WITH_MOTION) {
      for (const [res, w, h] of [['CIF', 352, 288], ['4CIF', 704, 576]]) {
        const relay = await startRelay(streamUrl(camera, res), cookie);
        const motion = await startMotion(relay.address().port, w, h);
        try {
          for (const r of results.filter((x) => x.name === `1 cam ${res}`)) {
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
}

main().catch((e) => { console.error(e); process.exitCode = 1; });
