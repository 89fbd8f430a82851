// SPDX-License-Identifier: Apache-2.0
// The dashboard's cost to a busy line: one tarn_station burning N tarn_sim
// devices with three dashboards open in headless Chromium, against the same
// station without --http, alternately in the same run. Prints the throughput
// of both (jobs an hour, per port, and a port's own pace: its job's start to
// end) and their ratio, the station's CPU time beyond the plain station's
// (the serving) as a share of one core, a page's renderer CPU
// beside that of a page on an idle station, and the delay from a job's end
// (the event's time) to its tile showing it, measured in the browsers.
//
// node bench/dashboard/run.mjs BUILD_DIR [devices, default 32] [rounds, default 2]
//      [--fast=SECONDS] [--baseline=OTHER_BUILD_DIR] [--stagger=MS]
// Devices are paced at 921600 bps and burn a 1 MiB image once each; with
// --fast they burn a small package and come back as new ones for SECONDS. --baseline adds rounds whose pages are
// served by the other build's station (its page and its event stream).
// They are plugged at once, or with --stagger one after another MS apart.
// (after ./scripts/test.sh or `npm ci` in tests/dashboard_browser)
import {rmSync} from 'node:fs';
import {loadavg} from 'node:os';
import {resolve} from 'node:path';

import {Station, makeStationDir, sleep, until} from '../../tests/dashboard_browser/harness.mjs';
import {Line, benchArgs, browserProcesses, cpuBetween, cpuSeconds, launchMeasuredBrowser, watchTiles} from './line.mjs';

const {options, words: [buildArg, devicesArg, roundsArg]} = benchArgs();
const bin = resolve(buildArg || 'build');
const devices = Number(devicesArg || 32);
const rounds = Number(roundsArg || 2);
const fastSeconds = options.fast ? Number(options.fast) : 0;
const baseline = options.baseline ? resolve(options.baseline) : null;
const staggerMs = options.stagger ? Number(options.stagger) : 0;
const kDashboards = 3;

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

async function openPages(browser, url) {
  const pages = [];
  for (let i = 0; i < kDashboards; ++i) {
    const page = await browser.newPage({viewport: {width: 1366, height: 768}});
    await page.goto(url);
    await page.waitForSelector('#link[data-state="live"]');
    await page.evaluate(watchTiles);
    pages.push(page);
  }
  return pages;
}

// kind: 'plain' (no --http), 'pages' (three dashboards in Chromium),
// 'baseline' (the same, served by the other build) or 'streams' (three
// plain readers of /events).
async function round({browser, root}, kind) {
  const stationBin = kind === 'baseline' ? baseline : bin;
  const dir = makeStationDir(stationBin, fastSeconds ? {appBytes: 30000} : {appBytes: 1 << 20, settings: {CodeSize: '65535'}});
  const station = new Station(stationBin, dir, kind === 'plain' ? [] : ['--http=127.0.0.1:0']);
  let pages = [];
  const stop = new AbortController();
  if (kind === 'streams') {
    const url = await station.url();
    for (let i = 0; i < kDashboards; ++i) readStream(url, stop);
  }
  if (kind === 'pages' || kind === 'baseline') pages = await openPages(browser, await station.url());
  const cpuBefore = cpuSeconds(station.process.pid);
  const browserBefore = browserProcesses(root);
  const line = new Line(stationBin, dir, devices, {fast: fastSeconds > 0, staggerMs});
  if (fastSeconds) {
    await sleep(fastSeconds * 1000);
    line.stop();
  }
  await line.done();
  const ends = () => station.events.filter((e) => e.event === 'job_end');
  const started = station.events.filter((e) => e.event === 'job_start').length;
  await until(() => (ends().length >= started ? true : undefined), 'every job end', 600000);
  const cpu = cpuSeconds(station.process.pid) - cpuBefore;
  const browserCpu = cpuBetween(browserBefore, browserProcesses(root));
  const delays = [];
  for (const page of pages) {
    await page.waitForFunction((n) => window.tileDelays.length >= n, devices);
    delays.push(...await page.evaluate(() => window.tileDelays));
    await page.close();
  }
  stop.abort();
  const code = await station.stop();
  line.kill();
  rmSync(dir, {recursive: true, force: true});
  const times = (kind) => station.events.filter((e) => e.event === kind).map((e) => Date.parse(e.time));
  const seconds = (Math.max(...times('job_end')) - Math.min(...times('job_start'))) / 1000;
  // A port's own pace, apart from when its device was plugged: each job's
  // start to its end; how far apart the jobs started; and the station's own
  // share of that spread: a port's device attached (plugged) to its port_up,
  // and its port_up to its job's start. A port's time from its port_up to
  // its job's end is its cycle as the station sees it, whenever the bench
  // plugged its device.
  const up = new Map();
  const start = new Map();
  const jobSeconds = [];
  const pickUps = [];
  const sightings = [];
  const cycles = [];
  for (const e of station.events) {
    const time = Date.parse(e.time);
    if (e.event === 'port_up') {
      if (!up.has(e.port) && line.plugged.has(e.port)) sightings.push((time - line.plugged.get(e.port)) / 1000);
      up.set(e.port, time);
    }
    if (e.event === 'job_start') {
      start.set(e.port, time);
      if (up.has(e.port)) pickUps.push((time - up.get(e.port)) / 1000);
    }
    if (e.event === 'job_end' && start.has(e.port)) {
      jobSeconds.push((time - start.get(e.port)) / 1000);
      if (up.has(e.port)) cycles.push((time - up.get(e.port)) / 1000);
    }
  }
  const startSpread = (Math.max(...times('job_start')) - Math.min(...times('job_start'))) / 1000;
  const plugTimes = [...line.plugged.values()];
  const plugSpread = (Math.max(...plugTimes) - Math.min(...plugTimes)) / 1000;
  const failed = ends().filter((end) => !end.ok);
  for (const end of failed) console.log(`  ${end.port} failed: ${end.code} ${end.text}`);
  return {seconds, jobs: ends().length, perHour: ends().length / seconds * 3600, jobSeconds: median(jobSeconds),
          startSpread, plugSpread, sighting: sightings.length ? Math.max(...sightings) : NaN,
          pickUp: pickUps.length ? Math.max(...pickUps) : NaN, cyclePerHour: 3600 / median(cycles), cpu, delays,
          browserCpu: browserCpu.total, rendererCpu: browserCpu.renderers, ok: code === 0 && failed.length === 0};
}

