#!/usr/bin/env node
// The peers of the TV host benchmark: the same page through Playwright on the same
// Chromium, once as a CDP screencast loop and once as a screenshot loop (JPEG and
// PNG). Each reports images per second and the age of each image when it arrived,
// read from the time stamp the page draws into its pixels.
//
//   node peers.js --url URL [--seconds N] [--out FILE] [--profile-root DIR]
//
// Certificate checks stay on: run it with a HOME whose NSS database trusts the
// player host's CA (tv-bench does).
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');
const jpeg = require('jpeg-js');
const { PNG } = require('pngjs');

function args() {
  const o = { seconds: 10, out: null, url: null, profileRoot: os.tmpdir() };
  const a = process.argv.slice(2);
  for (let i = 0; i < a.length; i += 2) {
    if (a[i] === '--url') o.url = a[i + 1];
    else if (a[i] === '--seconds') o.seconds = Number(a[i + 1]);
    else if (a[i] === '--out') o.out = a[i + 1];
    else if (a[i] === '--profile-root') o.profileRoot = a[i + 1];
    else throw new Error(`unknown argument ${a[i]}`);
  }
  if (!o.url) throw new Error('--url is required');
  return o;
}

// The stamp layout is described in web/test-pages/bench-canvas.html.
function decodeStamp(rgba, width) {
  const BLOCK = 20, X0 = 8, Y0 = 8, PER_ROW = 24;
  const bits = [];
  for (let i = 0; i < 48; i++) {
    const cx = X0 + (i % PER_ROW) * BLOCK + BLOCK / 2;
    const cy = Y0 + Math.floor(i / PER_ROW) * BLOCK + BLOCK / 2;
    let sum = 0;
    for (let dy = -2; dy <= 2; dy += 2) {
      for (let dx = -2; dx <= 2; dx += 2) {
        const p = ((cy + dy) * width + (cx + dx)) * 4;
        sum += Math.floor((rgba[p] + rgba[p + 1] + rgba[p + 2]) / 3);
      }
    }
    const mean = Math.floor(sum / 9);
    if (mean > 96 && mean < 160) return -1;
    bits.push(mean >= 128 ? 1 : 0);
  }
  let value = 0n;
  for (let i = 0; i < 44; i++) value = (value << 1n) | BigInt(bits[i]);
  let check = 0;
  for (let i = 44; i < 48; i++) check = (check << 1) | bits[i];
  let v = value, sum = 0n;
  for (let k = 0; k < 11; k++) { sum += v & 15n; v >>= 4n; }
  if (Number(sum & 15n) !== check) return -1;
  return Number(value);
}

function decode(buffer, type) {
  if (type === 'png') {
    const png = PNG.sync.read(buffer);
    return { data: png.data, width: png.width };
  }
  const img = jpeg.decode(buffer, { useTArray: true, formatAsRGBA: true });
  return { data: img.data, width: img.width };
}

// Decodes kept images after the measurement: the latency of each is its time of
// arrival minus the stamp it shows.
function decodeKept(kept, type) {
  const latencies = [];
  let stamped = 0, decodeMs = 0;
  for (const { received, buffer } of kept) {
    const t0 = performance.now();
    const img = decode(buffer, type);
    decodeMs += performance.now() - t0;
    const stamp = decodeStamp(img.data, img.width);
    if (stamp >= 0) { stamped++; latencies.push(received - stamp); }
  }
  return { latencies, stamped, decodeMs: kept.length ? decodeMs / kept.length : -1 };
}

function percentile(values, p) {
  if (values.length === 0) return -1;
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.round((p / 100) * (s.length - 1)))];
}

function cpuSecondsOf(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(f[11]) + Number(f[12])) / 100;  // utime, stime at fields 14, 15
  } catch {
    return null;
  }
}

function chromiumPids(marker) {
  const pids = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (fs.readFileSync(`/proc/${name}/cmdline`, 'utf8').includes(marker)) pids.push(Number(name));
    } catch { /* gone */ }
  }
  return pids;
}

class CpuGroup {
  constructor(marker) { this.marker = marker; this.first = new Map(); this.last = new Map(); this.sampled = false; }
  sample() {
    for (const pid of chromiumPids(this.marker)) {
      const s = cpuSecondsOf(pid);
      if (s === null) continue;
      if (!this.sampled) this.first.set(pid, s);
      else if (!this.first.has(pid)) this.first.set(pid, 0);
      this.last.set(pid, s);
    }
    this.sampled = true;
  }
  seconds() {
    let t = 0;
    for (const [pid, s] of this.last) t += s - (this.first.get(pid) || 0);
    return t;
  }
}

