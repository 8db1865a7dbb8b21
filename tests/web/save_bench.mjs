// Save WAV of a large file in the page, in a private headless chromium,
// against sonolist-render on the same file: the time to the WAV (a blob, as
// the page hands it over), its size, and the browser's peak memory (the
// proportional set size of every process it started, sampled every 100 ms,
// so that pages shared between them count once).
// node tests/web/save_bench.mjs SITE BINARIES MODULES [megabytes]
import { execFileSync, spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as voc from './voc_bytes.mjs';

const [site, binaries, modules] = process.argv.slice(2, 5).map((p) => path.resolve(p));
const megabytes = Number(process.argv[5] || 100);
const puppeteer = createRequire(path.join(modules, 'package.json'))('puppeteer-core');
const work = mkdtempSync(path.join(os.tmpdir(), 'sonolist-save-bench-'));
const name = `save-bench-${megabytes}mb.voc`;
const blockBytes = 0xfffff0;
const blocks = [];
for (let left = megabytes * 1048576; left > 0; left -= blockBytes) {
  blocks.push(voc.sound({ rate: 8000, size: Math.min(left, blockBytes), hz: 300 + blocks.length * 50 }));
}
const input = path.join(site, name);
writeFileSync(input, voc.file(...blocks, voc.terminator()));

const started = performance.now();
const output = path.join(work, 'render.wav');
execFileSync(path.join(binaries, 'sonolist-render'), ['--speaker', 'small', input, output]);
const renderSeconds = (performance.now() - started) / 1000;
const wavBytes = statSync(output).size;
rmSync(output);

const server = spawn(process.execPath, [path.join(path.dirname(site), '..', '..', 'web', 'serve.mjs'), site, '0'],
  { stdio: ['ignore', 'pipe', 'inherit'] });
const address = await new Promise((resolve) => server.stdout.once('data', (data) => resolve(data.toString().trim())));
const profile = path.join(work, 'profile');
const flags = ['--headless', '--disable-gpu', '--no-first-run', `--user-data-dir=${profile}`];
if (process.getuid() === 0) flags.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', args: flags, headless: true, userDataDir: profile });
const browserId = browser.process().pid;
function resident() {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'latin1');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* ended */ }
  }
  let total = 0;
  for (const pid of parents.keys()) {
    let ours = false;
    for (let at = pid; at > 1 && !ours; at = parents.get(at)) ours = at === browserId;
    if (!ours) continue;
    try {
      const found = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'latin1'));
      if (found) total += Number(found[1]) * 1024;
    } catch { /* ended */ }
  }
  return total;
}
try {
  const page = await browser.newPage();
  await page.goto(address, { waitUntil: 'load' });
  await page.evaluate(async (file) => {
    const response = await fetch(file);
    await window.sonolist.play(await response.arrayBuffer(), file, false);
    window.sonolist.stop();
  }, name);
  const before = resident();
  let peak = before;
  const sampler = setInterval(() => { peak = Math.max(peak, resident()); }, 100);
  const saved = await page.evaluate(async () => {
    const begun = performance.now();
    const blob = await window.sonolist.wavBlob(false);
    return { seconds: (performance.now() - begun) / 1000, size: blob.size };
  });
  clearInterval(sampler);
  const mb = (value) => (value / 1048576).toFixed(0);
  console.log(`${name}: sonolist-render ${renderSeconds.toFixed(1)} s, ${wavBytes} bytes`);
  console.log(`Save WAV in the page: ${saved.seconds.toFixed(1)} s (${(saved.seconds / renderSeconds).toFixed(2)} times), ` +
    `${saved.size} bytes${saved.size === wavBytes ? '' : ' (a different size)'}; the browser's memory (PSS) ` +
    `${mb(before)} MB before, at most ${mb(peak)} MB while saving`);
} finally {
  await Promise.race([browser.close().catch(() => {}), new Promise((resolve) => setTimeout(resolve, 5000))]);
  try {
    process.kill(browserId, 'SIGKILL');
  } catch { /* gone */ }
  server.kill();
  rmSync(input, { force: true });
  rmSync(work, { recursive: true, force: true });
}
