// The render's worker, one for each run (the page ends it to stop a run):
// runs the module over the file and sends the stream to the player (over the
// port the page hands over) and the listing to the page. The render stays at most `aheadLimit` samples ahead of what the
// player has played; the module waits for the player past that.
importScripts('sonolist.js');

const aheadLimit = 24000; // half a second at 48 kHz
const largestPiece = 4096;
let compiled = null;
let feed = null;
let run = 0;
let played = 0;
let sent = 0;
let keyWaiting = false;
let current = null;

async function module(calls) {
  if (!compiled) compiled = await WebAssembly.compileStreaming(fetch('sonolist.wasm'));
  return sonolist_module({
    ...calls,
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(compiled, imports).then(receive);
      return {};
    },
  });
}

function toFeed(message, transfer) {
  if (feed) feed.postMessage(message, transfer || []);
}

async function play(bytes, flat, id) {
  played = 0;
  sent = 0;
  keyWaiting = false;
  const instance = await module({
    onText: (text, place) => postMessage({ kind: 'text', id, text: Array.from(text), place }),
    onSilence: (starts, place) => toFeed({ kind: 'silence', starts, place }),
    onSamples: (samples) => {
      for (let at = 0; at < samples.length; at += largestPiece) {
        const piece = samples.slice(at, at + largestPiece);
        toFeed({ kind: 'samples', samples: piece }, [piece.buffer]);
      }
      sent += samples.length;
    },
    keyWaiting: () => keyWaiting,
    aheadEnough: () => id !== run || sent - played >= aheadLimit,
  });
  const room = instance._sonolist_file(bytes.byteLength); // may grow the memory
  instance.HEAPU8.set(new Uint8Array(bytes), room);
  bytes = null;
  current = instance;
  postMessage({ kind: 'memory', id, wasmBytes: instance.HEAPU8.buffer.byteLength });
  const code = await instance.ccall('sonolist_play', 'number', ['number', 'number'], [flat ? 1 : 0, 1],
                                    { async: true });
  if (id !== run) return;
  toFeed({ kind: 'end', total: sent });
  postMessage({ kind: 'ended', id, code, total: sent, wasmBytes: instance.HEAPU8.buffer.byteLength });
}

async function render(bytes, flat, id) {
  const chunks = [];
  const instance = await module({
    onText: () => {},
    onSilence: () => {},
    onSamples: (samples) => chunks.push(samples.slice()),
    keyWaiting: () => false,
    aheadEnough: () => false,
  });
  const room = instance._sonolist_file(bytes.byteLength); // may grow the memory
  instance.HEAPU8.set(new Uint8Array(bytes), room);
  const count = instance._sonolist_render(flat ? 1 : 0);
  if (count < 0) {
    postMessage({ kind: 'wav', id, refused: count === -1 ? 'malformed' : 'too long' });
    return;
  }
  const at = instance._sonolist_wav_header(count);
  const header = instance.HEAPU8.slice(at, at + 58);
  postMessage({ kind: 'wav', id, parts: [header, ...chunks] });
}

onmessage = (event) => {
  const message = event.data;
  switch (message.kind) {
    case 'feed':
      feed = message.port;
      feed.onmessage = (report) => {
        if (report.data.kind !== 'played') return;
        played = report.data.place;
        postMessage({ kind: 'ahead', rendered: sent, played });
        if (current) postMessage({ kind: 'memory', wasmBytes: current.HEAPU8.buffer.byteLength });
      };
      break;
    case 'play': run = message.id; play(message.bytes, message.flat, message.id); break;
    case 'cut': keyWaiting = true; break;
    case 'render': render(message.bytes, message.flat, message.id); break;
  }
};
