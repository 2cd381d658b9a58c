#!/usr/bin/env node
// The player host for development and tests: serves the reference player page and
// the local video folder over HTTPS on loopback. Built on Node's own modules only.
//
//   node web/server.js --cert server.pem --key server.key --videos DIR
//                      [--port 8443] [--test-pages] [--access-log FILE] [--ready-file FILE]
//
// What is served, and nothing else (everything else answers 404):
//   GET/HEAD /patcher/zarv-compact-v1/zarv-tv-player.html   the player page
//   GET/HEAD /videos/<id>.webm    <id> exactly 11 of [A-Za-z0-9_-], from the video folder
// With --test-pages (tests and the benchmark only), the player path answers with a
// test page chosen by the video id in the query, when the id names one; see
// TEST_PAGES below. Production serving stays the two routes above.
'use strict';

const fs = require('fs');
const https = require('https');
const path = require('path');

const PLAYER_PATH = '/patcher/zarv-compact-v1/zarv-tv-player.html';
const VIDEO_ID = /^[A-Za-z0-9_-]{11}$/;
const VIDEO_PATH = /^\/videos\/([A-Za-z0-9_-]{11})\.webm$/;

// Test pages keyed by the video id of the player URL. Each id is itself a valid
// video id, so the host navigates to it like any other.
const TEST_PAGES = {
  testPopup01: { file: 'popup.html', status: 200 },
  test404Page: { file: 'not-found.html', status: 404 },
  benchCanvas: { file: 'bench-canvas.html', status: 200 },
};
const TEST_ONLY_FILES = {
  '/test/popup-target.html': 'popup-target.html',
};

// Exit codes that tell a caller why the server did not come up.
const EXIT_USAGE = 2;
const EXIT_PORT_IN_USE = 3;
const EXIT_LISTEN_FAILED = 4;

function usage(message) {
  process.stderr.write(`server.js: ${message}\n` +
    'usage: node server.js --cert FILE --key FILE --videos DIR [--port N] ' +
    '[--test-pages] [--access-log FILE] [--ready-file FILE]\n');
  process.exit(EXIT_USAGE);
}

function parseArgs(argv) {
  const opts = { port: 8443, testPages: false };
  const withValue = new Set(['--cert', '--key', '--videos', '--port', '--access-log', '--ready-file']);
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--test-pages') { opts.testPages = true; continue; }
    if (!withValue.has(arg)) usage(`unknown argument "${arg}"`);
    if (i + 1 >= argv.length) usage(`${arg} needs a value`);
    const value = argv[++i];
    switch (arg) {
      case '--cert': opts.cert = value; break;
      case '--key': opts.key = value; break;
      case '--videos': opts.videos = value; break;
      case '--access-log': opts.accessLog = value; break;
      case '--ready-file': opts.readyFile = value; break;
      case '--port': {
        if (!/^[0-9]{1,5}$/.test(value) || Number(value) < 1 || Number(value) > 65535) {
          usage(`--port wants a number from 1 to 65535, not "${value}"`);
        }
        opts.port = Number(value);
        break;
      }
    }
  }
  if (!opts.cert || !opts.key) usage('--cert and --key are required');
  if (!opts.videos) usage('--videos is required');
  return opts;
}

const opts = parseArgs(process.argv.slice(2));
const videoDir = path.resolve(opts.videos);
// A folder that is not there would serve nothing but 404s, and every video would fail
// with "unknown video id": better said at once.
let videoDirStat = null;
try {
  videoDirStat = fs.statSync(videoDir);
} catch (err) {
  usage(`--videos names "${opts.videos}", which does not exist (${err.code || err.message})`);
}
if (!videoDirStat.isDirectory()) usage(`--videos names "${opts.videos}", which is not a folder`);
const pageFile = path.join(__dirname, 'player', 'zarv-tv-player.html');
const testPageDir = path.join(__dirname, 'test-pages');

let accessLog = null;
if (opts.accessLog) accessLog = fs.openSync(opts.accessLog, 'a');

function logRequest(req, status) {
  if (accessLog === null) return;
  fs.writeSync(accessLog, `${req.method} ${req.url} ${status}\n`);
}

function send(req, res, status, headers, body) {
  res.writeHead(status, headers);
  res.end(req.method === 'HEAD' ? undefined : body);
  logRequest(req, status);
}

function notFound(req, res) {
  send(req, res, 404, { 'Content-Type': 'text/plain; charset=utf-8' }, 'Not found\n');
}

function sendHtmlFile(req, res, file, status) {
  fs.readFile(file, (err, data) => {
    if (err) return notFound(req, res);
    send(req, res, status, {
      'Content-Type': 'text/html; charset=utf-8',
      'Cache-Control': 'no-store',
      'X-Content-Type-Options': 'nosniff',
    }, data);
  });
}

