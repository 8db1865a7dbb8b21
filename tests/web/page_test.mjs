// The page in Debian's headless chromium, against the programs built from the
// same sources: node page_test.mjs SITE BINARIES WORK MODULES
// - the listing equals sonolist's standard output, line by line, for the demo
//   and generated files, a malformed one (its failure report) among them;
// - the sound the player plays (captured in the page) against sonolist-render's
//   WAV: at least 100 dB SNR over the sound's span, the same length within one
//   sample per piece;
// - a key during a silence shortens it and every later one;
// - "Save WAV" gives sonolist-render's file byte for byte, for both speakers;
// - the time to the first sound of a 10-minute file, the page's memory on a
//   16 MB sound block, a reload offline; and a screenshot of the demo playing;
// - the page as a player (player_checks.mjs).
import { execFileSync, spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { playerChecks } from './player_checks.mjs';
import * as voc from './voc_bytes.mjs';

const [site, binaries, work, modules] = process.argv.slice(2).map((p) => path.resolve(p));
const puppeteer = createRequire(path.join(modules, 'package.json'))('puppeteer-core');
let failures = 0;
let passes = 0;
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (ok) ++passes; else ++failures;
}

// The generated files, served beside the page.
const files = path.join(site, 'test-files');
mkdirSync(files, { recursive: true });
const write = (name, bytes) => writeFileSync(path.join(files, name), bytes);
write('demo.voc', readFileSync(path.join(site, 'demo.voc')));
write('every-kind.voc', voc.file(
  voc.text('a text   with its blanks kept' + ' '.repeat(30)), voc.sound({ rate: 8000, seconds: 0.4 }),
  voc.marker(7), voc.silence(0.25), voc.startRepeat(2), voc.sound({ rate: 11025, size: 30000, hz: 660 }),
  voc.endRepeat(), voc.sound({ rate: 22050, seconds: 0.3, hz: 1000 }), voc.terminator()));
write('cut.voc', voc.file(voc.sound({ seconds: 0.3 }), voc.silence(2.5), voc.sound({ seconds: 0.3, hz: 880 }),
  voc.silence(2.5), voc.sound({ seconds: 0.3, hz: 330 }), voc.terminator()));
const malformed = voc.file(voc.sound({ seconds: 0.3 }), voc.marker(1));
write('malformed.voc', Buffer.concat([malformed, Buffer.from([1, 0x40, 0x00, 0x00, 131, 0, 5, 6])]));
write('ten-minutes.voc', voc.file(voc.sound({ rate: 8000, seconds: 600, hz: 300 }), voc.terminator()));
write('16mb.voc', voc.file(voc.sound({ rate: 22050, size: 0xfffff0, hz: 500 }), voc.terminator()));
// Malformed files that end with the failure report, with sound before it and without.
const broken = Buffer.from([1, 0x40, 0x00, 0x00, 131, 0, 5, 6]);
write('malformed-silent.voc', Buffer.concat([voc.file(voc.marker(1), voc.text('no sound')), broken]));
write('trailing.voc', voc.file(voc.sound({ seconds: 0.3 }), voc.silence(1.0), voc.terminator()));
// Many small blocks: 100,000 sound blocks of four samples (28 s), and 100,000 markers.
const tiny = voc.sound({ rate: 20000, size: 4, hz: 2500 });
write('blocks.voc', voc.file(...Array(100000).fill(tiny), voc.terminator()));
write('markers.voc', voc.file(voc.sound({ seconds: 0.5 }), ...Array.from({ length: 100000 }, (_, i) => voc.marker(1 + (i % 65534))),
  voc.sound({ seconds: 0.5, hz: 660 }), voc.terminator()));
// Long text: a text of 19,999 characters, then 300 texts (each a line of
// 20,000 characters in the listing) between short sounds.
write('texts.voc', voc.file(voc.text('long text '.repeat(2000).slice(1)), ...Array.from({ length: 300 }, (_, i) =>
  [voc.text(`text ${i}`), voc.sound({ rate: 8000, size: 200, hz: 400 + i })]).flat(), voc.terminator()));

