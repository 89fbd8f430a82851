// SPDX-License-Identifier: Apache-2.0
// The station's dashboard: a snapshot, then live events, both from the
// station's event stream. Every text that comes from a device or a package
// is set as textContent, never as markup.
'use strict';

const kRecentKept = 500;
const kSvg = 'http://www.w3.org/2000/svg';

const tiles = new Map();  // "COM3" -> {data, parts}
let recent = [];
let burning = true;
let shift = null;  // the last totals, drawn again when the window changes size
// Drawing: every frame costs the browser a few milliseconds however little
// changed, and every tile it changes about as much again. A job's start and
// end and a plug ask for a frame at once (the stream brings them at most
// five times a second), but frames come at least kFrameGapMs apart, and
// such a frame draws only the tiles they changed; a file, progress, a UID
// and the clocks of burning tiles wait for the next tick, every kTickMs.
// What a tick changed is drawn with the next frame the stream asks for, or
// kTickWaitMs after the tick in a frame of its own, so that a busy line
// draws no frame for its ticks. The totals, the charts and the table are
// drawn at ticks only: the newest totals, and the devices that ended since
// the table was drawn.
const kFrameGapMs = 100;
const kTickMs = 2000;
const kTickWaitMs = 250;
const kPromptEvents = new Set(['port_up', 'job_start', 'job_end', 'port_down']);
const dirtyNow = new Set();   // tiles to draw at the next frame
const dirtyTick = new Set();  // tiles to draw at the next tick
let frameAsked = false;
let frameTimer = 0;
let lastFrame = -Infinity;
let tickDue = false;
let shiftToDraw = null;
let newDevices = [];
// The charts and the table are drawn only while they are in view (or
// nearly): out of view a change only marks them stale, and they are drawn
// whole once they come into view.
const inView = new Set();
let chartsStale = false;
let recentStale = false;

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// Changes a node only when its text differs: an unchanged tile costs the
// browser no layout.
function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

function seconds(value) {
  return value.toFixed(value < 100 ? 1 : 0) + ' s';
}

// The words of a finished device's result.
function resultText(last) {
  if (!last) return '';
  if (last.stopped) return 'stopped';
  if (last.ok) return last.verified ? 'ok ✓ read back' : 'ok';
  let text = 'FAIL ' + last.code + ' ' + last.text;
  if (last.operator_text) text += ' – ' + last.operator_text;
  return text;
}

function stateOf(data) {
  if (data.busy) return 'burning';
  if (!data.last) return 'waiting';
  return data.last.ok && !data.last.stopped ? 'ok' : 'failed';
}

// ---- tiles ----------------------------------------------------------------

// A tile is few nodes: one element per line of text, each with one text
// node, so a change dirties little for the browser to lay out again.
function tile(port) {
  let entry = tiles.get(port);
  if (entry) return entry;
  const root = element('article', 'tile');
  root.dataset.port = port;
  const state = element('div', 'tile-state');
  const name = element('div', 'tile-name');
  const com = element('div', 'tile-com');
  const fill = element('div', 'fill');
  const doing = element('div', 'tile-doing');
  const serial = element('div', 'tile-serial');
  const uid = element('div', 'tile-uid');
  const last = element('div', 'tile-last');
  root.append(state, name, com, fill, doing, serial, uid, last);
  entry = {
    data: {port, socket: '', busy: false, up: true, percent: -1, file: '', action: '', uid: '', last: null, startedAt: 0},
    parts: {root, name, com, state, fill, doing, uid, serial, last},
  };
  tiles.set(port, entry);
  const container = document.getElementById('tiles');
  const after = [...container.children].find((node) => comNumber(node.dataset.port) > comNumber(port));
  container.insertBefore(root, after || null);
  document.getElementById('no-ports').hidden = true;
  return entry;
}

function comNumber(port) {
  return Number(port.replace(/^COM/, '')) || 0;
}

function elapsedOf(data) {
  if (data.busy) return (Date.now() - data.startedAt) / 1000;
  return data.last ? data.last.seconds : 0;
}

