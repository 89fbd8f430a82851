// SPDX-License-Identifier: Apache-2.0
// Where a dashboard page's CPU goes: one page in headless Chromium on a
// station burning N tarn_sim devices, with Chromium's trace recorded for
// SECONDS, summed by what the renderer did: frames (and in each the style,
// layout, paint and the page's own drawing), rasterizing, the compositor,
// and reading the event stream. Tracing costs time too, so the renderer's
// share printed here is above the one run.mjs measures; compare the parts.
//
// node bench/dashboard/frame_cost.mjs BUILD_DIR [devices, default 32] [seconds, default 20]
//      [--paced] [--trace=FILE, default a temporary file]
// Devices are fast (a small package, coming back as new ones) unless
// --paced (921600 bps, a 1 MiB image once each; then the trace starts after
// 3 s and seconds should be shorter than a job).
import {mkdtempSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join, resolve} from 'node:path';

import {Station, makeStationDir, sleep} from '../../tests/dashboard_browser/harness.mjs';
import {Line, benchArgs, browserProcesses, cpuBetween, launchMeasuredBrowser} from './line.mjs';

const {options, words: [buildArg, devicesArg, secondsArg]} = benchArgs();
const bin = resolve(buildArg || 'build');
const devices = Number(devicesArg || 32);
const seconds = Number(secondsArg || 20);
const paced = 'paced' in options;
const scratch = mkdtempSync(join(tmpdir(), 'tarn-frame-cost-'));
const tracePath = options.trace || join(scratch, 'trace.json');

// What is summed: [label, thread, trace event names]. Events nest (a
// frame holds its style, layout and paint), so the rows do not add up.
const kRows = [
  ['main thread, all tasks', 'CrRendererMain', ['ThreadControllerImpl::RunTask']],
  ['  frames (BeginMainFrame)', 'CrRendererMain', ['ProxyMain::BeginMainFrame']],
  ['    the page\'s drawing (animation frame callbacks)', 'CrRendererMain', ['FireAnimationFrame']],
  ['    style', 'CrRendererMain', ['UpdateLayoutTree']],
  ['    layout', 'CrRendererMain', ['Layout']],
  ['    paint', 'CrRendererMain', ['LocalFrameView::RunPaintLifecyclePhase']],
  ['    commit to the compositor', 'CrRendererMain', ['LocalFrameView::pushPaintArtifactToCompositor']],
  ['  the event stream (its chunks read, parsed and handled)', 'CrRendererMain', ['SimpleWatcher::OnHandleReady']],
  ['  timers', 'CrRendererMain', ['TimerFire']],
  ['raster workers', 'ThreadPoolForegroundWorker', ['RasterTask']],
  ['compositor thread', 'Compositor', ['ThreadControllerImpl::RunTask']],
];

const {browser, root} = await launchMeasuredBrowser();
const dir = makeStationDir(bin, paced ? {appBytes: 1 << 20, settings: {CodeSize: '65535'}} : {appBytes: 30000});
const station = new Station(bin, dir, ['--http=127.0.0.1:0']);
const page = await browser.newPage({viewport: {width: 1366, height: 768}});
await page.goto(await station.url());
await page.waitForSelector('#link[data-state="live"]');
const line = new Line(bin, dir, devices, {fast: !paced});
await sleep(3000);
const before = browserProcesses(root);
await browser.startTracing(page, {
  path: tracePath, categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'cc', 'blink', 'toplevel', 'loading'],
});
await sleep(seconds * 1000);
await browser.stopTracing();
const spent = cpuBetween(before, browserProcesses(root));
line.kill();
await page.close();
await browser.close();
await station.stop();
rmSync(dir, {recursive: true, force: true});

const events = JSON.parse(readFileSync(tracePath, 'utf8')).traceEvents;
if (!options.trace) rmSync(scratch, {recursive: true, force: true});
const renderers = new Set(events.filter((e) => e.name === 'process_name' && e.args.name === 'Renderer').map((e) => e.pid));
const threads = new Map(events.filter((e) => e.name === 'thread_name').map((e) => [`${e.pid}:${e.tid}`, e.args.name]));
const complete = events.filter((e) => e.ph === 'X' && renderers.has(e.pid));
const frames = complete.filter((e) => e.name === 'ProxyMain::BeginMainFrame').length;
console.log(`${devices} ${paced ? 'paced' : 'fast'} devices, one page traced for ${seconds} s: renderer ` +
            `${(spent.renderers / seconds * 100).toFixed(1)} % of a core while tracing, ` +
            `${(frames / seconds).toFixed(1)} frames a second`);
console.log('CPU ms a second  ms a frame  part');
for (const [label, thread, names] of kRows) {
  const cpu = complete.filter((e) => names.includes(e.name) && threads.get(`${e.pid}:${e.tid}`) === thread)
                      .reduce((sum, e) => sum + (e.tdur ?? e.dur ?? 0), 0) / 1000;
  console.log(`${(cpu / seconds).toFixed(2).padStart(15)}  ${(frames ? cpu / frames : 0).toFixed(2).padStart(10)}  ${label}`);
}
process.exit(0);
