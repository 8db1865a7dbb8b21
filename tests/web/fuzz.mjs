// The module's entry fuzzed in node, unpaced: every input (the earlier fuzz
// findings, the demo, and mutations of them from a fixed seed) must end in a
// listing (exit code 0, the terminator's line break last) or a complete
// failure report (exit code 5), never in a hang or an uncaught error; the
// uncut render must give a WAV file or refuse.
// Usage: node fuzz.mjs SITE REGRESSIONS_FOLDER FILE...
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { loader, play, wav } from './module.mjs';

const [site, regressions, ...more] = process.argv.slice(2);
process.setMaxListeners(0);
const instantiate = await loader(site);
const inputs = [];
for (const folder of readdirSync(regressions)) {
  for (const name of readdirSync(path.join(regressions, folder))) {
    inputs.push(readFileSync(path.join(regressions, folder, name)));
  }
}
for (const name of more) inputs.push(readFileSync(name));

// xorshift32 from a fixed seed: the same mutations on every run.
let seed = 0x5eed2022;
const random = (n) => {
  seed ^= seed << 13; seed >>>= 0;
  seed ^= seed >>> 17;
  seed ^= seed << 5; seed >>>= 0;
  return seed % n;
};
function mutate(bytes) {
  const out = Buffer.from(bytes);
  const edits = 1 + random(8);
  for (let i = 0; i < edits; ++i) {
    const at = random(Math.max(out.length, 1));
    switch (random(4)) {
      case 0: out[at] = random(256); break;
      case 1: out[at] ^= 1 << random(8); break;
      case 2: out[at] = [0, 1, 0x7f, 0x80, 0xff][random(5)]; break;
      case 3: return out.subarray(0, at); // cut short
    }
  }
  return out;
}

const complete = (output) => {
  const report = output.lastIndexOf('** Unhandled ');
  return report >= 0 && output.indexOf('\r\nOn Line Number ', report) > 0 && output.endsWith(' In SONOLIST\r\n');
};
let passes = 0;
let failures = 0;
const mutations = Number(process.env.SONOLIST_WEB_MUTATIONS || 400);
const cases = [...inputs, Buffer.alloc(0), Buffer.from('Creative Voice File\x1a')];
for (let i = 0; i < mutations; ++i) cases.push(mutate(inputs[i % inputs.length]));
const started = Date.now();
for (const [i, bytes] of cases.entries()) {
  let problem = null;
  try {
    const run = await play(instantiate, bytes);
    if (run.code === 0 && !run.output.endsWith('\r\n')) problem = 'a listing without its last line break';
    else if (run.code === 5 && !complete(run.output)) problem = 'an incomplete failure report';
    else if (run.code !== 0 && run.code !== 5) problem = `exit code ${run.code}`;
    const file = await wav(instantiate, bytes);
    if (file !== null && file.length !== 58 + 4 * file.readUInt32LE(46)) problem = 'a WAV file of the wrong length';
  } catch (error) {
    problem = `an uncaught error: ${error}`;
  }
  if (problem) {
    ++failures;
    console.log(`FAIL input ${i} (${bytes.length} bytes, ${bytes.subarray(0, 64).toString('hex')}...): ${problem}`);
  } else {
    ++passes;
  }
}
console.log(`${cases.length} inputs in ${((Date.now() - started) / 1000).toFixed(1)} s`);
console.log(`${passes} passed, ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