function renderTile(entry) {
  const {data, parts} = entry;
  const state = stateOf(data);
  const root = parts.root;
  if (root.dataset.state !== state) root.dataset.state = state;
  // When the job that the tile shows ended.
  if (data.ended && root.dataset.ended !== data.ended) root.dataset.ended = data.ended;
  setText(parts.name, data.socket || data.port);
  setText(parts.com, data.socket ? data.port : '');
  const clock = data.busy || data.last ? ' · ' + seconds(elapsedOf(data)) : '';
  setText(parts.state, state.toUpperCase() + (data.up ? '' : ' · unplugged') + clock);
  const percent = data.busy && data.percent >= 0 ? data.percent : (state === 'ok' ? 100 : 0);
  // The bar is the fill's background: a new length needs no layout.
  const done = percent + '%';
  if (parts.fill.style.getPropertyValue('--done') !== done) parts.fill.style.setProperty('--done', done);
  const work = [data.file, data.action, data.percent >= 0 ? data.percent + ' %' : ''].filter(Boolean).join(' · ');
  setText(parts.doing, data.busy ? work : '');
  setText(parts.uid, data.uid ? 'UID ' + data.uid : '');
  // The serial the last device was given, while its UID is shown.
  setText(parts.serial, !data.busy && data.last && data.last.serial ? data.last.serial : '');
  setText(parts.last, data.busy ? (data.last ? 'last: ' + resultText(data.last) : '') : resultText(data.last));
  // The library's account of a failure, on hover.
  const why = (data.last && data.last.error_text) || '';
  if (parts.last.title !== why) parts.last.title = why;
}

// ---- totals, charts and the table ------------------------------------------

function renderShift(latest) {
  if (shift && JSON.stringify(shift) === JSON.stringify(latest)) return;
  shift = latest;
  const set = (id, text) => { document.getElementById(id).textContent = text; };
  set('devices', shift.devices);
  set('passed', shift.passed);
  set('failed', shift.failed);
  set('yield', shift.devices ? shift.first_pass_yield.toFixed(1) + ' %' : '–');
  set('uph', shift.units_per_hour.toFixed(1));
  set('median', shift.devices ? seconds(shift.median_seconds) : '–');
  chartsStale = true;
  renderCharts();
}

function renderCharts() {
  if (!chartsStale || !inView.has('charts')) return;
  chartsStale = false;
  barChart(document.getElementById('causes'), shift.failures.map((f) => ({label: f.code + ' ' + f.cause, count: f.count})),
           'cause', true);
  barChart(document.getElementById('cycles'),
           shift.cycle_buckets.map((b, i, all) => ({
             label: b.le === null ? '>' + all[i - 1].le : '≤' + b.le, count: b.count})),
           'cycle', false);
}

