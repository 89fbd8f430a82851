// SPDX-License-Identifier: Apache-2.0
// A station directory with a package made by tarn_pack, tarn_station with
// its dashboard, tarn_sim devices, and Debian's Chromium: what the browser
// test and the dashboard benchmark share.
import {spawn, spawnSync} from 'node:child_process';
import {randomBytes} from 'node:crypto';
import {mkdtempSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {chromium} from 'playwright-core';

// Limits for a failing run, not measured times.
export const kLimitMs = 60000;

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Waits until probe() answers something other than undefined.
export async function until(probe, what, limitMs = kLimitMs) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = probe();
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error('gave up waiting for ' + what);
    await sleep(20);
  }
}

// A configuration directory with settings for the simulators and burn.pkg.
// settings: extra members of Setting.json; identity: the package and the
// devices have a 32-byte "identity" partition too.
export function makeStationDir(bin, {appBytes = 300000, settings = {}, identity = false} = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'tarn-dashboard-'));
  writeFileSync(join(dir, 'Setting.json'), JSON.stringify({
    Setting: {Level: '4', MdlSize: '4096', CodeSize: '4096', BurnPortFilter: 'Sim USB', ...settings}}));
  writeFileSync(join(dir, 'fdl.bin'), randomBytes(20000));
  writeFileSync(join(dir, 'app.bin'), randomBytes(appBytes));
  writeFileSync(join(dir, 'fs.bin'), randomBytes(100000));
  const members = [
    {id: 'init', type: 'INIT'},
    {id: 'fdl', type: 'DL', file: 'fdl.bin', base: '0x80000000'},
    {id: 'app', type: 'CODE', file: 'app.bin', part_id: 'app', size: '0x100000'},
    {id: 'fs', type: 'FS', file: 'fs.bin', part_id: 'fs', size: '0x80000'}];
  const partitions = [
    {id: 'ptable', size: 4096}, {id: 'calibration', size: 65536}, {id: 'factory', size: 65536},
    {id: 'app', size: 1048576}, {id: 'fs', size: 524288}];
  if (identity) {
    writeFileSync(join(dir, 'identity.bin'), Buffer.alloc(32, 0xee));
    members.push({id: 'identity', type: 'CODE', file: 'identity.bin', part_id: 'identity', size: '0x1000'});
    partitions.push({id: 'identity', size: 4096});
  }
  writeFileSync(join(dir, 'manifest.json'), JSON.stringify({project: 'flow', members}));
  writeFileSync(join(dir, 'flash.json'), JSON.stringify({partitions}));
  const made = spawnSync(join(bin, 'tarn_pack'), ['create', 'manifest.json', 'burn.pkg'], {cwd: dir, encoding: 'utf8'});
  if (made.status !== 0) throw new Error('tarn_pack: ' + made.stdout + made.stderr);
  return dir;
}

// tarn_station --json in dir; events holds its JSON events as they come.
export class Station {
  constructor(bin, dir, args) {
    this.events = [];
    this.err = '';
    this.exit = new Promise((resolve) => {
      this.process = spawn(join(bin, 'tarn_station'), ['--pkg=burn.pkg', '--json', ...args], {cwd: dir});
      this.process.on('exit', (code, signal) => resolve(code ?? 128 + (signal === 'SIGINT' ? 2 : 9)));
    });
    let pending = '';
    this.process.stdout.setEncoding('utf8');
    this.process.stdout.on('data', (chunk) => {
      pending += chunk;
      let newline;
      while ((newline = pending.indexOf('\n')) >= 0) {
        this.events.push(JSON.parse(pending.slice(0, newline)));
        pending = pending.slice(newline + 1);
      }
    });
    this.process.stderr.setEncoding('utf8');
    this.process.stderr.on('data', (chunk) => { this.err += chunk; });
  }

  // The dashboard's address, once the station has named it.
  url() {
    return until(() => this.err.match(/dashboard at (http:\/\/\S+)/)?.[1], 'the dashboard address\n' + this.err);
  }

  event(kind, port) {
    return until(() => this.events.find((event) => event.event === kind && event.port === port),
                 `${kind} on ${port}`);
  }

  async stop() {
    this.process.kill('SIGINT');
    return this.exit;
  }
}

// A tarn_sim device on port com, attached once it printed READY.
export async function plug(bin, dir, com, uid, extra = []) {
  const sim = spawn(join(bin, 'tarn_sim'), [`--config-dir=${dir}`, `--com=${com}`, `--uid=${uid}`,
                                             `--flash=${join(dir, 'flash.json')}`, ...extra],
                    {cwd: dir, stdio: ['ignore', 'pipe', 'ignore']});
  let out = '';
  sim.stdout.setEncoding('utf8');
  sim.stdout.on('data', (chunk) => { out += chunk; });
  await until(() => (out.includes('READY ') ? true : undefined), `READY from the simulator on ${com}`);
  return sim;
}

// Debian's Chromium, headless, with a fresh profile (playwright makes one).
export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
}
