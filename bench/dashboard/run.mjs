// SPDX-License-Identifier: Apache-2.0
// The dashboard's cost to a busy line: one tarn_station burning N paced
// tarn_sim devices (921600 bps) with three dashboards open in headless
// Chromium, against the same station without --http, alternately in the
// same run. Prints the throughput of both (devices an hour, per port, and a
// port's own pace: its job's start to end) and their ratio, the station's
// CPU time beyond the plain station's (the serving) as a share of one core,
// and the delay from a job's end (the event's time) to its tile showing it,
// measured in the browsers.
//
// node bench/dashboard/run.mjs BUILD_DIR [devices, default 32] [rounds, default 2]
// (after ./scripts/test.sh or `npm ci` in tests/dashboard_browser)
import {readdirSync, readFileSync, rmSync} from 'node:fs';
import {resolve} from 'node:path';

import {Station, launchBrowser, makeStationDir, plug, until} from '../../tests/dashboard_browser/harness.mjs';

const bin = resolve(process.argv[2] || 'build');
const devices = Number(process.argv[3] || 32);
const rounds = Number(process.argv[4] || 2);
const kDashboards = 3;
const kBaud = 921600;

// User + system time of a process so far, in seconds (from /proc).
function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;  // utime, stime in clock ticks of 1/100 s
}

// CPU seconds of the browser this process started: all its processes, and
// its renderers (the pages' own processes) alone.
function browserCpuSeconds() {
  const children = new Map();
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const parent = Number(readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
      children.set(parent, [...(children.get(parent) || []), Number(pid)]);
    } catch {
      // gone meanwhile
    }
  }
  let total = 0;
  let renderers = 0;
  const pending = (children.get(process.pid) || []).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('chrom');
    } catch {
      return false;
    }
  });
  while (pending.length) {
    const pid = pending.pop();
    try {
      const cpu = cpuSeconds(pid);
      total += cpu;
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) renderers += cpu;
    } catch {
      // gone meanwhile
    }
    pending.push(...(children.get(pid) || []));
  }
  return {total, renderers};
}

// Records, in the page, how long after each job's end its tile showed it.
function watchTiles() {
  window.tileDelays = [];
  new MutationObserver((records) => {
    for (const record of records) {
      const ended = Date.parse(record.target.dataset.ended);
      requestAnimationFrame(() => window.tileDelays.push(Date.now() - ended));
    }
  }).observe(document.getElementById('tiles'), {subtree: true, attributes: true, attributeFilter: ['data-ended']});
}

// Reads an event stream to its end, as a page does, without drawing.
async function readStream(url, stop) {
  const reply = await fetch(url + 'events', {signal: stop.signal});
  const reader = reply.body.getReader();
  try {
    while (!(await reader.read()).done) {
      // only the reading costs the station
    }
  } catch {
    // stopped
  }
}

