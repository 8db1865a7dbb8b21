// The AudioWorklet that plays the stream: a ring buffer fed by the render's
// worker over a message port, read at the context's rate (48 kHz). The
// stream carries its silences' places; after a cut, what is left of the
// running silence and every later silence is skipped. A silence after the
// last sample is waited out in time, as sonolist waits it. It starts, and
// goes on after a cut's skip, only once it holds `startLead` samples (or the
// whole rest of the stream), so that a render that is slow to start does not
// run it dry in its first milliseconds. Paused, it plays nothing and keeps
// its place. With `capture` set, the stream's samples it plays are kept and
// handed back at the end.
const ringSize = 1 << 18;
const startLead = 2048; // about 43 ms
const reportEvery = 8; // render quanta, about 21 ms

class StreamPlayer extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const settings = options.processorOptions || {};
    this.ring = new Float32Array(ringSize);
    this.written = settings.start || 0; // stream places; a seek starts past 0
    this.read = this.written;
    this.total = -1; // samples, known at the end
    this.lastSilenceEnd = 0;
    this.silences = []; // [start, end or Infinity)
    this.cut = false;
    this.paused = Boolean(settings.paused);
    this.pausedSamples = 0;
    this.holding = true;
    this.dropped = 0;
    this.starved = 0;
    this.dryAt = []; // where the first runs dry began (stream places)
    this.fadeIn = 0;
    this.quanta = 0;
    this.finished = false;
    this.lastReport = -1;
    this.capture = settings.capture ? [] : null;
    this.port.onmessage = (event) => this.take(event.data);
  }

  take(message) {
    if (message.feed) {
      this.feedBack = message.feed;
      message.feed.onmessage = (event) => this.take(event.data);
      return;
    }
    switch (message.kind) {
      case 'samples': {
        const samples = message.samples;
        for (let i = 0; i < samples.length; ++i) this.ring[(this.written + i) % ringSize] = samples[i];
        this.written += samples.length;
        break;
      }
      case 'silence':
        if (message.starts) {
          this.silences.push([message.place, Infinity]);
        } else if (this.silences.length > 0) {
          this.silences[this.silences.length - 1][1] = message.place;
          this.lastSilenceEnd = Math.max(this.lastSilenceEnd, message.place);
        }
        break;
      case 'end': this.total = message.total; break;
      case 'cut': this.cut = true; break;
      case 'pause': this.paused = message.paused; break;
      case 'quit': this.finished = true; break;
    }
  }

  // Where the stream ends: its last sample, or the end of a silence after it.
  end() {
    return this.total < 0 ? -1 : Math.max(this.total, this.lastSilenceEnd);
  }

  // After a cut: the place past the silence that holds `place`, if any. Past
  // the last sample nothing needs rendering, so a trailing silence ends at once.
  skipTo(place) {
    while (this.silences.length > 0 && this.silences[0][1] <= place) this.silences.shift();
    if (this.silences.length === 0 || this.silences[0][0] > place) return place;
    return Math.min(this.silences[0][1], this.total >= 0 ? this.end() : this.written);
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    if (this.paused) {
      out.fill(0);
      this.pausedSamples += out.length;
    } else {
      for (let i = 0; i < out.length; ++i) out[i] = this.next();
    }
    const end = this.end();
    const done = end >= 0 && this.read >= end;
    if (++this.quanta % reportEvery === 0 || done) this.report(done);
    return !this.finished;
  }

  next() {
    if (this.cut) {
      const next = this.skipTo(this.read);
      if (next > this.read) {
        this.dropped += next - this.read;
        this.read = next;
        this.fadeIn = 240;
        this.holding = true;
      }
      if (this.silences.length > 0 && this.silences[0][0] <= this.read) return 0; // its rest not rendered yet
    }
    if (this.holding) {
      if (this.written - this.read < startLead && this.total < 0) return 0;
      this.holding = false;
    }
    if (this.read < this.written) {
      let value = this.ring[this.read % ringSize];
      if (this.fadeIn > 0) value *= 1 - this.fadeIn-- / 240;
      if (this.capture) this.capture.push(value);
      ++this.read;
      return value;
    }
    if (this.total >= 0 && this.read < this.end()) {
      ++this.read; // a trailing silence, waited out
    } else if (this.read > 0 && (this.total < 0 || this.read < this.total)) {
      if (this.dryAt.length < 8 && this.dryAt[this.dryAt.length - 1] !== this.read) this.dryAt.push(this.read);
      ++this.starved;
    }
    return 0;
  }

  report(done) {
    if (this.finished || (!done && this.read === this.lastReport && this.paused)) return;
    this.lastReport = this.read;
    const report = { kind: 'played', place: this.read, dropped: this.dropped, starved: this.starved, dryAt: this.dryAt,
                     pausedSamples: this.pausedSamples };
    if (done) {
      this.finished = true;
      report.finished = true;
      if (this.capture) report.capture = Float32Array.from(this.capture);
    }
    this.port.postMessage(report);
    if (this.feedBack) this.feedBack.postMessage(report);
  }
}

registerProcessor('stream-player', StreamPlayer);
