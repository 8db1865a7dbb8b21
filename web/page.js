// The page: opens a file, starts a worker that renders it and a player that
// plays it, shows the listing as playback reaches each piece, draws the
// file's overview, the wave and its spectrum, and saves the uncut render as
// a WAV file. A seek starts a fresh run that goes unpaced to the chosen place
// and plays from there: the stream is the same one, and so is the listing.
'use strict';

const rate = 48000;
const overviewBucket = 480; // samples per peak, 10 ms
const seekStepSeconds = 5;
const $ = (id) => document.getElementById(id);

// A module built with WebAssembly SIMD, or without for a browser that lacks
// it: a function that makes a vector validates only where SIMD is there.
const simdProbe = new Uint8Array([0, 0x61, 0x73, 0x6d, 1, 0, 0, 0, 1, 5, 1, 0x60, 0, 1, 0x7b, 3, 2, 1, 0,
  10, 8, 1, 6, 0, 0x41, 0, 0xfd, 0x0f, 0x0b]);
const simd = WebAssembly.validate(simdProbe);

const state = {
  context: null, made: null, analyser: null, gain: null, bytes: null, name: '', build: simd ? 'sonolist' : 'sonolist-plain',
  run: null, runs: 0, overview: null, save: null, capture: false, result: null, memory: 0,
  ahead: { rendered: 0, played: 0 }, delay: { worker: 0, player: 0 }, drawing: false,
};

function status(text, failed) {
  $('status').textContent = text;
  $('status').classList.toggle('failure', Boolean(failed));
}

const clock = (samples) => {
  const tenths = Math.floor(Math.max(0, samples) / (rate / 10));
  const minutes = Math.floor(tenths / 600);
  const seconds = ((tenths % 600) / 10).toFixed(1).padStart(4, '0');
  return `${minutes}:${seconds}`;
};

