// The module's worker, one for each job (the page ends it to stop one):
// - play: runs sonolist over the file and sends the stream to the player
//   (over the port the page hands over) and the listing to the page. The
//   render stays at most `aheadLimit` samples ahead of what the player has
//   played; the module waits for the player past that. Played from a place
//   past the start (a seek), it runs unpaced up to there, dropping the
//   samples before it, and paced from there.
// - overview: the same run, unpaced, as the wave's peaks for the page's
//   overview, its length and its trailing silence;
// - render: the uncut render as a WAV file's parts, with its progress.
// The page names the module's build (with or without SIMD) in each job;
// the overview and the render take the unpaced module of that build.
const aheadLimit = 24000; // half a second at 48 kHz
const largestPiece = 4096;
// Text pieces and peaks go to the page in batches at most this far apart,
// so that a file of many small blocks sends few messages.
const batchMs = 40;
let compiled = null;
let feed = null;
let played = 0;
let sent = 0;
let keyWaiting = false;
let current = null;
let aheadSent = -Infinity;
let memorySent = 0;

async function module(build, calls) {
  if (!compiled) {
    importScripts(`${build}.js`);
    compiled = await WebAssembly.compileStreaming(fetch(`${build}.wasm`));
  }
  const instance = await sonolist_module({
    ...calls,
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(compiled, imports).then(receive);
      return {};
    },
  });
  return instance;
}

function load(instance, bytes) {
  const room = instance._sonolist_file(bytes.byteLength); // may grow the memory
  instance.HEAPU8.set(new Uint8Array(bytes), room);
}

function toFeed(message, transfer) {
  if (feed) feed.postMessage(message, transfer || []);
}

// The bytes of standard output as text, each byte one character.
function latin1(bytes) {
  let text = '';
  for (let at = 0; at < bytes.length; at += 8192) text += String.fromCharCode.apply(null, bytes.subarray(at, at + 8192));
  return text;
}

// Pieces of the listing, sent together as one text and, for each piece, its
// place in the stream and where it ends in the text (pieces at the same
// place are one): few objects for the page to keep, however many lines.
class TextBatch {
  constructor(id) {
    this.id = id;
    this.parts = [];
    this.length = 0;
    this.places = [];
    this.ends = [];
    this.since = performance.now();
  }
  add(text, place) {
    this.parts.push(text);
    this.length += text.length;
    const last = this.places.length - 1;
    if (last >= 0 && this.places[last] === place) {
      this.ends[last] = this.length;
    } else {
      this.places.push(place);
      this.ends.push(this.length);
    }
    if (performance.now() - this.since > batchMs) this.flush();
  }
  flush() {
    if (this.places.length > 0) {
      const message = { kind: 'text', id: this.id, text: this.parts.join(''), places: Float64Array.from(this.places),
                        ends: Uint32Array.from(this.ends) };
      postMessage(message, [message.places.buffer, message.ends.buffer]);
    }
    this.parts = [];
    this.length = 0;
    this.places = [];
    this.ends = [];
    this.since = performance.now();
  }
}

// Samples for the player, gathered into pieces of `largestPiece`.
class SampleBatch {
  constructor(from) {
    this.from = from;
    this.buffer = new Float32Array(largestPiece);
    this.used = 0;
  }
  add(samples) {
    let at = 0;
    if (sent < this.from) at = Math.min(samples.length, this.from - sent); // before the seek's place
    sent += samples.length;
    while (at < samples.length) {
      const count = Math.min(samples.length - at, largestPiece - this.used);
      this.buffer.set(samples.subarray(at, at + count), this.used);
      this.used += count;
      at += count;
      if (this.used === largestPiece) this.flush();
    }
  }
  flush() {
    if (this.used === 0) return;
    const piece = this.buffer.slice(0, this.used);
    toFeed({ kind: 'samples', samples: piece }, [piece.buffer]);
    this.used = 0;
  }
}

async function play({ id, bytes, flat, from, build }) {
  played = from;
  sent = 0;
  keyWaiting = false;
  const texts = new TextBatch(id);
  const samples = new SampleBatch(from);
  const instance = await module(build, {
    onText: (text, place) => texts.add(latin1(text), place),
    onSilence: (starts, place) => toFeed({ kind: 'silence', starts, place }),
    onSamples: (piece) => samples.add(piece),
    keyWaiting: () => keyWaiting,
    aheadEnough: () => {
      if (sent - played < aheadLimit) return false;
      samples.flush();
      texts.flush();
      return true;
    },
  });
  load(instance, bytes);
  current = instance;
  postMessage({ kind: 'memory', wasmBytes: instance.HEAPU8.buffer.byteLength });
  const code = await instance.ccall('sonolist_play', 'number', ['number', 'number'], [flat ? 1 : 0, 1],
                                    { async: true });
  samples.flush();
  texts.flush();
  toFeed({ kind: 'end', total: sent });
  postMessage({ kind: 'ended', id, code, total: sent, wasmBytes: instance.HEAPU8.buffer.byteLength });
}