// Three pages on a station with no device, for as long as a burn took.
async function idleRound({browser, root}, seconds) {
  const dir = makeStationDir(bin);
  const station = new Station(bin, dir, ['--http=127.0.0.1:0']);
  const pages = await openPages(browser, await station.url());
  const before = browserProcesses(root);
  await sleep(seconds * 1000);
  const spent = cpuBetween(before, browserProcesses(root));
  for (const page of pages) await page.close();
  await station.stop();
  rmSync(dir, {recursive: true, force: true});
  return {seconds, rendererCpu: spent.renderers, browserCpu: spent.total};
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

const browser = await launchMeasuredBrowser();
const kinds = ['plain', 'pages', ...(baseline ? ['baseline'] : []), 'streams'];
const results = Object.fromEntries([...kinds, 'idle'].map((kind) => [kind, []]));
console.log(`${devices} paced devices (921600 bps)${fastSeconds ? `, fast (a small package) for ${fastSeconds} s` : ''}, ` +
            `plugged ${staggerMs ? `${staggerMs} ms apart` : 'at once'}, ` +
            `${rounds} rounds each; with --http ${kDashboards} dashboards open in Chromium on this machine ` +
            `(pages${baseline ? `, baseline: ${baseline}` : ''}) or ${kDashboards} readers of /events (streams); ` +
            `load average ${loadavg().map((load) => load.toFixed(1)).join(' ')}`);
console.log('round  station        seconds  jobs  jobs/hour  per port/h  job s (median)  starts within s  ' +
            'plugs within s  plug to port_up s (max)  port_up to start s (max)  per port/h from port_up  ' +
            'station CPU s  browser CPU s  renderer %/page  ok');
const perPage = (result) => result.rendererCpu / result.seconds / kDashboards * 100;
for (let r = 1; r <= rounds; ++r) {
  for (const kind of kinds) {
    const result = await round(browser, kind);
    results[kind].push(result);
    console.log(`${String(r).padEnd(6)} ${kind.padEnd(14)} ${result.seconds.toFixed(2).padStart(7)}  ` +
                `${String(result.jobs).padStart(4)}  ${result.perHour.toFixed(0).padStart(9)}  ` +
                `${(result.perHour / devices).toFixed(1).padStart(10)}  ${result.jobSeconds.toFixed(3).padStart(14)}  ` +
                `${result.startSpread.toFixed(3).padStart(15)}  ${result.plugSpread.toFixed(3).padStart(14)}  ` +
                `${result.sighting.toFixed(3).padStart(23)}  ${result.pickUp.toFixed(3).padStart(24)}  ` +
                `${result.cyclePerHour.toFixed(1).padStart(24)}  ` +
                `${result.cpu.toFixed(2).padStart(13)}  ${result.browserCpu.toFixed(2).padStart(13)}  ` +
                `${kind === 'pages' || kind === 'baseline' ? perPage(result).toFixed(1).padStart(15) : ' '.repeat(15)}  ` +
                `${result.ok}`);
  }
  const idle = await idleRound(browser, results.pages.at(-1).seconds);
  results.idle.push(idle);
  console.log(`${String(r).padEnd(6)} ${'idle'.padEnd(14)} ${idle.seconds.toFixed(2).padStart(7)}  ${' '.repeat(190)}` +
              `${idle.browserCpu.toFixed(2).padStart(13)}  ${perPage(idle).toFixed(1).padStart(15)}`);
}
await browser.browser.close();

for (const kind of kinds.filter((kind) => kind !== 'plain')) {
  const ratios = results[kind].map((http, i) => http.perHour / results.plain[i].perHour);
  const serving = results[kind].map((http, i) => (http.cpu - results.plain[i].cpu) / http.seconds * 100);
  console.log(`${kind}: throughput with / without --http: median ${median(ratios).toFixed(3)} (aim >= 0.99); ` +
              `station CPU for serving: median ${median(serving).toFixed(2)} % of a core (aim < 2 %)`);
}
for (const kind of kinds.filter((kind) => kind === 'pages' || kind === 'baseline')) {
  console.log(`${kind}: renderer CPU per page: median ${median(results[kind].map(perPage)).toFixed(1)} % of a core ` +
              `(aim <= 3 %; a page on an idle station: ${median(results.idle.map(perPage)).toFixed(1)} %)`);
  const delays = results[kind].flatMap((result) => result.delays);
  const p95 = [...delays].sort((a, b) => a - b)[Math.floor(delays.length * 0.95)];
  console.log(`${kind}: job end -> tile shown: median ${median(delays)} ms, 95th percentile ${p95} ms, ` +
              `max ${Math.max(...delays)} ms over ${delays.length} tiles (aim < 300 ms)`);
}
console.log(`load average at the end ${loadavg().map((load) => load.toFixed(1)).join(' ')}`);
process.exit(Object.values(results).flat().every((result) => result.ok !== false) ? 0 : 1);