// ---- The listing: it grows by appending, in blocks of whole lines, so
// that the lines laid out once stay as they are. It follows the end while
// the reader is there: a move up (a key, the wheel, the scroll bar) leaves
// the end at once, before the next lines could pull the view back; going
// back to the end (End, or scrolling there) follows again. While a pointer is
// held on it (the scroll bar, a selection) it stays where it is.
// A block holds up to 100 lines or 4,096 characters (a text block's line of
// 20,000 has one of its own): lines added to it lay the whole block out
// again, so it stays small.
// Text comes in through a queue, placed in tasks of at most 16,384
// characters (about 10 ms of layout on a slow machine): 100,000 lines reached
// at once take a second of short tasks, not one long one.
const linesPerBlock = 100;
const charactersPerBlock = 4096;
const charactersPerTask = 16384;
const nearEnd = 24; // px
const listing = {
  raw: '', shown: '', placed: 0, blocks: [], tail: null, linesInBlock: 0, charactersInBlock: 0, follow: true,
  held: false, jumpedTo: -1, lastTop: 0, queue: [], scheduled: false, waiting: [],
  clear() {
    $('listing').textContent = '';
    Object.assign(this, { raw: '', shown: '', placed: 0, blocks: [], tail: null, linesInBlock: 0, charactersInBlock: 0,
                          follow: true, lastTop: 0, queue: [], waiting: [] });
  },
  append(text) {
    this.raw += text;
    this.queue.push(text);
    if (!this.scheduled) {
      this.scheduled = true;
      setTimeout(() => this.pump(), 0);
    }
  },
  pump() {
    this.scheduled = false;
    let text = '';
    while (this.queue.length && text.length < charactersPerTask) {
      const next = this.queue.shift();
      const room = charactersPerTask - text.length;
      if (next.length > room) this.queue.unshift(next.slice(room));
      text += next.slice(0, room);
    }
    if (text) this.place(text);
    if (this.queue.length) {
      this.scheduled = true;
      setTimeout(() => this.pump(), 0);
    } else {
      const waiting = this.waiting;
      this.waiting = [];
      for (const done of waiting) done();
    }
  },
  // Calls `done` once all the text given so far is in place (not if the listing is cleared first).
  whenPlaced(done) {
    if (this.queue.length || this.scheduled) this.waiting.push(done);
    else done();
  },
  watch() {
    const view = $('listing');
    const atEnd = () => view.scrollHeight - view.scrollTop - view.clientHeight < nearEnd;
    const up = new Set(['ArrowUp', 'PageUp', 'Home']);
    view.addEventListener('keydown', (event) => {
      if (up.has(event.key) || (event.key === ' ' && event.shiftKey)) this.follow = false;
      if (event.key === 'End') this.follow = true;
    });
    view.addEventListener('wheel', (event) => { if (event.deltaY < 0) this.follow = false; }, { passive: true });
    view.addEventListener('pointerdown', () => { this.held = true; });
    const release = () => {
      if (!this.held) return;
      this.held = false;
      this.follow = atEnd();
    };
    window.addEventListener('pointerup', release);
    window.addEventListener('pointercancel', release);
    // The reader's scroll down to the end follows it again. (A scroll that
    // the listing made itself says nothing of the reader, nor does one up:
    // the view also moves up when blocks out of sight change their size.)
    view.addEventListener('scroll', () => {
      const top = view.scrollTop;
      if (top !== this.jumpedTo && top > this.lastTop && atEnd()) this.follow = true;
      this.lastTop = top;
    }, { passive: true });
  },
  toEnd() {
    if (!this.follow || this.held) return;
    const view = $('listing');
    view.scrollTop = view.scrollHeight;
    this.jumpedTo = view.scrollTop;
  },
  block() {
    const element = document.createElement('div');
    $('listing').insertBefore(element, this.tail);
    this.blocks.push({ element, start: this.placed });
    this.linesInBlock = 0;
    this.charactersInBlock = 0;
    return element;
  },
  place(text) {
    const view = $('listing');
    if (!this.tail) {
      this.tail = document.createElement('div');
      view.append(this.tail);
    }
    const shown = (this.tail.textContent + text).replace(/\r/g, '');
    const lastBreak = shown.lastIndexOf('\n');
    if (lastBreak >= 0) {
      const lines = shown.slice(0, lastBreak + 1).split(/(?<=\n)/);
      let at = 0;
      while (at < lines.length) {
        const room = this.blocks.length && this.linesInBlock < linesPerBlock
          && (this.charactersInBlock === 0 || this.charactersInBlock + lines[at].length <= charactersPerBlock);
        const current = room ? this.blocks[this.blocks.length - 1].element : this.block();
        let count = 0;
        let characters = 0;
        while (at + count < lines.length && this.linesInBlock + count < linesPerBlock
               && (count === 0 || this.charactersInBlock + characters + lines[at + count].length <= charactersPerBlock)) {
          characters += lines[at + count].length;
          ++count;
        }
        const piece = lines.slice(at, at + count).join('');
        current.append(piece);
        this.placed += piece.length;
        this.linesInBlock += count;
        this.charactersInBlock += characters;
        at += count;
      }
    }
    this.tail.textContent = shown.slice(lastBreak + 1);
    this.shown += text.replace(/\r/g, '');
    this.toEnd();
  },
  // The failure report, from its first line to the end, marked as one.
  markReport() {
    const at = this.shown.lastIndexOf('** Unhandled ');
    if (at < 0) return;
    while (this.blocks.length && this.blocks[this.blocks.length - 1].start >= at) this.blocks.pop().element.remove();
    if (this.blocks.length) {
      const last = this.blocks[this.blocks.length - 1];
      last.element.textContent = this.shown.slice(last.start, at);
    }
    if (this.tail) this.tail.remove();
    const failure = document.createElement('div');
    failure.className = 'failure';
    failure.textContent = this.shown.slice(at);
    $('listing').append(failure);
    this.tail = null;
    this.blocks = [];
    this.toEnd();
  },
};

