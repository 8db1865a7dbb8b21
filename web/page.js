// The page: opens a file, starts a worker that renders it and a player that
// plays it, shows the listing as playback reaches each piece, draws the wave
// and its spectrum, and saves the uncut render as a WAV file.
'use strict';

const rate = 48000;
const $ = (id) => document.getElementById(id);
const state = {
  context: null, player: null, analyser: null, worker: null, bytes: null, name: '',
  pieces: [], shown: 0, listing: '', code: null, started: 0, firstSound: null, run: 0,
  capture: false, result: null, cutAt: null, memory: 0, ahead: { rendered: 0, played: 0 },
};

function status(text) {
  $('status').textContent = text;
}

function showListing() {
  const listing = $('listing');
  listing.textContent = '';
  const text = state.listing.replace(/\r\n/g, '\n');
  const report = state.code === 5 ? text.lastIndexOf('** Unhandled ') : -1;
  if (report < 0) {
    listing.textContent = text;
  } else {
    listing.append(text.slice(0, report));
    const failure = document.createElement('span');
    failure.className = 'failure';
    failure.textContent = text.slice(report);
    listing.append(failure);
  }
  listing.scrollTop = listing.scrollHeight;
}

// Shows the pieces whose place the playback has reached (all at the end).
function reach(place, all) {
  let grew = false;
  while (state.shown < state.pieces.length && (all || state.pieces[state.shown].place <= place)) {
    state.listing += state.pieces[state.shown++].text;
    grew = true;
  }
  if (grew) showListing();
}

async function audio() {
  if (!state.context) {
    state.context = new AudioContext({ sampleRate: rate, latencyHint: 'interactive' });
    await state.context.audioWorklet.addModule('player.js');
  }
  if (state.context.state !== 'running') await state.context.resume();
  return state.context;
}

function stop() {
  if (state.worker) state.worker.terminate();
  if (state.player) state.player.disconnect();
  state.worker = null;
  state.player = null;
  $('cut').disabled = true;
  $('stop').disabled = true;
}

async function play(bytes, name) {
  stop();
  const run = ++state.run;
  state.bytes = bytes;
  state.name = name;
  Object.assign(state, { pieces: [], shown: 0, listing: '', code: null, firstSound: null, result: null,
                         cutAt: null, started: performance.now() });
  showListing();
  status(`Playing ${name}…`);
  const context = await audio();
  const player = new AudioWorkletNode(context, 'stream-player', {
    numberOfInputs: 0, outputChannelCount: [1], processorOptions: { capture: state.capture },
  });
  const analyser = state.analyser || (state.analyser = context.createAnalyser());
  analyser.fftSize = 2048;
  player.connect(analyser);
  analyser.connect(context.destination);
  const worker = new Worker('worker.js');
  const channel = new MessageChannel();
  player.port.postMessage({ feed: channel.port1 }, [channel.port1]);
  worker.postMessage({ kind: 'feed', port: channel.port2 }, [channel.port2]);
  Object.assign(state, { player, worker });
  $('cut').disabled = false;
  $('stop').disabled = false;
  $('save').disabled = false;
  let memory = 0;
  let ended = null;
  player.port.onmessage = (event) => {
    const report = event.data;
    if (run !== state.run) return;
    if (state.firstSound === null && report.place > 0) state.firstSound = performance.now() - state.started;
    reach(report.place, false);
    if (report.finished) {
      reach(0, true);
      state.result = { ...ended, memory, dropped: report.dropped, starved: report.starved, dryAt: report.dryAt,
                       capture: report.capture, firstSound: state.firstSound };
      status(state.code === 5 ? `${name}: the file is malformed (failure report above).`
                              : `${name}: played to its end.`);
      stop();
    }
  };
  worker.onmessage = (event) => {
    const message = event.data;
    if (message.kind === 'text') state.pieces.push({ text: String.fromCharCode(...message.text), place: message.place });
    if (message.kind === 'memory') memory = state.memory = message.wasmBytes;
    if (message.kind === 'ahead') state.ahead = { rendered: message.rendered, played: message.played };
    if (message.kind === 'ended') {
      ended = message;
      state.code = message.code;
      if (message.total === 0) { // nothing to hear: the player has no end to reach
        reach(0, true);
        state.result = { ...ended, memory, dropped: 0, starved: 0, capture: new Float32Array(0), firstSound: null };
        status(state.code === 5 ? `${name}: the file is malformed (failure report above).` : `${name}: nothing to hear.`);
        stop();
      }
    }
  };
  worker.postMessage({ kind: 'play', id: run, bytes, flat: $('speaker').value === 'flat' }, []);
}

