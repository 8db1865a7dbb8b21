// The uncut render of a 10-minute file in node, with the page's unpaced
// modules (SIMD and plain), the paced one (SIMD) and sonolist-render, each
// run in turn: wall and CPU time, and whether they give the same bytes.
// node tests/web/render_bench.mjs SITE BINARIES [runs]
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { loader, wav } from './module.mjs';
import * as voc from './voc_bytes.mjs';

const [site, binaries] = process.argv.slice(2, 4).map((p) => path.resolve(p));
const runs = Number(process.argv[4] || 3);
const work = mkdtempSync(path.join(os.tmpdir(), 'sonolist-render-bench-'));
const input = path.join(work, 'ten-minutes.voc');
const bytes = voc.file(voc.sound({ rate: 8000, seconds: 600, hz: 300 }), voc.terminator());
writeFileSync(input, bytes);

const digest = (data) => createHash('sha256').update(data).digest('hex').slice(0, 16);
const timed = async (what) => {
  const wall = performance.now();
  const cpu = process.cpuUsage();
  const result = await what();
  const used = process.cpuUsage(cpu);
  return { result, wall: (performance.now() - wall) / 1000, cpu: (used.user + used.system) / 1e6 };
};

const builds = {};
for (const name of ['sonolist-unpaced', 'sonolist-plain-unpaced', 'sonolist']) builds[name] = await loader(site, name);
const rows = Object.fromEntries([...Object.keys(builds), 'sonolist-render'].map((name) => [name, []]));
const digests = {};
for (let run = 0; run < runs; ++run) {
  for (const name of Object.keys(builds)) {
    const { result, wall, cpu } = await timed(() => wav(builds[name], bytes));
    digests[name] = digest(result);
    rows[name].push({ wall, cpu });
  }
  const output = path.join(work, 'ten-minutes.wav');
  const started = performance.now();
  execFileSync(path.join(binaries, 'sonolist-render'), ['--speaker', 'small', input, output]);
  const wall = (performance.now() - started) / 1000;
  digests['sonolist-render'] = digest(readFileSync(output));
  rows['sonolist-render'].push({ wall, cpu: wall });
}
const best = (list, key) => Math.min(...list.map((row) => row[key]));
for (const [name, list] of Object.entries(rows)) {
  console.log(`${name.padEnd(16)} best wall ${best(list, 'wall').toFixed(2)} s, best CPU ${best(list, 'cpu').toFixed(2)} s, ` +
    `runs ${list.map((row) => row.wall.toFixed(2)).join(' ')}, sha256 ${digests[name]}`);
}
const simd = rows['sonolist-unpaced'];
console.log(`SIMD against plain: ${(best(simd, 'cpu') / best(rows['sonolist-plain-unpaced'], 'cpu')).toFixed(2)} of the CPU; ` +
  `unpaced against paced: ${(best(simd, 'cpu') / best(rows.sonolist, 'cpu')).toFixed(2)}; SIMD against ` +
  `sonolist-render: ${(best(simd, 'wall') / best(rows['sonolist-render'], 'wall')).toFixed(2)} times the time`);
rmSync(work, { recursive: true, force: true });