// ---- Audio: one context; the player goes through the analyser (what is
// drawn) and the volume to the speakers. Making the context can hold the
// page for a third of a second (opening the sound device), so it is made
// while the page is idle after loading, not when a file starts playing.
function makeContext() {
  if (state.made) return state.made;
  state.made = (async () => {
    const context = new AudioContext({ sampleRate: rate, latencyHint: 'interactive' });
    await context.audioWorklet.addModule('player.js');
    state.analyser = context.createAnalyser();
    state.analyser.fftSize = 2048;
    state.gain = context.createGain();
    state.analyser.connect(state.gain);
    state.gain.connect(context.destination);
    state.context = context;
    setVolume();
    return context;
  })();
  return state.made;
}

async function audio() {
  const context = await makeContext();
  if (context.state !== 'running') await context.resume();
  return context;
}

function setVolume() {
  const muted = $('mute').getAttribute('aria-pressed') === 'true';
  if (state.gain) state.gain.gain.value = muted ? 0 : Number($('volume').value);
}

// Handles a source's messages, each later by the delay the tests set.
function delayed(source, handle) {
  return (event) => {
    if (state.delay[source] > 0) setTimeout(() => handle(event.data), state.delay[source]);
    else handle(event.data);
  };
}

// ---- A run: a worker and a player, from `from` (a stream place).
function endRun() {
  const run = state.run;
  if (!run) return;
  run.over = true;
  if (run.worker) run.worker.terminate();
  if (run.player) {
    run.player.port.postMessage({ kind: 'quit' });
    run.player.disconnect();
  }
  state.run = null;
  // Nothing plays: the audio thread rests too until the next run.
  if (state.context && state.context.state === 'running') state.context.suspend();
}

async function start(from, paused) {
  endRun();
  if (!state.bytes) return;
  const id = ++state.runs;
  const run = { id, from, paused, place: from, batches: [], batch: 0, piece: 0, code: null, ended: null, finished: null,
                over: false, started: performance.now(), firstSound: null, cutAt: null, memory: 0 };
  state.run = run;
  state.result = null;
  listing.clear();
  const context = await audio();
  if (run.over) return;
  const player = new AudioWorkletNode(context, 'stream-player', {
    numberOfInputs: 0, outputChannelCount: [1],
    processorOptions: { capture: state.capture, start: from, paused: run.paused },
  });
  player.connect(state.analyser);
  const worker = new Worker('worker.js');
  const channel = new MessageChannel();
  player.port.postMessage({ feed: channel.port1 }, [channel.port1]);
  worker.postMessage({ kind: 'feed', port: channel.port2 }, [channel.port2]);
  Object.assign(run, { player, worker });
  player.port.onmessage = delayed('player', (report) => fromPlayer(run, report));
  worker.onmessage = delayed('worker', (message) => fromWorker(run, message));
  worker.postMessage({ kind: 'play', id, bytes: state.bytes, from, flat: $('speaker').value === 'flat',
                       build: state.build });
  controls();
  if (!run.paused) startDrawing();
  mediaPosition();
}

function fromPlayer(run, report) {
  if (run.over) return;
  if (run.firstSound === null && report.place > run.from) run.firstSound = performance.now() - run.started;
  run.place = report.place;
  run.report = report;
  if (report.finished) {
    run.finished = report;
    finish(run);
  }
}

function fromWorker(run, message) {
  if (run.over) return;
  switch (message.kind) {
    case 'text':
      run.batches.push({ text: message.text, places: message.places, ends: message.ends });
      // Paused (a seek while paused), nothing draws: the lines up to the place show now.
      if (!state.drawing) reach(run, false);
      break;
    case 'memory': run.memory = state.memory = message.wasmBytes; break;
    case 'ahead': state.ahead = { rendered: message.rendered, played: message.played }; break;
    case 'ended':
      run.ended = message;
      run.code = message.code;
      run.memory = state.memory = Math.max(state.memory, message.wasmBytes);
      finish(run);
      break;
  }
}