function svgNode(tag, attributes, text) {
  const node = document.createElementNS(kSvg, tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  if (text !== undefined) node.textContent = text;
  return node;
}

// Horizontal bars (one per cause) or columns (one per bucket).
function barChart(svg, bars, className, horizontal) {
  svg.replaceChildren();
  const width = svg.clientWidth || 300;
  const height = svg.clientHeight || 170;
  svg.setAttribute('viewBox', `0 0 ${width} ${height}`);
  if (!bars.length || bars.every((bar) => bar.count === 0)) {
    svg.append(svgNode('text', {x: 8, y: 20}, horizontal ? 'No failures' : 'No devices yet'));
    return;
  }
  const most = Math.max(...bars.map((bar) => bar.count));
  if (horizontal) {
    const row = Math.min(28, height / bars.length);
    const labelWidth = Math.min(width * 0.5, 190);
    bars.forEach((bar, i) => {
      const y = i * row;
      const length = (width - labelWidth - 40) * bar.count / most;
      svg.append(svgNode('text', {x: 0, y: y + row * 0.65}, bar.label.slice(0, 32)));
      svg.append(svgNode('rect', {class: className, x: labelWidth, y: y + 3, width: Math.max(length, 1), height: row - 6}));
      svg.append(svgNode('text', {x: labelWidth + length + 4, y: y + row * 0.65}, String(bar.count)));
    });
    return;
  }
  const column = width / bars.length;
  const plot = height - 32;
  bars.forEach((bar, i) => {
    const x = i * column;
    const tall = plot * bar.count / most;
    svg.append(svgNode('rect', {class: className, x: x + 3, y: 14 + plot - tall, width: column - 6, height: tall}));
    if (bar.count) svg.append(svgNode('text', {x: x + column / 2, y: 10 + plot - tall, 'text-anchor': 'middle'}, String(bar.count)));
    svg.append(svgNode('text', {x: x + column / 2, y: height - 4, 'text-anchor': 'middle'}, bar.label));
  });
}

function recentRow(device) {
  const row = element('tr');
  const when = new Date(device.time);
  const result = element('td', device.stopped ? '' : (device.ok ? 'ok' : 'failed'), resultText(device));
  row.append(element('td', '', when.toLocaleTimeString()),
             element('td', '', device.socket ? device.socket + ' (' + device.port + ')' : device.port),
             element('td', 'uid', device.uid), element('td', 'serial', device.serial || ''), result,
             element('td', '', device.seconds.toFixed(1)));
  return row;
}

// The table: the rows of the devices that ended since it was last drawn go
// on top and the oldest beyond kRecentKept go, or, after a new snapshot or
// filter or once back in view, it is drawn whole.
function renderRecent(added = null) {
  if (!inView.has('recent')) {
    recentStale = true;
    return;
  }
  const filter = document.getElementById('filter').value.trim().toLowerCase();
  const shown = (device) => !filter || (device.uid + ' ' + (device.serial || '')).toLowerCase().includes(filter);
  const body = document.getElementById('recent');
  if (!added || recentStale) {
    recentStale = false;
    body.replaceChildren(...recent.filter(shown).map(recentRow));
    return;
  }
  body.prepend(...added.filter(shown).reverse().map(recentRow));
  while (body.rows.length > kRecentKept) body.lastChild.remove();
}

// Why the station takes no new device (an identity pool ran out), or nothing.
function renderHalted(why) {
  const banner = document.getElementById('halted');
  banner.textContent = why || '';
  banner.hidden = !why;
}

function renderBurning() {
  const badge = document.getElementById('burning');
  badge.textContent = burning ? 'burning' : 'stopped';
  badge.dataset.state = burning ? 'live' : 'stopped';
  document.getElementById('stop').disabled = !burning;
  document.getElementById('start').disabled = burning;
}

// ---- the stream -------------------------------------------------------------

function applyState(state) {
  document.getElementById('package').textContent = state.project + ' · ' + state.package + ' · ' + state.signature;
  tiles.clear();
  dirtyNow.clear();
  dirtyTick.clear();
  newDevices = [];
  shiftToDraw = null;
  document.getElementById('tiles').replaceChildren();
  for (const port of state.ports) {
    const entry = tile(port.port);
    Object.assign(entry.data, {
      socket: port.socket, busy: port.state === 'burning', up: port.up, percent: port.percent, file: port.file,
      action: port.action, uid: port.uid, last: port.last, startedAt: Date.now() - port.elapsed * 1000,
    });
    renderTile(entry);
  }
  document.getElementById('no-ports').hidden = state.ports.length > 0;
  recent = state.recent;
  burning = state.burning;
  renderHalted(state.halted);
  renderShift(state.shift);
  renderRecent();
  renderBurning();
}

function applyEvent(event) {
  const entry = tile(event.port);
  const data = entry.data;
  if (event.socket !== undefined) data.socket = event.socket;
  switch (event.event) {
    case 'port_up': data.up = true; break;
    case 'job_start':
      Object.assign(data, {busy: true, up: true, percent: -1, file: '', action: '', uid: '', startedAt: Date.now()});
      break;
    case 'file_start': Object.assign(data, {file: event.file, action: '', percent: -1}); break;
    case 'progress': Object.assign(data, {file: event.file, action: event.action, percent: event.percent}); break;
    case 'uid': data.uid = event.uid; break;
    case 'job_end': {
      const last = {ok: event.ok, code: event.code, text: event.text, operator_text: event.operator_text || '',
                    stopped: event.stopped, verified: event.verified, seconds: event.seconds,
                    error_text: event.error_text || '', serial: event.serial || ''};
      Object.assign(data, {busy: false, last, uid: event.uid, ended: event.time});
      const device = Object.assign({time: event.time, port: event.port, socket: event.socket || '', uid: event.uid}, last);
      recent.unshift(device);
      recent.length = Math.min(recent.length, kRecentKept);
      newDevices.push(device);
      break;
    }
    case 'port_down': data.up = false; break;
    default: return;
  }
  if (!kPromptEvents.has(event.event)) {
    dirtyTick.add(entry);
    return;
  }
  dirtyNow.add(entry);
  askFrame();
}

function askFrame() {
  if (frameAsked || frameTimer) return;
  const wait = lastFrame + kFrameGapMs - performance.now();
  if (wait > 0) {
    frameTimer = setTimeout(() => {
      frameTimer = 0;
      askFrame();
    }, wait);
    return;
  }
  frameAsked = true;
  requestAnimationFrame(drawFrame);
}

function drawFrame() {
  frameAsked = false;
  lastFrame = performance.now();
  if (tickDue) {
    for (const entry of dirtyTick) dirtyNow.add(entry);
    dirtyTick.clear();
  }
  // A tile is drawn whole: what waited for the tick is drawn with it.
  for (const entry of dirtyNow) {
    renderTile(entry);
    dirtyTick.delete(entry);
  }
  dirtyNow.clear();
  if (!tickDue) return;
  tickDue = false;
  if (newDevices.length) renderRecent(newDevices);
  newDevices = [];
  if (shiftToDraw) renderShift(shiftToDraw);
  shiftToDraw = null;
}

// The clocks of burning tiles tick locally; nothing is fetched for them.
function tick() {
  for (const entry of tiles.values()) if (entry.data.busy) dirtyTick.add(entry);
  tickDue = true;
  setTimeout(() => {
    if (tickDue && (dirtyTick.size || newDevices.length || shiftToDraw)) askFrame();
  }, kTickWaitMs);
}

function connect() {
  const link = document.getElementById('link');
  // Batched: the events of one write of the stream come as one message.
  const source = new EventSource('/events?batch=1');
  source.addEventListener('open', () => { link.textContent = 'live'; link.dataset.state = 'live'; });
  source.addEventListener('error', () => { link.textContent = 'reconnecting'; link.dataset.state = 'connecting'; });
  source.addEventListener('state', (message) => applyState(JSON.parse(message.data)));
  source.addEventListener('shift', (message) => { shiftToDraw = JSON.parse(message.data); });
  source.addEventListener('control', (message) => { burning = JSON.parse(message.data).burning; renderBurning(); });
  source.addEventListener('halt', (message) => renderHalted(JSON.parse(message.data).text));
  source.addEventListener('events', (message) => {
    for (const event of JSON.parse(message.data)) applyEvent(event);
  });
}

async function command(path) {
  for (const id of ['stop', 'start']) document.getElementById(id).disabled = true;
  try {
    const reply = await fetch(path, {method: 'POST'});
    const body = await reply.json();
    burning = body.burning;
    if (body.error) alert('The station answered: ' + body.error);
  } catch (error) {
    alert('The station did not answer: ' + error);
  }
  renderBurning();
}

document.getElementById('stop').addEventListener('click', () => command('/api/stop'));
document.getElementById('start').addEventListener('click', () => command('/api/start'));
document.getElementById('filter').addEventListener('input', () => renderRecent());
window.addEventListener('resize', () => {
  if (!shift) return;
  chartsStale = true;  // drawn again at the new size
  renderCharts();
});
const viewWatch = new IntersectionObserver((entries) => {
  for (const entry of entries) {
    const name = entry.target.dataset.drawn;
    if (!entry.isIntersecting) {
      inView.delete(name);
      continue;
    }
    inView.add(name);
    if (name === 'charts') renderCharts();
    if (name === 'recent' && recentStale) renderRecent();
  }
}, {rootMargin: '200px'});
for (const section of document.querySelectorAll('[data-drawn]')) viewWatch.observe(section);
setInterval(tick, kTickMs);
connect();
