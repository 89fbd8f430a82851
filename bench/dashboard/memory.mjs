// SPDX-License-Identifier: Apache-2.0
// A dashboard page's memory over a long run of devices coming and going: a
// fast line (see line.mjs) on a station with one page open in headless
// Chromium, and with --baseline the same for another build side by side.
// Every 30 s it prints each page's renderer memory (resident), the page's
// JavaScript heap and its DOM nodes; at the end, the trend of the renderer
// memory over the second half of the run, in MiB per hour.
//
// node bench/dashboard/memory.mjs BUILD_DIR [minutes, default 10] [devices, default 32]
//      [--baseline=OTHER_BUILD_DIR]
import {rmSync} from 'node:fs';
import {loadavg} from 'node:os';
import {resolve} from 'node:path';

import {Station, makeStationDir, sleep} from '../../tests/dashboard_browser/harness.mjs';
import {Line, benchArgs, browserProcesses, launchMeasuredBrowser} from './line.mjs';

const {options, words: [buildArg, minutesArg, devicesArg]} = benchArgs();
const builds = [resolve(buildArg || 'build'), ...(options.baseline ? [resolve(options.baseline)] : [])];
const minutes = Number(minutesArg || 10);
const devices = Number(devicesArg || 32);
const kSampleMs = 30000;

async function start(bin) {
  const {browser, root} = await launchMeasuredBrowser();
  const dir = makeStationDir(bin, {appBytes: 30000});
  const station = new Station(bin, dir, ['--http=127.0.0.1:0']);
  const page = await browser.newPage({viewport: {width: 1366, height: 768}});
  await page.goto(await station.url());
  await page.waitForSelector('#link[data-state="live"]');
  const session = await page.context().newCDPSession(page);
  await session.send('Performance.enable');
  return {bin, browser, root, dir, station, session, line: new Line(bin, dir, devices, {fast: true}), samples: []};
}

async function sample(run, at) {
  const {metrics} = await run.session.send('Performance.getMetrics');
  const metric = (name) => metrics.find((entry) => entry.name === name).value;
  const renderers = [...browserProcesses(run.root).values()].filter((process) => process.renderer);
  const figures = {
    at, mib: renderers.reduce((sum, process) => sum + process.mib, 0), heap: metric('JSHeapUsedSize') / 1048576,
    nodes: metric('Nodes'), jobs: run.station.events.filter((event) => event.event === 'job_end').length,
  };
  run.samples.push(figures);
  return figures;
}

// Least-squares slope of y over x.
function slope(points) {
  const n = points.length;
  const mx = points.reduce((s, p) => s + p.x, 0) / n;
  const my = points.reduce((s, p) => s + p.y, 0) / n;
  const sxy = points.reduce((s, p) => s + (p.x - mx) * (p.y - my), 0);
  const sxx = points.reduce((s, p) => s + (p.x - mx) ** 2, 0);
  return sxx ? sxy / sxx : 0;
}

console.log(`${devices} fast devices per station for ${minutes} min, one page each; ` +
            `load average ${loadavg().map((load) => load.toFixed(1)).join(' ')}`);
const runs = [];
for (const bin of builds) runs.push(await start(bin));
console.log(' min  ' + builds.map((bin, i) => `[${i + 1}] jobs  renderer MiB  JS heap MiB  nodes`).join('   '));
const began = Date.now();
for (let at = 0; at <= minutes * 60000; at += kSampleMs) {
  await sleep(Math.max(0, began + at - Date.now()));
  const rows = [];
  for (const run of runs) {
    const figures = await sample(run, at / 60000);
    rows.push(`${String(figures.jobs).padStart(8)}  ${figures.mib.toFixed(1).padStart(12)}  ` +
              `${figures.heap.toFixed(2).padStart(11)}  ${String(figures.nodes).padStart(5)}`);
  }
  console.log(`${(at / 60000).toFixed(1).padStart(4)}  ${rows.join('   ')}`);
}
for (const [i, run] of runs.entries()) {
  const half = run.samples.filter((figures) => figures.at >= minutes / 2);
  const trend = slope(half.map((figures) => ({x: figures.at / 60, y: figures.mib})));
  const first = run.samples[0];
  const last = run.samples.at(-1);
  console.log(`[${i + 1}] ${run.bin}: ${last.jobs} jobs; renderer ${first.mib.toFixed(1)} -> ${last.mib.toFixed(1)} MiB ` +
              `(max ${Math.max(...run.samples.map((figures) => figures.mib)).toFixed(1)}), trend over the second half ` +
              `${trend.toFixed(1)} MiB per hour; JS heap ${first.heap.toFixed(2)} -> ${last.heap.toFixed(2)} MiB`);
  run.line.kill();
  await run.browser.close();
  await run.station.stop();
  rmSync(run.dir, {recursive: true, force: true});
}
console.log(`load average at the end ${loadavg().map((load) => load.toFixed(1)).join(' ')}`);