// Shows the pieces whose place the playback has reached (all of them at the end).
function reach(run, all) {
  while (run.batch < run.batches.length) {
    const { text, places, ends } = run.batches[run.batch];
    const first = run.piece;
    while (run.piece < places.length && (all || places[run.piece] <= run.place)) ++run.piece;
    if (run.piece > first) listing.append(text.slice(first ? ends[first - 1] : 0, ends[run.piece - 1]));
    if (run.piece < places.length) break;
    ++run.batch;
    run.piece = 0;
  }
}

// The run is over only when the program has ended (its exit code known) and
// the player has played the stream to its end, in whichever order they come.
// The end is shown once every line is in place.
function finish(run) {
  if (!run.ended || !run.finished) return;
  reach(run, true);
  const failed = run.code === 5;
  const report = run.finished;
  const seconds = (performance.now() - run.started) / 1000;
  endRun();
  state.ended = true;
  controls();
  listing.whenPlaced(() => {
    if (failed) listing.markReport();
    state.result = { ...run.ended, memory: run.memory, dropped: report.dropped, starved: report.starved,
                     dryAt: report.dryAt, capture: report.capture, firstSound: run.firstSound,
                     pausedSamples: report.pausedSamples, from: run.from, place: report.place, cutAt: run.cutAt, seconds };
    status(failed ? `${state.name}: the file is malformed (failure report above).`
                  : `${state.name}: played to its end.`, failed);
    mediaPosition();
  });
}

function pause(paused) {
  const run = state.run;
  if (!run) return;
  run.paused = paused;
  // A player not made yet starts as the run is then.
  if (run.player) run.player.port.postMessage({ kind: 'pause', paused });
  if (!paused) {
    audio();
    startDrawing();
  }
  status(`${state.name}: ${paused ? 'paused' : 'playing'}.`);
  controls();
  mediaPosition();
}

function playButton() {
  if (state.run) pause(!state.run.paused);
  else again();
}

function again() {
  state.ended = false;
  status(`Playing ${state.name}…`);
  start(0, false);
}

function stop() {
  endRun();
  state.ended = false;
  controls();
  mediaPosition();
}

function cut() {
  const run = state.run;
  if (!run || !run.player) return;
  if (run.cutAt === null) run.cutAt = performance.now() - run.started;
  run.player.port.postMessage({ kind: 'cut' });
  run.worker.postMessage({ kind: 'cut' });
  status(`${state.name}: silences ended.`);
}

// The place a seek may go to: within what the overview has measured.
function seek(place) {
  if (!state.bytes) return;
  const known = state.overview ? state.overview.known : 0;
  const target = Math.round(Math.max(0, Math.min(place, known)));
  const paused = state.run ? state.run.paused : false;
  state.ended = false;
  status(`${state.name}: from ${clock(target)}.`);
  start(target, paused);
}

function position() {
  if (state.run) return state.run.place;
  if (state.ended && state.overview) return state.overview.end || state.overview.known;
  return 0;
}

function duration() {
  const overview = state.overview;
  return overview ? overview.end || overview.known : 0;
}

function controls() {
  const run = state.run;
  $('play').disabled = !state.bytes;
  $('play').textContent = run && !run.paused ? 'Pause' : 'Play';
  $('play').setAttribute('aria-label', run && !run.paused ? 'Pause' : run ? 'Resume' : 'Play');
  $('stop').disabled = !run;
  $('cut').disabled = !run;
  $('save').disabled = !state.bytes || state.save !== null;
  $('saving').hidden = state.save === null;
  showPosition();
}

function showPosition() {
  const text = `${clock(position())} / ${state.overview && state.overview.end ? '' : '≥ '}${clock(duration())}`;
  if (text === state.positionShown) return; // changed ten times a second at most
  state.positionShown = text;
  $('position').textContent = text;
  const slider = $('overview');
  slider.setAttribute('aria-valuemax', (duration() / rate).toFixed(1));
  slider.setAttribute('aria-valuenow', (position() / rate).toFixed(1));
  slider.setAttribute('aria-valuetext', clock(position()));
}