// sonolist's standard output, and sonolist-render's WAV file.
const environment = { ...process.env, SDL_AUDIODRIVER: 'sonolist-none' };
function listing(name) {
  try {
    return execFileSync(path.join(binaries, 'sonolist'), [path.join(files, name)],
      { env: environment, stdio: ['ignore', 'pipe', 'ignore'], maxBuffer: 1 << 28 }).toString('latin1');
  } catch (ended) {
    return ended.stdout.toString('latin1');
  }
}
function rendered(name, speaker) {
  const target = path.join(work, `${name}.${speaker}.wav`);
  try {
    execFileSync(path.join(binaries, 'sonolist-render'), ['--speaker', speaker, path.join(files, name), target],
      { stdio: 'ignore' });
  } catch {
    return null;
  }
  return readFileSync(target);
}
const samplesOf = (wav) => new Float32Array(wav.buffer.slice(wav.byteOffset + 58, wav.byteOffset + wav.length));

function snr(capture, reference) {
  let signal = 0;
  let noise = 0;
  const n = Math.max(capture.length, reference.length);
  for (let i = 0; i < n; ++i) {
    const r = reference[i] || 0;
    const d = (capture[i] || 0) - r;
    signal += r * r;
    noise += d * d;
  }
  return noise === 0 ? Infinity : 10 * Math.log10(signal / noise);
}

const server = spawn(process.execPath, [path.join(path.dirname(site), '..', '..', 'web', 'serve.mjs'), site, '0'],
  { stdio: ['ignore', 'pipe', 'inherit'] });
const address = await new Promise((resolve) => server.stdout.once('data', (data) => resolve(data.toString().trim())));
const profile = mkdtempSync(path.join(os.tmpdir(), 'sonolist-chromium-'));
const chromium = execFileSync('sh', ['-c', 'command -v chromium']).toString().trim();
const flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
  '--autoplay-policy=no-user-gesture-required'];
if (process.getuid() === 0) flags.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: chromium, args: flags, headless: true, userDataDir: profile });
// The browser and the server are this test's own: stopped by their process
// ids, whichever way the test ends.
const browserId = browser.process().pid;
async function shutDown() {
  await Promise.race([browser.close().catch(() => {}), new Promise((resolve) => setTimeout(resolve, 5000))]);
  try {
    process.kill(browserId, 'SIGKILL');
  } catch { /* already gone */ }
  server.kill();
  rmSync(profile, { recursive: true, force: true });
}
// The CPU seconds and the memory (proportional set size: pages shared
// between processes count once) of the browser and every process it started.
const tick = Number(execFileSync('getconf', ['CLK_TCK']).toString()) || 100;
function browserUse() {
  const parents = new Map();
  const cpus = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'latin1');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(entry), Number(fields[1]));
      cpus.set(Number(entry), (Number(fields[11]) + Number(fields[12])) / tick);
    } catch { /* a process that has ended */ }
  }
  const ours = (pid) => {
    for (let at = pid; at > 1; at = parents.get(at)) if (at === browserId) return true;
    return false;
  };
  let cpu = 0;
  let bytes = 0;
  for (const [pid, used] of cpus) {
    if (!ours(pid)) continue;
    cpu += used;
    try {
      const found = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'latin1'));
      if (found) bytes += Number(found[1]) * 1024;
    } catch { /* a process that has ended */ }
  }
  return { cpu, bytes };
}
const stopped = async (error) => {
  console.log(`FAIL the test stopped: ${error.stack || error}`);
  await shutDown();
  process.exit(1);
};
process.on('uncaughtException', stopped);
process.on('unhandledRejection', stopped);
const page = await browser.newPage();
await page.setViewport({ width: 1100, height: 900 });
const pageErrors = [];
page.on('pageerror', (error) => pageErrors.push(String(error)));
page.on('console', (message) => { if (message.type() === 'error') pageErrors.push(message.text()); });
const requests = new Set();
page.on('request', (request) => requests.add(new URL(request.url()).origin));
await page.goto(address, { waitUntil: 'load' });

