// SPDX-License-Identifier: Apache-2.0
// What hostile or merely numerous HTTP clients cost an idle tarn_station
// --http: oversized bodies (declared and chunked, with and without the
// token), 256 event streams opened at once plus one more, /api/state while
// the streams and 300 slow connections are open, and the station's memory
// and threads before, during and after. Prints the figures; asserts nothing.
//
// node bench/dashboard/abuse.mjs BUILD_DIR
import {readFileSync, rmSync, writeFileSync} from 'node:fs';
import {connect} from 'node:net';
import {join, resolve} from 'node:path';

import {Station, makeStationDir, sleep} from '../../tests/dashboard_browser/harness.mjs';

const bin = resolve(process.argv[2] || 'build');
const kToken = 'abuse-bench-token-0123456789abcdef';
const kStreams = 256;
const kSlow = 300;
// A first byte that has not come by then counts as never.
const kGiveUpMs = 30000;

// Resident memory (MiB), its peak, and threads of a process.
function usage(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(status.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm'))[1]);
  return {rss: field('VmRSS') / 1024, peak: field('VmHWM') / 1024, threads: field('Threads')};
}

function show(label, figures) {
  console.log(`${label.padEnd(44)} rss ${figures.rss.toFixed(1)} MiB, peak ${figures.peak.toFixed(1)} MiB, ` +
              `threads ${figures.threads}`);
}

// A connection that sends head (and body, if any) and collects the answer;
// resolves with the status, the ms to the first byte and the ms to the end.
function exchange(port, head, {body = null, chunked = 0, wantEnd = true} = {}) {
  return new Promise((done) => {
    const started = performance.now();
    const socket = connect(port, '127.0.0.1');
    let received = '';
    let first = null;
    socket.on('error', () => {});
    socket.on('data', (chunk) => {
      first ??= performance.now() - started;
      received += chunk.toString('latin1');
      if (!wantEnd && received.includes('\r\n\r\n')) finish();
    });
    setTimeout(() => finish(), kGiveUpMs);
    const finish = () => {
      socket.destroy();
      done({status: Number(received.slice(9, 12)) || 0, first, total: performance.now() - started});
    };
    socket.on('close', finish);
    socket.write(head);
    if (body) socket.write(body);
    if (chunked) {
      // chunked bytes in 1 MiB chunks, as fast as the server takes them
      const piece = Buffer.concat([Buffer.from('100000\r\n'), Buffer.alloc(0x100000, 120), Buffer.from('\r\n')]);
      let left = chunked;
      const pump = () => {
        while (left > 0) {
          --left;
          if (!socket.write(piece)) return socket.once('drain', pump);
        }
        socket.write('0\r\n\r\n');
      };
      pump();
    }
  });
}

const auth = `Authorization: Bearer ${kToken}\r\n`;
const post = (path, extra) => `POST ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\n${extra}\r\n`;

const dir = makeStationDir(bin);
writeFileSync(join(dir, 'token.txt'), kToken + '\n');
const station = new Station(bin, dir, ['--http=127.0.0.1:0', '--http-token=token.txt']);
try {
  const port = Number((await station.url()).match(/:(\d+)\//)[1]);
  const pid = station.process.pid;
  await sleep(500);
  const idle = usage(pid);
  show('idle', idle);

  for (const [label, head, options] of [
    ['100 MB Content-Length, no token', post('/api/stop', 'Content-Length: 100000000\r\n'),
     {body: Buffer.alloc(100000000, 120)}],
    ['100 MB Content-Length, token', post('/api/stop', auth + 'Content-Length: 100000000\r\n'),
     {body: Buffer.alloc(100000000, 120)}],
    ['64 MiB chunked, token', post('/api/stop', auth + 'Transfer-Encoding: chunked\r\n'), {chunked: 64}],
  ]) {
    const answer = await exchange(port, head, options);
    console.log(`${label.padEnd(44)} status ${answer.status}, first byte after ${answer.first?.toFixed(0)} ms`);
    show('  after it', usage(pid));
  }

  const get = (path) => `GET ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\n${auth}\r\n`;
  const streams = [];
  const firsts = await Promise.all(Array.from({length: kStreams}, () => new Promise((done) => {
    const started = performance.now();
    const socket = connect(port, '127.0.0.1');
    socket.on('error', () => {});
    socket.once('data', () => done(performance.now() - started));
    setTimeout(() => done(Infinity), kGiveUpMs);
    socket.write(get('/events'));
    streams.push(socket);
  })));
  firsts.sort((a, b) => a - b);
  console.log(`${kStreams} streams at once: first byte median ${firsts[kStreams >> 1].toFixed(0)} ms, ` +
              `max ${firsts[kStreams - 1].toFixed(0)} ms, over 1 s: ${firsts.filter((ms) => ms > 1000).length}, ` +
              `none in ${kGiveUpMs / 1000} s: ${firsts.filter((ms) => ms === Infinity).length}`);
  const extra = await exchange(port, get('/events'), {wantEnd: false});
  console.log(`stream ${kStreams + 1}: status ${extra.status} after ${extra.first?.toFixed(0)} ms`);

  const slow = Array.from({length: kSlow}, () => {
    const socket = connect(port, '127.0.0.1');
    socket.on('error', () => {});
    socket.write('GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n');  // never finished
    return socket;
  });
  await sleep(500);
  show(`${kStreams} streams + ${kSlow} slow connections`, usage(pid));
  const times = [];
  for (let i = 0; i < 100; ++i) {
    const answer = await exchange(port, get('/api/state').replace('\r\n\r\n', '\r\nConnection: close\r\n\r\n'));
    times.push(answer.status === 200 ? answer.total : Infinity);
    await sleep(20);
  }
  times.sort((a, b) => a - b);
  console.log(`/api/state meanwhile: median ${times[50].toFixed(1)} ms, p99 ${times[98].toFixed(1)} ms, ` +
              `max ${times[99].toFixed(1)} ms`);

  for (const socket of [...streams, ...slow]) socket.destroy();
  await sleep(20000);  // past the streams' keep-alive and the idle limit of the server's threads
  show('20 s after every client went', usage(pid));
} finally {
  await station.stop();
  rmSync(dir, {recursive: true, force: true});
}