// ---- The overview: the whole file's wave, rendered ahead in a worker of its own.
function startOverview() {
  if (state.overview) state.overview.worker.terminate();
  const worker = new Worker('worker.js');
  const overview = { worker, lows: new Float32Array(4096), highs: new Float32Array(4096), count: 0, known: 0,
                     end: 0, picture: null };
  state.overview = overview;
  worker.onmessage = (event) => {
    const message = event.data;
    if (state.overview !== overview) return;
    if (message.kind === 'peaks') {
      const needed = message.first + message.lows.length;
      if (needed > overview.lows.length) {
        const size = Math.max(needed, overview.lows.length * 2);
        const lows = new Float32Array(size);
        const highs = new Float32Array(size);
        lows.set(overview.lows);
        highs.set(overview.highs);
        Object.assign(overview, { lows, highs });
      }
      overview.lows.set(message.lows, message.first);
      overview.highs.set(message.highs, message.first);
      overview.count = needed;
      overview.known = Math.max(overview.known, needed * overviewBucket);
    }
    if (message.kind === 'overview') {
      overview.known = message.end;
      overview.end = message.end;
      worker.terminate();
      mediaPosition();
    }
    overview.picture = null;
    if (!state.drawing) drawOverview();
    showPosition();
  };
  worker.postMessage({ kind: 'overview', bytes: state.bytes, flat: $('speaker').value === 'flat',
                       bucket: overviewBucket, build: state.build });
}

function overviewPicture() {
  const overview = state.overview;
  const canvas = $('overview');
  const { width, height } = canvas;
  const picture = new OffscreenCanvas(width, height);
  const context = picture.getContext('2d');
  context.fillStyle = '#111';
  context.fillRect(0, 0, width, height);
  const span = duration();
  if (overview && span > 0) {
    context.fillStyle = '#5a5';
    const perColumn = span / overviewBucket / width;
    for (let x = 0; x < width; ++x) {
      const first = Math.floor(x * perColumn);
      const last = Math.min(overview.count, Math.max(first + 1, Math.floor((x + 1) * perColumn)));
      let low = 0;
      let high = 0;
      for (let i = first; i < last; ++i) {
        low = Math.min(low, overview.lows[i]);
        high = Math.max(high, overview.highs[i]);
      }
      const top = height / 2 - high * height * 0.9;
      context.fillRect(x, top, 1, Math.max(1, (high - low) * height * 0.9));
    }
  }
  return picture;
}

// Drawn again only when its picture or the playhead's column has changed.
function drawOverview() {
  const overview = state.overview;
  const canvas = $('overview');
  const span = duration();
  const column = span > 0 ? Math.floor((position() / span) * canvas.width) : -1;
  if (overview && overview.picture && column === state.overviewColumn) return;
  state.overviewColumn = column;
  const context = canvas.getContext('2d');
  if (overview && !overview.picture) overview.picture = overviewPicture();
  if (overview) context.drawImage(overview.picture, 0, 0);
  else context.clearRect(0, 0, canvas.width, canvas.height);
  if (span > 0) {
    const x = (position() / span) * canvas.width;
    context.fillStyle = 'rgba(255, 255, 255, 0.18)';
    context.fillRect(0, 0, x, canvas.height);
    context.fillStyle = '#fd4';
    context.fillRect(Math.min(x, canvas.width - 2), 0, 2, canvas.height);
  }
}

// ---- Drawing: only while something plays.
function startDrawing() {
  if (state.drawing) return;
  state.drawing = true;
  requestAnimationFrame(frame);
}

function frame() {
  const run = state.run;
  if (run) reach(run, false);
  showPosition();
  drawOverview();
  const playing = run && !run.paused;
  drawSound(playing);
  if (playing) requestAnimationFrame(frame);
  else state.drawing = false;
}