// kind: 'plain' (no --http), 'pages' (three dashboards in Chromium) or
// 'streams' (three plain readers of /events).
async function round(browser, kind) {
  const dir = makeStationDir(bin, {appBytes: 1 << 20, settings: {CodeSize: '65535'}});
  const station = new Station(bin, dir, kind === 'plain' ? [] : ['--http=127.0.0.1:0']);
  const pages = [];
  const stop = new AbortController();
  if (kind === 'streams') {
    const url = await station.url();
    for (let i = 0; i < kDashboards; ++i) readStream(url, stop);
  }
  if (kind === 'pages') {
    const url = await station.url();
    for (let i = 0; i < kDashboards; ++i) {
      const page = await browser.newPage({viewport: {width: 1366, height: 768}});
      await page.goto(url);
      await page.waitForSelector('#link[data-state="live"]');
      await page.evaluate(watchTiles);
      pages.push(page);
    }
  }
  const cpuBefore = cpuSeconds(station.process.pid);
  const browserBefore = browserCpuSeconds();
  const sims = await Promise.all(Array.from({length: devices}, (_, i) =>
    plug(bin, dir, `COM${i + 1}`, `BENCH-${i + 1}`, [`--baud=${kBaud}`, '--exit-on-close=300'])));
  await until(() => (station.events.filter((e) => e.event === 'job_end').length >= devices ? true : undefined),
              'every job end', 600000);
  const cpu = cpuSeconds(station.process.pid) - cpuBefore;
  const browserAfter = browserCpuSeconds();
  const browserCpu = browserAfter.total - browserBefore.total;
  const rendererCpu = browserAfter.renderers - browserBefore.renderers;
  const delays = [];
  for (const page of pages) {
    await page.waitForFunction((n) => window.tileDelays.length >= n, devices);
    delays.push(...await page.evaluate(() => window.tileDelays));
    await page.close();
  }
  stop.abort();
  const code = await station.stop();
  for (const sim of sims) sim.kill();
  rmSync(dir, {recursive: true, force: true});
  const times = (kind) => station.events.filter((e) => e.event === kind).map((e) => Date.parse(e.time));
  const seconds = (Math.max(...times('job_end')) - Math.min(...times('job_start'))) / 1000;
  // A port's own pace, apart from when its device was plugged: its job's
  // start to its end; and how far apart the jobs started.
  const started = new Map(station.events.filter((e) => e.event === 'job_start').map((e) => [e.port, Date.parse(e.time)]));
  const jobSeconds = median(station.events.filter((e) => e.event === 'job_end' && started.has(e.port))
                                .map((e) => (Date.parse(e.time) - started.get(e.port)) / 1000));
  const startSpread = (Math.max(...times('job_start')) - Math.min(...times('job_start'))) / 1000;
  // The station's own share of that spread: each port's first port_up to its job's start.
  const up = new Map();
  for (const e of station.events) if (e.event === 'port_up' && !up.has(e.port)) up.set(e.port, Date.parse(e.time));
  const pickUps = [...started].filter(([port]) => up.has(port)).map(([port, time]) => (time - up.get(port)) / 1000);
  const pickUp = pickUps.length ? Math.max(...pickUps) : NaN;
  const failed = station.events.filter((e) => e.event === 'job_end' && !e.ok);
  for (const end of failed) console.log(`  ${end.port} failed: ${end.code} ${end.text}`);
  return {seconds, perHour: devices / seconds * 3600, jobSeconds, startSpread, pickUp, cpu, browserCpu, rendererCpu, delays,
          ok: code === 0 && failed.length === 0};
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

const browser = await launchBrowser();
const results = {plain: [], pages: [], streams: []};
console.log(`${devices} devices at ${kBaud} bps, ${rounds} rounds each; with --http ${kDashboards} dashboards open ` +
            `in Chromium on this machine (pages) or ${kDashboards} readers of /events (streams)`);
console.log('round  station        seconds  devices/hour  per port/h  job s (median)  starts within s  ' +
            'port_up to start s (max)  station CPU s  browsers CPU s  ok');
for (let r = 1; r <= rounds; ++r) {
  for (const kind of ['plain', 'pages', 'streams']) {
    const result = await round(browser, kind);
    results[kind].push(result);
    console.log(`${String(r).padEnd(6)} ${kind.padEnd(14)} ${result.seconds.toFixed(2).padStart(7)}  ` +
                `${result.perHour.toFixed(0).padStart(12)}  ${(result.perHour / devices).toFixed(1).padStart(10)}  ` +
                `${result.jobSeconds.toFixed(3).padStart(14)}  ${result.startSpread.toFixed(3).padStart(15)}  ` +
                `${result.pickUp.toFixed(3).padStart(24)}  ` +
                `${result.cpu.toFixed(2).padStart(13)}  ` +
                `${result.browserCpu.toFixed(2).padStart(14)}  ${result.ok}`);
  }
}
await browser.close();

for (const kind of ['pages', 'streams']) {
  const ratios = results[kind].map((http, i) => http.perHour / results.plain[i].perHour);
  const serving = results[kind].map((http, i) => (http.cpu - results.plain[i].cpu) / http.seconds * 100);
  console.log(`${kind}: throughput with / without --http: median ${median(ratios).toFixed(3)} (aim >= 0.99); ` +
              `station CPU for serving: median ${median(serving).toFixed(2)} % of a core (aim < 2 %)`);
}
const perPage = results.pages.map((result) => result.rendererCpu / result.seconds / kDashboards * 100);
console.log(`pages: renderer CPU per page: median ${median(perPage).toFixed(1)} % of a core (aim <= 3 %)`);
const delays = results.pages.flatMap((result) => result.delays);
const p95 = [...delays].sort((a, b) => a - b)[Math.floor(delays.length * 0.95)];
console.log(`job end -> tile shown: median ${median(delays)} ms, 95th percentile ${p95} ms, ` +
            `max ${Math.max(...delays)} ms over ${delays.length} tiles (aim < 300 ms)`);
process.exit(Object.values(results).flat().every((result) => result.ok) ? 0 : 1);
