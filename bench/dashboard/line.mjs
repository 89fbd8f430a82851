// SPDX-License-Identifier: Apache-2.0
// What the dashboard benchmarks share: a line of tarn_sim devices on a
// station (paced devices plugged once, or fast ones plugged again as soon as
// they are done), the CPU time and memory of a Chromium this process
// started, and the delay from a job's end to its tile, seen in the page.
import {readFileSync, readdirSync, statSync} from 'node:fs';
import {join} from 'node:path';

import {launchBrowser, plug, sleep} from '../../tests/dashboard_browser/harness.mjs';

// A bench's command line: its --name=value options, and its other words in order.
export function benchArgs() {
  const args = process.argv.slice(2);
  return {
    options: Object.fromEntries(args.filter((arg) => arg.startsWith('--')).map((arg) => arg.slice(2).split('='))),
    words: args.filter((arg) => !arg.startsWith('--')),
  };
}

// User + system time of a process so far, in seconds (from /proc).
export function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;  // utime, stime in clock ticks of 1/100 s
}

function childrenOf() {
  const children = new Map();
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const parent = Number(readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
      children.set(parent, [...(children.get(parent) || []), Number(pid)]);
    } catch {
      // gone meanwhile
    }
  }
  return children;
}

function chromiumChildren() {
  return (childrenOf().get(process.pid) || []).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('chrom');
    } catch {
      return false;
    }
  });
}

// A headless Chromium with the pid of its main process, so that several
// can be measured apart.
export async function launchMeasuredBrowser() {
  const before = new Set(chromiumChildren());
  const browser = await launchBrowser();
  const root = chromiumChildren().find((pid) => !before.has(pid));
  return {browser, root};
}

// The processes of a browser (root: its main process, or null for all that
// this process started): pid -> CPU seconds so far, whether it is a page's
// renderer (the renderer of the browser's own user interface is not), and
// its resident memory in MiB.
export function browserProcesses(root = null) {
  const children = childrenOf();
  const processes = new Map();
  const pending = root ? [root] : chromiumChildren();
  while (pending.length) {
    const pid = pending.pop();
    try {
      const command = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      processes.set(pid, {
        cpu: cpuSeconds(pid),
        renderer: command.includes('--type=renderer') && !command.includes('--top-chrome-webui'),
        mib: Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]) / 1024,
      });
    } catch {
      // gone meanwhile
    }
    pending.push(...(children.get(pid) || []));
  }
  return processes;
}

// CPU seconds between two looks at a browser's processes, of all of them and
// of the pages' renderers, counting only processes alive at the second look
// (a page closed meanwhile takes its time with it).
export function cpuBetween(before, after) {
  const spent = {total: 0, renderers: 0};
  for (const [pid, now] of after) {
    const cpu = now.cpu - (before.get(pid)?.cpu || 0);
    spent.total += cpu;
    if (now.renderer) spent.renderers += cpu;
  }
  return spent;
}

// Devices on ports COM1..COMn of a station directory, paced at 921600 bps.
// Each burns once, or, on a fast line (a small package, a job of about two
// seconds), comes back as a new device (a new UID) as soon as the station
// has let it go, until stop(). done() resolves once every device has gone.
// The devices are plugged all at once, or, with staggerMs, one after another
// that far apart, as an operator plugs a line. plugged maps each port
// ("COMn") to when its first device attached (its ports.d entry was written,
// ms since the epoch).
export class Line {
  constructor(bin, dir, devices, {fast = false, staggerMs = 0} = {}) {
    this.sims = new Set();
    this.stopped = false;
    this.plugged = new Map();
    const options = ['--baud=921600', fast ? '--exit-on-close=50' : '--exit-on-close=300'];
    const socket = async (n) => {
      await sleep((n - 1) * staggerMs);
      for (let job = 1; ; ++job) {
        const sim = await plug(bin, dir, `COM${n}`, `BENCH-${n}-${job}`, options);
        if (job === 1) this.plugged.set(`COM${n}`, statSync(join(dir, 'ports.d', `COM${n}.json`)).mtimeMs);
        this.sims.add(sim);
        // A fast device may be done before its READY was noticed.
        if (sim.exitCode === null && sim.signalCode === null) await new Promise((resolve) => sim.once('exit', resolve));
        this.sims.delete(sim);
        if (!fast || this.stopped) return;
      }
    };
    this.finished = Promise.all(Array.from({length: devices}, (_, i) => socket(i + 1)));
  }

  // No device comes back after this.
  stop() {
    this.stopped = true;
  }

  done() {
    return this.finished;
  }

  kill() {
    this.stop();
    for (const sim of this.sims) sim.kill();
  }
}

// Records, in the page, how long after each job's end its tile showed it.
export function watchTiles() {
  window.tileDelays = [];
  new MutationObserver((records) => {
    for (const record of records) {
      const ended = Date.parse(record.target.dataset.ended);
      requestAnimationFrame(() => window.tileDelays.push(Date.now() - ended));
    }
  }).observe(document.getElementById('tiles'), {subtree: true, attributes: true, attributeFilter: ['data-ended']});
}