function drawSound(playing) {
  const wave = $('wave').getContext('2d');
  const spectrum = $('spectrum').getContext('2d');
  const { width, height } = $('wave');
  wave.fillStyle = '#111';
  wave.fillRect(0, 0, width, height);
  spectrum.fillStyle = '#111';
  spectrum.fillRect(0, 0, width, height);
  spectrum.fillStyle = '#ccc';
  spectrum.font = '12px sans-serif';
  spectrum.fillText('0 Hz … 24 kHz, 0 to -120 dB', 6, 14);
  const analyser = state.analyser;
  if (!playing || !analyser) return;
  const samples = new Float32Array(analyser.fftSize);
  analyser.getFloatTimeDomainData(samples);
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
  spectrum.fillStyle = '#69f';
  const bar = width / levels.length;
  for (let i = 0; i < levels.length; ++i) {
    const level = Math.max(0, Math.min(1, (levels[i] + 120) / 120));
    spectrum.fillRect(i * bar, height * (1 - level), Math.max(bar, 1), height * level);
  }
}

// ---- Media Session: the system's play, pause and seek.
function mediaPosition() {
  const session = navigator.mediaSession;
  if (!session) return;
  session.playbackState = state.run ? (state.run.paused ? 'paused' : 'playing') : 'none';
  const span = duration() / rate;
  if (session.setPositionState && span > 0) {
    try {
      session.setPositionState({ duration: span, position: Math.min(span, position() / rate), playbackRate: 1 });
    } catch { /* a position the browser refuses: keep the last one */ }
  }
}

function mediaSession() {
  const session = navigator.mediaSession;
  if (!session) return;
  const handlers = {
    play: () => (state.run ? pause(false) : again()),
    pause: () => pause(true),
    stop,
    seekto: (details) => seek(details.seekTime * rate),
    seekbackward: (details) => seek(position() - (details.seekOffset || seekStepSeconds) * rate),
    seekforward: (details) => seek(position() + (details.seekOffset || seekStepSeconds) * rate),
  };
  for (const [action, handler] of Object.entries(handlers)) {
    try {
      session.setActionHandler(action, handler);
    } catch { /* an action this browser does not know */ }
  }
}

// ---- Save WAV: the uncut render in a worker of its own, one at a time.
function wav(flat, build, onProgress) {
  return new Promise((resolve, reject) => {
    if (!state.bytes) return reject(new Error('no file'));
    const worker = new Worker('worker.js');
    const parts = [];
    const job = { worker, cancel: () => { worker.terminate(); reject(new Error('cancelled')); } };
    worker.onmessage = (event) => {
      const message = event.data;
      if (message.kind === 'progress' && onProgress) onProgress(message.fraction);
      if (message.kind === 'wav-part') parts.push(new Blob([message.part]));
      if (message.kind !== 'wav') return;
      worker.terminate();
      if (message.refused) reject(new Error(message.refused));
      else resolve(new Blob([message.header, ...parts], { type: 'audio/wav' }));
    };
    worker.postMessage({ kind: 'render', id: 0, bytes: state.bytes.slice(0), flat, build: build || state.build });
    if (onProgress) state.save = job;
  });
}

async function save() {
  if (state.save) return;
  const name = state.name;
  const shown = (fraction) => {
    $('progress').value = fraction;
    status(`Saving ${name.replace(/\.voc$/i, '')}.wav: ${Math.round(fraction * 100)}%`);
  };
  try {
    const pending = wav($('speaker').value === 'flat', null, shown);
    controls();
    shown(0);
    const blob = await pending;
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = name.replace(/\.voc$/i, '') + '.wav';
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    status(`Saved ${link.download}.`);
  } catch (error) {
    status(error.message === 'cancelled' ? 'Saving cancelled.' : `No WAV file: the file is ${error.message}.`);
  } finally {
    state.save = null;
    controls();
  }
}

// ---- Opening a file.
function choose(bytes, name) {
  endRun();
  if (state.save) state.save.cancel();
  state.bytes = bytes;
  state.name = name;
  state.ended = false;
  $('name').textContent = name;
  $('file').value = ''; // choosing the same file again opens it again
  status(`Playing ${name}…`);
  if (navigator.mediaSession && window.MediaMetadata) {
    navigator.mediaSession.metadata = new MediaMetadata({ title: name, artist: 'sonolist' });
  }
  startOverview();
  return start(0, false);
}

async function open(file) {
  choose(await file.arrayBuffer(), file.name);
}

