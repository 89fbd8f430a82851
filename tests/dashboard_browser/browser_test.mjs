// SPDX-License-Identifier: Apache-2.0
// The dashboard in headless Chromium while tarn_sim devices burn: tiles go
// from burning to ok with their UIDs, a pulled-out device shows failed with
// "USB REMOVED", the totals match, hostile UIDs show as text, the layout
// fits a laptop and a phone, and Stop all / Start work from the page; with
// identities, each device's serial and a pool that ran out are shown.
// node browser_test.mjs BUILD_DIR ARTIFACT_DIR (the screenshots go there).
import assert from 'node:assert/strict';
import {mkdirSync, rmSync, writeFileSync} from 'node:fs';
import {join} from 'node:path';
import {test} from 'node:test';

import {Station, launchBrowser, makeStationDir, plug} from './harness.mjs';

const [bin, artifacts] = process.argv.slice(2);
const kScriptUid = '<script>window.pwned=1</script>';
const kImageUid = '"><img src=x onerror="window.pwned=2">';

// The station in dir with its dashboard, and a laptop-sized page in Chromium;
// the devices plugged go into sims. All of it ends with the test.
async function stationWithPage(t, dir) {
  const station = new Station(bin, dir, ['--http=127.0.0.1:0']);
  const sims = [];
  const browser = await launchBrowser();
  t.after(async () => {
    await browser.close();
    for (const sim of sims) sim.kill();
    station.process.kill('SIGKILL');
    rmSync(dir, {recursive: true, force: true});
  });
  const page = await browser.newPage({viewport: {width: 1366, height: 768}});
  return {station, sims, page};
}

test('the dashboard follows four burns, a pulled device and Stop all', {timeout: 240000}, async (t) => {
  const dir = makeStationDir(bin);
  writeFileSync(join(dir, 'sockets.json'), JSON.stringify({COM1: 'A1'}));
  const {station, sims, page} = await stationWithPage(t, dir);
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  page.on('console', (message) => { if (message.type() === 'error') problems.push(message.text()); });
  await page.goto(await station.url());
  await page.waitForSelector('#link[data-state="live"]');
  // Every state each tile goes through.
  await page.evaluate(() => {
    window.seen = {};
    new MutationObserver((records) => {
      for (const {target} of records) (window.seen[target.dataset.port] ??= []).push(target.dataset.state);
    }).observe(document.getElementById('tiles'), {subtree: true, attributes: true, attributeFilter: ['data-state']});
  });

  const tile = (port) => page.locator(`.tile[data-port="${port}"]`);
  // Each device answers one request of its app a second late, so that every
  // tile shows "burning" for a while however fast the machine is.
  const slow = '--delay=0x02:8:1000';
  const devices = [
    {port: 'COM1', uid: 'DEV-1', extra: [slow]},
    {port: 'COM2', uid: kScriptUid, extra: [slow]},
    {port: 'COM3', uid: 'DEV-3', extra: [slow, '--unplug-after=60000']},
    {port: 'COM4', uid: kImageUid, extra: [slow]},
  ];
  // One after another: the next device comes once the one before talks to
  // its downloader, so their boot ROM handshakes do not coincide.
  for (const device of devices) {
    sims.push(await plug(bin, dir, device.port, device.uid, device.extra));
    await tile(device.port).locator('.tile-uid').filter({hasText: 'UID ' + device.uid}).waitFor();
  }
  for (const device of devices) {
    const expected = device.port === 'COM3' ? 'failed' : 'ok';
    await page.waitForSelector(`.tile[data-port="${device.port}"][data-state="${expected}"]`);
    assert.equal(await tile(device.port).locator('.tile-uid').textContent(), 'UID ' + device.uid);
    const seen = await page.evaluate((port) => window.seen[port], device.port);
    // A tile may show its port "waiting" for a moment before the job runs.
    const shown = seen.filter((state, i) => state !== seen[i - 1] && state !== 'waiting');
    assert.deepEqual(shown, ['burning', expected], device.port);
  }
  assert.match(await tile('COM3').locator('.tile-last').textContent(), /^FAIL 268 USB REMOVED/);
  // Hovering the result shows the library's account of the failure.
  assert.match(await tile('COM3').locator('.tile-last').getAttribute('title'), /^job COM3: entry .*: 268 USB REMOVED$/);
  assert.equal(await tile('COM1').locator('.tile-name').textContent(), 'A1');
  assert.equal(await tile('COM1').locator('.tile-com').textContent(), 'COM1');

  // Totals and the table agree with the devices.
  await page.waitForFunction(() => document.getElementById('devices').textContent === '4');
  assert.equal(await page.textContent('#passed'), '3');
  assert.equal(await page.textContent('#failed'), '1');
  assert.equal(await page.textContent('#yield'), '75.0 %');
  assert.equal(await page.locator('#recent tr').count(), 4);
  assert.match(await page.textContent('#causes'), /268 USB REMOVED/);
  await page.fill('#filter', 'dev-3');
  assert.equal(await page.locator('#recent tr').count(), 1);
  assert.match(await page.textContent('#recent'), /USB REMOVED/);
  await page.fill('#filter', '');

  // Hostile UIDs are text: no element, no script ran.
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  assert.equal(await page.locator('main img, main script').count(), 0);
  assert.equal(await page.locator('#recent td.uid').filter({hasText: kImageUid}).count(), 1);

  mkdirSync(artifacts, {recursive: true});
  await page.screenshot({path: join(artifacts, 'dashboard.png'), fullPage: true});
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), 'fits 1366 wide');
  await page.setViewportSize({width: 390, height: 844});
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), 'fits a phone');
  await page.screenshot({path: join(artifacts, 'dashboard-phone.png')});
  await page.setViewportSize({width: 1366, height: 768});

  // Stop all ends a job under way; Start burns again.
  sims.push(await plug(bin, dir, 'COM5', 'DEV-5', ['--delay=0x02:8:4000', '--exit-on-close=300']));
  await page.waitForSelector('.tile[data-port="COM5"][data-state="burning"] .fill[style*="%"]');
  await station.event('progress', 'COM5');
  await page.click('#stop');
  await page.waitForSelector('.tile[data-port="COM5"][data-state="failed"]');
  assert.equal(await tile('COM5').locator('.tile-last').textContent(), 'stopped');
  assert.equal(await page.textContent('#burning'), 'stopped');
  assert.equal((await station.event('job_end', 'COM5')).stopped, true);
  assert.ok(await page.isDisabled('#stop'));
  await page.click('#start');
  await page.waitForFunction(() => document.getElementById('burning').textContent === 'burning');
  sims.push(await plug(bin, dir, 'COM6', 'DEV-6'));
  await page.waitForSelector('.tile[data-port="COM6"][data-state="ok"]');

  assert.deepEqual(problems, []);
  assert.equal(await station.stop(), 1, 'a device failed and one was stopped');
});