async function withPage(opts, fn) {
  const profile = fs.mkdtempSync(path.join(opts.profileRoot, 'tv-bench-peer-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: fs.existsSync('/usr/lib/chromium/chromium') ? '/usr/lib/chromium/chromium' : '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update', '--disable-sync',
           '--no-first-run', '--disable-gpu', '--autoplay-policy=no-user-gesture-required'],
    viewport: { width: 960, height: 540 },
    deviceScaleFactor: 1,
  });
  try {
    const page = context.pages()[0] || await context.newPage();
    await page.goto(opts.url, { waitUntil: 'load' });
    await page.waitForTimeout(2000);
    return await fn(page, new CpuGroup(profile));
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

async function screencast(opts) {
  return withPage(opts, async (page, cpu) => {
    const cdp = await page.context().newCDPSession(page);
    // Images are only kept during the window and decoded afterwards, so that the
    // decoding (which a real consumer would pay too, see decode_ms_mean) never slows
    // the loop being measured.
    const kept = [];
    let measuring = false;
    cdp.on('Page.screencastFrame', (ev) => {
      const received = Date.now();
      cdp.send('Page.screencastFrameAck', { sessionId: ev.sessionId }).catch(() => {});
      if (measuring) kept.push({ received, data: ev.data });
    });
    await cdp.send('Page.bringToFront');
    await cdp.send('Page.startScreencast', { format: 'jpeg', quality: 80, maxWidth: 960, maxHeight: 540, everyNthFrame: 1 });
    await page.waitForTimeout(1000);
    const node0 = process.cpuUsage();
    cpu.sample();
    const t0 = Date.now();
    measuring = true;
    await page.waitForTimeout(opts.seconds * 1000);
    measuring = false;
    const window = (Date.now() - t0) / 1000;
    cpu.sample();
    const node = process.cpuUsage(node0);
    await cdp.send('Page.stopScreencast');
    const { latencies, stamped, decodeMs } = decodeKept(kept.map((k) => ({ received: k.received, buffer: Buffer.from(k.data, 'base64') })), 'jpeg');
    return {
      fps: kept.length / window, stamped, latency_p50_ms: percentile(latencies, 50), latency_p95_ms: percentile(latencies, 95),
      decode_ms_mean: decodeMs,
      cpu_node_per_s: (node.user + node.system) / 1e6 / window, cpu_chromium_per_s: cpu.seconds() / window,
    };
  });
}

async function screenshots(opts, type) {
  return withPage(opts, async (page, cpu) => {
    const kept = [];
    const node0 = process.cpuUsage();
    cpu.sample();
    const t0 = Date.now();
    while (Date.now() - t0 < opts.seconds * 1000) {
      const buffer = await page.screenshot(type === 'jpeg' ? { type, quality: 80 } : { type });
      kept.push({ received: Date.now(), buffer });
    }
    const window = (Date.now() - t0) / 1000;
    cpu.sample();
    const node = process.cpuUsage(node0);
    const { latencies, stamped, decodeMs } = decodeKept(kept, type);
    return {
      fps: kept.length / window, stamped, decode_ms_mean: decodeMs, latency_p50_ms: percentile(latencies, 50), latency_p95_ms: percentile(latencies, 95),
      cpu_node_per_s: (node.user + node.system) / 1e6 / window, cpu_chromium_per_s: cpu.seconds() / window,
    };
  });
}

(async () => {
  const opts = args();
  const results = {
    screencast: await screencast(opts),
    screenshot_jpeg: await screenshots(opts, 'jpeg'),
    screenshot_png: await screenshots(opts, 'png'),
  };
  const lines = [];
  for (const [name, figures] of Object.entries(results)) {
    for (const [key, value] of Object.entries(figures)) lines.push(`${name}.${key} ${Number(value).toFixed(4)}`);
  }
  const text = lines.join('\n') + '\n';
  if (opts.out) fs.writeFileSync(opts.out, text);
  process.stdout.write(text);
})().catch((err) => {
  process.stderr.write(`peers.js: ${err.stack || err}\n`);
  process.exit(1);
});