// Whether a key goes to a control of the page rather than to the player.
const onControl = (target) => Boolean(target.closest && target.closest('button, input, select, textarea, a, [role=slider]'));

function key(event) {
  if (event.ctrlKey || event.altKey || event.metaKey || event.isComposing) return;
  if (onControl(event.target)) {
    if (event.target === $('overview')) overviewKey(event);
    return;
  }
  if (event.key === ' ') {
    if (!state.bytes) return;
    playButton();
    event.preventDefault();
    return;
  }
  // A printable character, Enter or Escape ends the silences, as a key
  // press does in sonolist; the page's own keys keep their meaning.
  if (event.key.length !== 1 && event.key !== 'Enter' && event.key !== 'Escape') return;
  if (state.run) {
    cut();
    event.preventDefault();
  }
}

function overviewKey(event) {
  const steps = { ArrowLeft: -1, ArrowDown: -1, ArrowRight: 1, ArrowUp: 1 };
  if (event.key in steps) seek(position() + steps[event.key] * seekStepSeconds * rate);
  else if (event.key === 'Home') seek(0);
  else if (event.key === ' ' || event.key === 'Enter') playButton();
  else return;
  event.preventDefault();
}

$('file').addEventListener('change', () => { if ($('file').files[0]) open($('file').files[0]); });
$('demo').addEventListener('click', async () => {
  const response = await fetch('demo.voc');
  choose(await response.arrayBuffer(), 'demo.voc');
});
$('play').addEventListener('click', playButton);
$('stop').addEventListener('click', () => { stop(); status('Stopped.'); });
$('cut').addEventListener('click', cut);
$('save').addEventListener('click', save);
$('cancel').addEventListener('click', () => { if (state.save) state.save.cancel(); });
$('volume').addEventListener('input', setVolume);
$('mute').addEventListener('click', () => {
  const muted = $('mute').getAttribute('aria-pressed') !== 'true';
  $('mute').setAttribute('aria-pressed', String(muted));
  $('mute').textContent = muted ? 'Unmute' : 'Mute';
  setVolume();
});
$('overview').addEventListener('click', (event) => {
  const box = $('overview').getBoundingClientRect();
  seek(((event.clientX - box.left) / box.width) * duration());
});
const drop = $('drop');
drop.addEventListener('dragover', (event) => { event.preventDefault(); drop.classList.add('over'); });
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  if (event.dataTransfer.files[0]) open(event.dataTransfer.files[0]);
});
document.addEventListener('keydown', key);
listing.watch();
mediaSession();
(window.requestIdleCallback || setTimeout)(() => makeContext());
controls();
drawOverview();
drawSound(false);
if ('serviceWorker' in navigator) navigator.serviceWorker.register('offline.js').catch(() => {});

// For the tests and the curious: play bytes, read the result, get the WAV.
window.sonolist = {
  play: (bytes, name, capture) => { state.capture = Boolean(capture); return choose(bytes, name); },
  result: () => state.result,
  listing: () => listing.raw,
  wav: async (flat, build) => new Uint8Array(await (await wav(flat, build)).arrayBuffer()),
  wavBlob: (flat, build) => wav(flat, build),
  save,
  cut,
  stop,
  pause,
  seek,
  again,
  delay: (delays) => { state.delay = { worker: 0, player: 0, ...delays }; },
  build: () => state.build,
  runs: () => state.runs,
  status: () => ({ text: $('status').textContent, failed: $('status').classList.contains('failure') }),
  duration,
  position,
  from: () => (state.run ? state.run.from : null),
  gain: () => (state.gain ? state.gain.gain.value : null),
  audioState: () => (state.context ? state.context.state : null),
  following: () => listing.follow,
  playing: () => Boolean(state.run && !state.run.paused),
  drawing: () => state.drawing,
  overviewDone: () => Boolean(state.overview && state.overview.end),
  firstSound: () => (state.run ? state.run.firstSound : null),
  ahead: () => ({ ...state.ahead }),
  memory: () => state.memory,
  fileBytes: () => (state.bytes ? state.bytes.byteLength : 0),
};