// Peaks of `bucket` samples each: the lowest and the highest sample.
async function overview({ id, bytes, flat, bucket, build }) {
  build += '-unpaced';
  let lows = [];
  let highs = [];
  let low = Infinity;
  let high = -Infinity;
  let filled = 0;
  let count = 0;
  let first = 0;
  let since = performance.now();
  let silenceEnd = 0;
  const send = () => {
    if (lows.length === 0) return;
    const message = { kind: 'peaks', id, first, lows: Float32Array.from(lows), highs: Float32Array.from(highs) };
    postMessage(message, [message.lows.buffer, message.highs.buffer]);
    first += lows.length;
    lows = [];
    highs = [];
    since = performance.now();
  };
  const instance = await module(build, {
    onText: () => {},
    onSilence: (starts, place) => { if (!starts) silenceEnd = Math.max(silenceEnd, place); },
    onSamples: (samples) => {
      for (let i = 0; i < samples.length; ++i) {
        const value = samples[i];
        if (value < low) low = value;
        if (value > high) high = value;
        if (++filled === bucket) {
          lows.push(low);
          highs.push(high);
          low = Infinity;
          high = -Infinity;
          filled = 0;
        }
      }
      count += samples.length;
      if (performance.now() - since > batchMs * 5) send();
    },
    keyWaiting: () => false,
    aheadEnough: () => false,
  });
  load(instance, bytes);
  const code = instance._sonolist_play(flat ? 1 : 0, 0);
  if (filled > 0) {
    lows.push(low);
    highs.push(high);
  }
  send();
  postMessage({ kind: 'overview', id, code, total: count, end: Math.max(count, silenceEnd) });
}

// The uncut render: the WAV header after the samples, in parts of about
// `partSamples`, with the share of the file read so far.
const partSamples = 1 << 20;
async function render({ id, bytes, flat, build }) {
  build += '-unpaced';
  // The samples are copied once, into the part being filled, which moves to
  // the page when full.
  let part = new Float32Array(partSamples);
  let gathered = 0;
  let since = performance.now();
  let instance = null;
  const send = () => {
    if (gathered === 0) return;
    const full = gathered === part.length ? part : part.slice(0, gathered);
    postMessage({ kind: 'wav-part', id, part: full }, [full.buffer]);
    part = new Float32Array(partSamples);
    gathered = 0;
  };
  instance = await module(build, {
    onText: () => {},
    onSilence: () => {},
    onSamples: (samples) => {
      for (let at = 0; at < samples.length;) {
        const count = Math.min(samples.length - at, part.length - gathered);
        part.set(samples.subarray(at, at + count), gathered);
        gathered += count;
        at += count;
        if (gathered === part.length) send();
      }
      if (performance.now() - since > batchMs * 5) {
        since = performance.now();
        postMessage({ kind: 'progress', id, fraction: instance._sonolist_read_share() });
      }
    },
    keyWaiting: () => false,
    aheadEnough: () => false,
  });
  load(instance, bytes);
  const count = instance._sonolist_render(flat ? 1 : 0);
  if (count < 0) {
    postMessage({ kind: 'wav', id, refused: count === -1 ? 'malformed' : 'too long' });
    return;
  }
  send();
  const at = instance._sonolist_wav_header(count);
  postMessage({ kind: 'wav', id, header: instance.HEAPU8.slice(at, at + 58) });
}

onmessage = (event) => {
  const message = event.data;
  switch (message.kind) {
    case 'feed':
      feed = message.port;
      // The player's reports pace the render; the page hears how far ahead
      // it runs four times a second, and of the memory when it grows.
      feed.onmessage = (report) => {
        if (report.data.kind !== 'played') return;
        played = report.data.place;
        const now = performance.now();
        if (now - aheadSent >= 250) {
          aheadSent = now;
          postMessage({ kind: 'ahead', rendered: sent, played });
        }
        const bytes = current ? current.HEAPU8.buffer.byteLength : 0;
        if (bytes !== memorySent) {
          memorySent = bytes;
          postMessage({ kind: 'memory', wasmBytes: bytes });
        }
      };
      break;
    case 'play': play(message); break;
    case 'cut': keyWaiting = true; break;
    case 'overview': overview(message); break;
    case 'render': render(message); break;
  }
};