// The main thread's tasks while a file plays, from its opening to its end,
// before the test reads anything big out of the page: the long ones (over
// 50 ms of wall time) as the Long Tasks API reports them, and the CPU time of
// each from a trace of the page's renderer. On a shared machine a task's wall
// time is also the other programs' (one of 94 ms had 8 ms of CPU); its CPU
// time is the page's own work, which the check bounds.
const longTasks = [];
const traced = ['disabled-by-default-devtools.timeline'];
function longestCpuTask(trace) {
  const events = JSON.parse(Buffer.from(trace).toString()).traceEvents;
  const started = events.find((event) => event.name === 'TracingStartedInBrowser');
  const frame = started.args.data.frames.find((f) => f.url.startsWith(address));
  const main = events.find((event) => event.ph === 'M' && event.name === 'thread_name' && event.pid === frame.processId
    && event.args.name === 'CrRendererMain');
  let longest = 0;
  for (const event of events) {
    if (event.ph === 'X' && event.name === 'RunTask' && event.pid === main.pid && event.tid === main.tid) {
      longest = Math.max(longest, (event.tdur || 0) / 1000);
    }
  }
  return longest;
}
const watchTasks = () => page.evaluate(() => {
  window.longTasks = [];
  window.longTaskObserver = new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.longTasks.push(entry.duration);
  });
  window.longTaskObserver.observe({ type: 'longtask' });
});
const tasksSeen = () => page.evaluate(() => {
  for (const entry of window.longTaskObserver.takeRecords()) window.longTasks.push(entry.duration);
  window.longTaskObserver.disconnect();
  return window.longTasks;
});

// Plays a file in the page to its end. `tasks`: count its long tasks (not
// for a run whose onPlaying takes a screenshot, which the test makes long).
async function playInPage(name, { flat = false, onPlaying = null, capture = true, tasks = true } = {}) {
  await page.select('#speaker', flat ? 'flat' : 'small');
  if (tasks) {
    await watchTasks();
    await page.tracing.start({ categories: traced });
  }
  await page.evaluate(async (file, keep) => {
    const response = await fetch(`test-files/${file}`);
    await window.sonolist.play(await response.arrayBuffer(), file, keep);
  }, name, capture);
  if (onPlaying) await onPlaying();
  await page.waitForFunction(() => window.sonolist.result() !== null, { timeout: 120000, polling: 100 });
  if (tasks) {
    const seen = await tasksSeen();
    const cpu = longestCpuTask(await page.tracing.stop());
    longTasks.push({ name, count: seen.length, longest: Math.max(0, ...seen), cpu, load: os.loadavg()[0] });
  }
  return page.evaluate(() => {
    const result = window.sonolist.result();
    return { ...result, capture: Array.from(result.capture || []), listing: window.sonolist.listing() };
  });
}

const lines = (text) => text.split('\r\n');
function sameListing(name, got, expected) {
  const a = lines(got);
  const b = lines(expected);
  const differing = a.findIndex((line, i) => line !== b[i]);
  const same = a.length === b.length && differing < 0;
  check(same, `${name}: listing equals sonolist's standard output (${b.length} lines${differing >= 0 ? `, line ${differing + 1} differs` : ''})`);
  if (!same) {
    const base = path.join(work, name.replace(/[^\w.-]+/g, '_'));
    writeFileSync(`${base}.page.txt`, got, 'latin1');
    writeFileSync(`${base}.expected.txt`, expected, 'latin1');
    console.log(`     the two listings: ${base}.page.txt, ${base}.expected.txt`);
  }
}