test('the dashboard shows each device\'s serial and an identity pool that ran out', {timeout: 120000}, async (t) => {
  const dir = makeStationDir(bin, {identity: true});
  writeFileSync(join(dir, 'identity.json'), JSON.stringify({partition: 'identity', fields: [
    {name: 'serial', kind: 'text', offset: 0, size: 12, prefix: 'SN', digits: 8, first: 1, last: 1},
    {name: 'mac', kind: 'mac', offset: 12, count: 1, first: '02:00:00:00:00:10', last: '02:00:00:00:00:ff'}]}));
  const {station, sims, page} = await stationWithPage(t, dir);
  await page.goto(await station.url());
  await page.waitForSelector('#link[data-state="live"]');
  assert.ok(await page.isHidden('#halted'));

  sims.push(await plug(bin, dir, 'COM1', 'DEV-1'));
  await page.waitForSelector('.tile[data-port="COM1"][data-state="ok"]');
  assert.equal(await page.textContent('.tile[data-port="COM1"] .tile-serial'), 'SN00000001');
  assert.equal(await page.textContent('#recent td.serial'), 'SN00000001');
  await page.fill('#filter', 'sn00000001');
  assert.equal(await page.locator('#recent tr').count(), 1);
  await page.fill('#filter', '');

  // The only serial is taken: the next device is refused, and the page says why.
  sims.push(await plug(bin, dir, 'COM2', 'DEV-2'));
  await page.waitForSelector('.tile[data-port="COM2"][data-state="failed"]');
  await page.waitForSelector('#halted:not([hidden])');
  assert.match(await page.textContent('#halted'), /"serial" \(SN00000001 to SN00000001\) has run out: no new device is taken/);
  // A page opened now learns it from the snapshot.
  await page.reload();
  await page.waitForSelector('#halted:not([hidden])');
  assert.equal(await station.stop(), 1, 'a device was refused');
});