// Parses a single "bytes=" range against the file size. Returns {start, end} with
// an inclusive end, null when there is no usable Range header, or 'unsatisfiable'.
function parseRange(header, size) {
  if (!header) return null;
  const m = /^bytes=(\d*)-(\d*)$/.exec(header.trim());
  if (!m) return null;  // Multiple ranges or other units: answer with the whole file.
  let start;
  let end;
  if (m[1] === '' && m[2] === '') return null;
  if (m[1] === '') {
    const suffix = Number(m[2]);
    if (suffix === 0) return 'unsatisfiable';
    start = Math.max(0, size - suffix);
    end = size - 1;
  } else {
    start = Number(m[1]);
    end = m[2] === '' ? size - 1 : Math.min(Number(m[2]), size - 1);
    if (m[2] !== '' && Number(m[2]) < start) return null;
  }
  if (start >= size) return 'unsatisfiable';
  return { start, end };
}

function sendVideo(req, res, id) {
  // The id has been checked against the 11-character alphabet, so the joined path
  // stays inside the video folder; lstat refuses links out of it as well.
  const file = path.join(videoDir, `${id}.webm`);
  fs.lstat(file, (err, st) => {
    if (err || !st.isFile()) return notFound(req, res);
    const size = st.size;
    const base = {
      'Content-Type': 'video/webm',
      'Accept-Ranges': 'bytes',
      'Cache-Control': 'no-store',
      'X-Content-Type-Options': 'nosniff',
    };
    const range = parseRange(req.headers.range, size);
    if (range === 'unsatisfiable') {
      return send(req, res, 416, { ...base, 'Content-Range': `bytes */${size}` }, '');
    }
    const status = range ? 206 : 200;
    const start = range ? range.start : 0;
    const end = range ? range.end : size - 1;
    const headers = { ...base, 'Content-Length': String(size === 0 ? 0 : end - start + 1) };
    if (range) headers['Content-Range'] = `bytes ${start}-${end}/${size}`;
    res.writeHead(status, headers);
    logRequest(req, status);
    if (req.method === 'HEAD' || size === 0) return res.end();
    const stream = fs.createReadStream(file, { start, end });
    stream.on('error', () => res.destroy());
    stream.pipe(res);
  });
}

function handle(req, res) {
  if (req.method !== 'GET' && req.method !== 'HEAD') {
    return send(req, res, 405, { 'Allow': 'GET, HEAD', 'Content-Type': 'text/plain' }, 'Method not allowed\n');
  }
  let url;
  try {
    url = new URL(req.url, 'https://localhost');
  } catch {
    return notFound(req, res);
  }
  // The raw path is compared, never a decoded or normalised one, so "%2e%2e" and
  // similar spellings simply match nothing.
  const rawPath = req.url.split('?')[0];
  if (rawPath === PLAYER_PATH) {
    const id = url.searchParams.get('video');
    if (opts.testPages && id !== null && Object.hasOwn(TEST_PAGES, id)) {
      const page = TEST_PAGES[id];
      return sendHtmlFile(req, res, path.join(testPageDir, page.file), page.status);
    }
    return sendHtmlFile(req, res, pageFile, 200);
  }
  const video = VIDEO_PATH.exec(rawPath);
  if (video && VIDEO_ID.test(video[1])) return sendVideo(req, res, video[1]);
  if (opts.testPages && Object.hasOwn(TEST_ONLY_FILES, rawPath)) {
    return sendHtmlFile(req, res, path.join(testPageDir, TEST_ONLY_FILES[rawPath]), 200);
  }
  return notFound(req, res);
}

let tls;
try {
  tls = { cert: fs.readFileSync(opts.cert), key: fs.readFileSync(opts.key) };
} catch (err) {
  process.stderr.write(`server.js: cannot read the certificate or key: ${err.message}\n`);
  process.exit(EXIT_USAGE);
}

// "localhost" may resolve to either loopback address, so both are served. The IPv6
// one is optional: a machine without IPv6 on loopback still gets the IPv4 one.
const addresses = [{ host: '127.0.0.1', required: true }, { host: '::1', required: false }];
let pending = addresses.length;
const servers = [];

function listening() {
  if (--pending > 0) return;
  process.stdout.write(`serving https://localhost:${opts.port}${PLAYER_PATH} from ${videoDir}\n`);
  if (opts.readyFile) fs.writeFileSync(opts.readyFile, `${process.pid}\n`);
}

for (const { host, required } of addresses) {
  const server = https.createServer(tls, handle);
  server.on('error', (err) => {
    if (!required && (err.code === 'EADDRNOTAVAIL' || err.code === 'EAFNOSUPPORT')) {
      listening();
      return;
    }
    if (err.code === 'EADDRINUSE') {
      process.stderr.write(`server.js: port ${opts.port} on ${host} is already in use\n`);
      process.exit(EXIT_PORT_IN_USE);
    }
    process.stderr.write(`server.js: cannot listen on ${host}:${opts.port}: ${err.message}\n`);
    process.exit(EXIT_LISTEN_FAILED);
  });
  server.listen({ host, port: opts.port, ipv6Only: host === '::1' }, listening);
  servers.push(server);
}

function stop() {
  for (const s of servers) s.close();
  process.exit(0);
}
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