const figures = [];
for (const [name, flat] of [['demo.voc', false], ['demo.voc', true], ['every-kind.voc', false], ['cut.voc', false]]) {
  const speaker = flat ? 'flat' : 'small';
  const result = await playInPage(name, {
    flat,
    tasks: !(name === 'demo.voc' && !flat),
    onPlaying: name === 'demo.voc' && !flat
      ? async () => {
        await page.waitForFunction(() => window.sonolist.listing().split('\r\n').length > 6, { timeout: 30000 });
        await page.screenshot({ path: path.join(work, 'page.png') });
      }
      : null,
  });
  sameListing(`${name} (${speaker})`, result.listing, listing(name));
  const wav = rendered(name, speaker);
  const reference = samplesOf(wav);
  const pieces = lines(result.listing).filter((line) => line.startsWith('sound ')).length;
  const ratio = snr(result.capture, reference);
  const difference = result.capture.length - reference.length;
  check(ratio >= 100, `${name} (${speaker}): SNR ${ratio === Infinity ? 'infinite (identical samples)' : ratio.toFixed(1) + ' dB'} over ${reference.length} samples`);
  check(Math.abs(difference) <= pieces, `${name} (${speaker}): length ${result.capture.length} against ${reference.length} (${difference} samples, ${pieces} pieces)`);
  check(result.starved === 0, `${name} (${speaker}): the player never ran dry (${result.starved} samples short${result.starved ? `, from ${result.dryAt.join(', ')}` : ''})`);
  const saved = Buffer.from(await page.evaluate(async (f) => Array.from(await window.sonolist.wav(f)), flat));
  check(saved.equals(wav), `${name} (${speaker}): Save WAV is sonolist-render's file byte for byte (${saved.length} bytes)`);
  figures.push({ name, speaker, samples: reference.length, snr: ratio, difference, pieces });
}

{
  const result = await playInPage('malformed.voc');
  const expected = listing('malformed.voc');
  sameListing('malformed.voc', result.listing, expected);
  check(result.code === 5 && expected.includes('** Unhandled '), 'malformed.voc: the failure report, exit code 5');
  const marked = await page.$eval('#listing .failure', (element) => element.textContent).catch(() => '');
  check(marked.startsWith('** Unhandled ') && marked.includes('Called from line number'),
    `malformed.voc: the report is marked as one: ${JSON.stringify(marked.split('\n').slice(0, 3))}`);
}

{
  // A key during the first silence ends it and the second one too.
  const started = Date.now();
  const result = await playInPage('cut.voc', {
    onPlaying: async () => {
      await page.waitForFunction(() => window.sonolist.listing().includes('silence'), { timeout: 30000, polling: 20 });
      await new Promise((resolve) => setTimeout(resolve, 500));
      await page.focus('#listing');
      await page.keyboard.press('x');
    },
  });
  const seconds = (Date.now() - started) / 1000;
  const dropped = result.dropped / 48000;
  sameListing('cut.voc after a key', result.listing, listing('cut.voc'));
  const heard = result.capture.length / 48000;
  // Uncut: 0.9 s of sound and 5 s of silence; cut: the sounds and the half second before the key.
  check(heard < 0.9 + 0.5 + 0.3, `cut.voc: a key 0.5 s into the first silence ends it and the second: ${heard.toFixed(2)} s heard of 5.9 s (${dropped.toFixed(2)} s dropped from the render ahead, the rest never rendered), in ${seconds.toFixed(1)} s`);
  figures.push({ name: 'cut.voc with a key', heard, dropped, seconds });
}

{
  // The time to the first sound of a 10-minute file, and how far the render runs ahead.
  const first = await page.evaluate(async () => {
    const response = await fetch('test-files/ten-minutes.voc');
    const started = performance.now();
    await window.sonolist.play(await response.arrayBuffer(), 'ten-minutes.voc', false);
    await new Promise((resolve) => {
      const look = () => (window.sonolist.firstSound() !== null ? resolve() : setTimeout(look, 5));
      look();
    });
    return { firstSound: window.sonolist.firstSound(), fromClick: performance.now() - started };
  });
  check(first.firstSound < 2000, `ten-minutes.voc: first sound ${first.firstSound.toFixed(0)} ms after opening it`);
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const ahead = await page.evaluate(() => window.sonolist.ahead());
  check(ahead.rendered - ahead.played <= 24000 + 4096 * 8,
    `ten-minutes.voc: the render runs ${((ahead.rendered - ahead.played) / 48).toFixed(0)} ms ahead of playback`);
  figures.push({ name: 'ten-minutes.voc', firstSoundMs: first.firstSound, aheadSamples: ahead.rendered - ahead.played });
  await page.evaluate(() => window.sonolist.stop());
}

