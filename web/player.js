// The AudioWorklet that plays the stream: a ring buffer fed by the render's
// worker over a message port, read at the context's rate (48 kHz). The
// stream carries its silences' places; after a cut, what is left of the
// running silence and every later silence is skipped. With `capture` set,
// what it plays is kept and handed back at the end. It starts, and goes on
// after a cut's skip, only once it holds `startLead` samples (or the whole
// rest of the stream), so that a render that is slow to start does not run it
// dry in its first milliseconds.
const ringSize = 1 << 18;
const startLead = 2048; // about 43 ms
const reportEvery = 8; // render quanta, about 21 ms

class StreamPlayer extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.ring = new Float32Array(ringSize);
    this.written = 0; // stream places
    this.read = 0;
    this.total = -1; // known at the end
    this.silences = []; // [start, end or Infinity)
    this.cut = false;
    this.holding = true;
    this.dropped = 0;
    this.starved = 0;
    this.dryAt = []; // where the first runs dry began (stream places)
    this.fadeIn = 0;
    this.quanta = 0;
    this.finished = false;
    this.capture = options.processorOptions && options.processorOptions.capture ? [] : null;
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
        if (message.starts) this.silences.push([message.place, Infinity]);
        else if (this.silences.length > 0) this.silences[this.silences.length - 1][1] = message.place;
        break;
      case 'end': this.total = message.total; break;
      case 'cut': this.cut = true; break;
    }
  }

  // After a cut: the place past the silence that holds `place`, if any.
  skipTo(place) {
    while (this.silences.length > 0 && this.silences[0][1] <= place) this.silences.shift();
    if (this.silences.length === 0 || this.silences[0][0] > place) return place;
    return Math.min(this.silences[0][1], this.written);
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    for (let i = 0; i < out.length; ++i) {
      if (this.cut) {
        const next = this.skipTo(this.read);
        if (next > this.read) {
          this.dropped += next - this.read;
          this.read = next;
          this.fadeIn = 240;
          this.holding = true;
        }
        if (this.silences.length > 0 && this.silences[0][0] <= this.read) {
          out[i] = 0; // inside a silence whose rest is not rendered yet
          continue;
        }
      }
      if (this.holding) {
        if (this.written - this.read < startLead && this.total < 0) {
          out[i] = 0;
          continue;
        }
        this.holding = false;
      }
      if (this.read < this.written) {
        let value = this.ring[this.read % ringSize];
        if (this.fadeIn > 0) value *= 1 - this.fadeIn-- / 240;
        out[i] = value;
        if (this.capture) this.capture.push(value);
        ++this.read;
      } else {
        out[i] = 0;
        if (this.read > 0 && (this.total < 0 || this.read < this.total)) {
          if (this.dryAt.length < 8 && this.dryAt[this.dryAt.length - 1] !== this.read) this.dryAt.push(this.read);
          ++this.starved;
        }
      }
    }
    if (++this.quanta % reportEvery === 0 || (this.total >= 0 && this.read >= this.total)) {
      const done = this.total >= 0 && this.read >= this.total;
      const report = { kind: 'played', place: this.read, dropped: this.dropped, starved: this.starved, dryAt: this.dryAt };
      if (done && !this.finished) {
        this.finished = true;
        report.finished = true;
        if (this.capture) report.capture = Float32Array.from(this.capture);
      }
      this.port.postMessage(report);
      if (this.feedBack) this.feedBack.postMessage(report);
    }
    return !this.finished;
  }
}

registerProcessor('stream-player', StreamPlayer);
