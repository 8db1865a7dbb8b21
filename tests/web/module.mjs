// The page's module in node, unpaced: runs sonolist or the uncut render over
// a file's bytes in a fresh instance and gives what the page would get; the
// module with SIMD (sonolist) or the plain one (sonolist-plain).
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(import.meta.url);

export async function loader(site, build = 'sonolist') {
  site = path.resolve(site);
  const factory = require(path.join(site, `${build}.js`));
  const compiled = await WebAssembly.compile(readFileSync(path.join(site, `${build}.wasm`)));
  // The module, made for node too, takes over the process's uncaught errors
  // as it starts; they stay the caller's.
  const events = ['uncaughtException', 'unhandledRejection'];
  return async (calls) => {
    const before = events.map((event) => process.listeners(event));
    const module = await factory({
      ...calls,
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(compiled, imports).then((instance) => receive(instance));
        return {};
      },
    });
    events.forEach((event, i) => {
      for (const listener of process.listeners(event)) if (!before[i].includes(listener)) process.off(event, listener);
    });
    return module;
  };
}

function concatenate(chunks, total) {
  const all = new Float32Array(total);
  let at = 0;
  for (const chunk of chunks) {
    all.set(chunk, at);
    at += chunk.length;
  }
  return all;
}

// Runs sonolist over `bytes`: its standard output, the places of its pieces,
// the silences, the stream and the exit code.
export async function play(instantiate, bytes, { flat = false } = {}) {
  const pieces = [];
  const silences = [];
  const chunks = [];
  let total = 0;
  const module = await instantiate({
    onText: (text, place) => pieces.push({ text: Buffer.from(text).toString('latin1'), place }),
    onSilence: (starts, place) => silences.push({ starts, place }),
    onSamples: (samples) => {
      chunks.push(samples.slice());
      total += samples.length;
    },
    keyWaiting: () => false,
    aheadEnough: () => false,
  });
  const room = module._sonolist_file(bytes.length); // may grow the memory
  module.HEAPU8.set(bytes, room);
  const code = module._sonolist_play(flat ? 1 : 0, 0);
  return {
    code,
    output: pieces.map((piece) => piece.text).join(''),
    pieces,
    silences,
    samples: concatenate(chunks, total),
  };
}

// The uncut render as a WAV file's bytes, or null for a malformed file.
export async function wav(instantiate, bytes, { flat = false } = {}) {
  const chunks = [];
  let total = 0;
  const module = await instantiate({
    onText: () => {},
    onSilence: () => {},
    onSamples: (samples) => {
      chunks.push(samples.slice());
      total += samples.length;
    },
    keyWaiting: () => false,
    aheadEnough: () => false,
  });
  const room = module._sonolist_file(bytes.length); // may grow the memory
  module.HEAPU8.set(bytes, room);
  const count = module._sonolist_render(flat ? 1 : 0);
  if (count < 0) return null;
  const header = module.HEAPU8.slice(module._sonolist_wav_header(count), module._sonolist_wav_header(count) + 58);
  const samples = concatenate(chunks, total);
  return Buffer.concat([Buffer.from(header), Buffer.from(samples.buffer)]);
}