{
  // A 16 MB sound block: WebAssembly memory plus the JavaScript heaps.
  await page.evaluate(async () => {
    const response = await fetch('test-files/16mb.voc');
    await window.sonolist.play(await response.arrayBuffer(), '16mb.voc', false);
  });
  await new Promise((resolve) => setTimeout(resolve, 3000));
  const wasm = await page.evaluate(() => window.sonolist.memory());
  const heaps = [];
  const session = await page.createCDPSession();
  await session.send('HeapProfiler.collectGarbage');
  heaps.push((await session.send('Runtime.getHeapUsage')).usedSize);
  for (const worker of page.workers()) {
    try {
      heaps.push((await worker.client.send('Runtime.getHeapUsage')).usedSize);
    } catch { /* a worker that has ended */ }
  }
  const kept = await page.evaluate(() => window.sonolist.fileBytes());
  const total = wasm + heaps.reduce((a, b) => a + b, 0) + kept;
  const mb = (bytes) => (bytes / 1048576).toFixed(1);
  check(total < 64 * 1048576, `16mb.voc: ${mb(total)} MB in the page (WebAssembly ${mb(wasm)} MB, JavaScript heaps ${heaps.map(mb).join(' + ')} MB, the file kept for Save WAV ${mb(kept)} MB)`);
  figures.push({ name: '16mb.voc', totalMB: mb(total), wasmMB: mb(wasm), heapsMB: heaps.map(mb), keptMB: mb(kept) });
  await page.evaluate(() => window.sonolist.stop());
}

await playerChecks({ browser, page, address, check, files, work, figures, playInPage, listing, rendered, samplesOf,
                    sameListing, browserUse });

{
  await page.setOfflineMode(true);
  await page.reload({ waitUntil: 'load' });
  const title = await page.title();
  check(title === 'sonolist', 'offline: the page reloads from its service worker');
  await page.setOfflineMode(false);
}

{
  const worst = (key) => longTasks.reduce((a, b) => (b[key] > a[key] ? b : a), { [key]: 0, name: '' });
  const cpu = worst('cpu');
  const wall = worst('longest');
  check(longTasks.length > 0 && cpu.cpu <= 50,
    `no main-thread task of over 50 ms of CPU while any of ${longTasks.length} runs played (the longest ${cpu.cpu.toFixed(0)} ms in ${cpu.name})`);
  console.log(`     the Long Tasks API: ${longTasks.reduce((n, run) => n + run.count, 0)} tasks over 50 ms of wall time, ` +
    `the longest ${wall.longest.toFixed(0)} ms${wall.name ? ` in ${wall.name}` : ''} (load average ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} cores)`);
  for (const run of longTasks.filter((r) => /blocks|markers|texts/.test(r.name))) {
    console.log(`     ${run.name}: the longest task ${run.cpu.toFixed(0)} ms of CPU; ${run.count} over 50 ms of wall time, the longest ${run.longest.toFixed(0)} ms (load ${run.load.toFixed(1)})`);
  }
  figures.push({ name: 'long tasks', runs: longTasks });
}

check(pageErrors.length === 0, `no error in the page${pageErrors.length ? ': ' + pageErrors.join(' | ') : ''}`);
check([...requests].every((origin) => origin === new URL(address).origin), `the page loads nothing from elsewhere (${[...requests].join(', ')})`);
writeFileSync(path.join(work, 'figures.json'), JSON.stringify(figures, null, 1));
await shutDown();
console.log(`${passes} passed, ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