function cut() {
  if (!state.player) return;
  if (state.cutAt === null) state.cutAt = performance.now() - state.started;
  state.player.port.postMessage({ kind: 'cut' });
  state.worker.postMessage({ kind: 'cut' });
  status(`${state.name}: silences ended.`);
}

// The uncut render as WAV bytes, from a worker of its own.
function wav(flat) {
  return new Promise((resolve, reject) => {
    if (!state.bytes) return reject(new Error('no file'));
    const worker = new Worker('worker.js');
    worker.onmessage = (event) => {
      worker.terminate();
      if (event.data.refused) reject(new Error(event.data.refused));
      else resolve(new Blob(event.data.parts, { type: 'audio/wav' }));
    };
    worker.postMessage({ kind: 'render', id: 0, bytes: state.bytes.slice(0), flat });
  });
}

async function save() {
  try {
    const blob = await wav($('speaker').value === 'flat');
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = state.name.replace(/\.voc$/i, '') + '.wav';
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  } catch (error) {
    status(`No WAV file: the file is ${error.message}.`);
  }
}

async function open(file) {
  play(await file.arrayBuffer(), file.name);
}

function draw() {
  const analyser = state.analyser;
  if (analyser) {
    const wave = $('wave').getContext('2d');
    const spectrum = $('spectrum').getContext('2d');
    const { width, height } = $('wave');
    const samples = new Float32Array(analyser.fftSize);
    analyser.getFloatTimeDomainData(samples);
    wave.fillStyle = '#111';
    wave.fillRect(0, 0, width, height);
    wave.strokeStyle = '#6d6';
    wave.beginPath();
    for (let i = 0; i < samples.length; ++i) {
      const x = (i / samples.length) * width;
      const y = height / 2 - samples[i] * height * 0.45;
      if (i === 0) wave.moveTo(x, y); else wave.lineTo(x, y);
    }
    wave.stroke();
    const levels = new Float32Array(analyser.frequencyBinCount);
    analyser.getFloatFrequencyData(levels);
    spectrum.fillStyle = '#111';
    spectrum.fillRect(0, 0, width, height);
    spectrum.fillStyle = '#69f';
    const bar = width / levels.length;
    for (let i = 0; i < levels.length; ++i) {
      const level = Math.max(0, Math.min(1, (levels[i] + 120) / 120));
      spectrum.fillRect(i * bar, height * (1 - level), Math.max(bar, 1), height * level);
    }
    spectrum.fillStyle = '#ccc';
    spectrum.font = '12px sans-serif';
    spectrum.fillText('0 Hz … 24 kHz, 0 to -120 dB', 6, 14);
  }
  requestAnimationFrame(draw);
}

$('file').addEventListener('change', () => { if ($('file').files[0]) open($('file').files[0]); });
$('demo').addEventListener('click', async () => {
  const response = await fetch('demo.voc');
  play(await response.arrayBuffer(), 'demo.voc');
});
$('cut').addEventListener('click', cut);
$('stop').addEventListener('click', () => { stop(); status('Stopped.'); });
$('save').addEventListener('click', save);
const drop = $('drop');
drop.addEventListener('dragover', (event) => { event.preventDefault(); drop.classList.add('over'); });
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  if (event.dataTransfer.files[0]) open(event.dataTransfer.files[0]);
});
// A key outside the controls ends the silences, as a key press does in sonolist.
document.addEventListener('keydown', (event) => {
  if (event.target.closest && event.target.closest('button, input, select, a')) return;
  if (event.ctrlKey || event.altKey || event.metaKey) return;
  if (event.key === 'Tab' || event.key === 'Shift') return;
  if (state.player) {
    cut();
    event.preventDefault();
  }
});
requestAnimationFrame(draw);
if ('serviceWorker' in navigator) navigator.serviceWorker.register('offline.js').catch(() => {});

// For the tests and the curious: play bytes, read the result, get the WAV.
window.sonolist = {
  play: (bytes, name, capture) => { state.capture = Boolean(capture); return play(bytes, name); },
  result: () => state.result,
  listing: () => state.listing,
  wav: async (flat) => new Uint8Array(await (await wav(flat)).arrayBuffer()),
  cut,
  stop,
  firstSound: () => state.firstSound,
  ahead: () => ({ ...state.ahead }),
  memory: () => state.memory,
  fileBytes: () => (state.bytes ? state.bytes.byteLength : 0),
};
