// The page as a player, in the same browser as page_test.mjs: pause and
// resume, seeks (by the API, a click and the keys), play again, volume and
// mute, the Media Session's state, the exit whatever order the worker's and
// the player's messages come in, a trailing silence, the drawing and the
// browser's CPU once nothing plays, files of many small blocks and long texts
// (the listing, the keys that scroll it), Save WAV with and without SIMD and
// the module chosen at load, its progress and cancel, the phone layout and
// the focus shown on every control.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { loader, play } from './module.mjs';

const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const rate = 48000;

export async function playerChecks({ browser, page, address, check, files, work, figures, playInPage, listing, rendered,
                                     samplesOf, sameListing, browserUse }) {
  const site = path.dirname(files);
  const result = () => page.evaluate(() => {
    const found = window.sonolist.result();
    return found && { ...found, capture: Array.from(found.capture || []), listing: window.sonolist.listing() };
  });
  const waitResult = async () => {
    await page.waitForFunction(() => window.sonolist.result() !== null, { timeout: 120000, polling: 50 });
    return result();
  };
  const at = (seconds) => page.waitForFunction((s) => window.sonolist.position() > s * 48000,
    { timeout: 30000, polling: 20 }, seconds);
  const shown = () => page.evaluate(() => ({ position: document.getElementById('position').textContent,
                                             listing: window.sonolist.listing(), from: window.sonolist.from() }));
  // The samples that differ, and the first of them.
  const differences = (capture, reference) => {
    let count = Math.abs(capture.length - reference.length);
    let first = -1;
    for (let i = 0; i < Math.min(capture.length, reference.length); ++i) {
      if (capture[i] !== reference[i]) {
        ++count;
        if (first < 0) first = i;
      }
    }
    return { count, first };
  };
  // Counts the animation frames the page asks for from now on.
  const countFrames = () => page.evaluate(() => {
    if (!window.framesAsked) {
      const ask = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (callback) => {
        ++window.framesAsked.count;
        return ask(callback);
      };
    }
    window.framesAsked = { count: 0 };
  });
  const framesAsked = () => page.evaluate(() => window.framesAsked.count);
  const demo = samplesOf(rendered('demo.voc', 'small'));
  const demoRun = await play(await loader(site), readFileSync(path.join(files, 'demo.voc')));
  const linesBefore = (place) => demoRun.pieces.filter((piece) => piece.place <= place).map((piece) => piece.text).join('');

  {
    // Space pauses and resumes; the stream played around the pause is the render's.
    let held = null;
    const paused = await playInPage('demo.voc', {
      onPlaying: async () => {
        await at(0.6);
        await page.focus('#listing');
        await page.keyboard.press('Space');
        await settle(300);
        held = await page.evaluate(() => ({ place: window.sonolist.position(), playing: window.sonolist.playing(),
                                            drawing: window.sonolist.drawing(), button: document.getElementById('play').textContent,
                                            session: navigator.mediaSession.playbackState }));
        await settle(700);
        held.later = await page.evaluate(() => window.sonolist.position());
        await page.keyboard.press('Space');
        held.resumed = await page.evaluate(() => navigator.mediaSession.playbackState);
      },
    });
    check(!held.playing && held.later === held.place && !held.drawing && held.button === 'Play',
      `pause: Space holds the place (${held.place} then ${held.later}), the button says "${held.button}", drawing stops (${held.drawing})`);
    check(held.session === 'paused' && held.resumed === 'playing',
      `pause: the Media Session is told (${held.session}, then ${held.resumed})`);
    const { count, first } = differences(paused.capture, demo);
    check(count === 0 && paused.pausedSamples >= 0.6 * rate,
      `pause: the stream with a pause of ${(paused.pausedSamples / rate).toFixed(2)} s in it is the render's (${count} samples differ${first >= 0 ? `, from ${first}` : ''})`);
    check(paused.cutAt === null, 'pause: Space does not end the silences');
    sameListing('demo.voc with a pause', paused.listing, listing('demo.voc'));
  }

  {
    // Seeks to three points: the render's samples from each, the listing up to it at once.
    await page.waitForFunction(() => window.sonolist.overviewDone(), { timeout: 60000, polling: 50 });
    const span = await page.evaluate(() => window.sonolist.duration());
    const text = await page.$eval('#position', (element) => element.textContent);
    check(span === demo.length && text.endsWith(' / 0:05.1'),
      `overview: the duration is the stream's (${span} samples, the render ${demo.length}; shown "${text}")`);
    for (const share of [0.2, 0.5, 0.85]) {
      const from = Math.round(span * share);
      await page.evaluate((place) => window.sonolist.seek(place), from);
      await at(from / rate + 0.05);
      const then = await shown();
      const before = linesBefore(from);
      const seeked = await waitResult();
      const { count, first } = differences(seeked.capture, demo.subarray(from));
      check(seeked.from === from && count === 0,
        `seek to ${(from / rate).toFixed(2)} s: the render's ${demo.length - from} samples from there (${count} differ${first >= 0 ? `, from ${first}` : ''})`);
      check(then.listing.startsWith(before) && before.length > 0,
        `seek to ${(from / rate).toFixed(2)} s: the listing shows every line up to there (${before.split('\r\n').length - 1} lines)`);
      sameListing(`demo.voc after a seek to ${share}`, seeked.listing, listing('demo.voc'));
    }

    // Paused, a click on the overview and its keys: the place, and the listing up to it.
    await page.click('#play');
    await at(0.2);
    await page.click('#play');
    const box = await page.$eval('#overview', (element) => {
      const { left, top, width, height } = element.getBoundingClientRect();
      return { left, top, width, height };
    });
    await page.mouse.click(box.left + box.width * 0.6, box.top + box.height / 2);
    await page.waitForFunction((s) => window.sonolist.listing() !== '' && window.sonolist.from() > s, { timeout: 10000 },
      span * 0.5);
    await settle(300);
    const clicked = await shown();
    const expected = Math.round(span * 0.6);
    check(Math.abs(clicked.from - expected) <= span / 100 && clicked.listing === linesBefore(clicked.from)
      && !(await page.evaluate(() => window.sonolist.playing())),
      `a click at 60% of the overview, paused: from ${clicked.from} (${expected} asked), still paused, "${clicked.position}", the listing up to there (${clicked.listing.split('\r\n').length - 1} lines)`);
    await page.focus('#overview');
    await page.keyboard.press('Home');
    await settle(200);
    const home = await shown();
    await page.keyboard.press('ArrowRight');
    await settle(200);
    const right = await shown();
    check(home.from === 0 && right.from === Math.min(span, 5 * rate),
      `the overview's keys: Home goes to ${home.from}, an arrow 5 s on to ${right.from} ("${right.position}")`);
    await page.evaluate(() => window.sonolist.stop());
  }

  {
    // Play again: after the end, after Stop, and the same file chosen twice.
    await playInPage('demo.voc');
    await page.click('#play');
    const again = await waitResult();
    check(differences(again.capture, demo).count === 0, 'play again after the end: the render\'s stream');
    await page.click('#play');
    await at(0.5);
    await page.click('#stop');
    const stopped = await page.evaluate(() => window.sonolist.result());
    await page.click('#play');
    const afterStop = await waitResult();
    check(stopped === null && differences(afterStop.capture, demo).count === 0,
      'play again after Stop: from the start, the render\'s stream');
    const input = await page.$('#file');
    const runs = [];
    for (let i = 0; i < 2; ++i) {
      const before = await page.evaluate(() => window.sonolist.runs());
      await input.uploadFile(path.join(files, 'cut.voc'));
      await page.waitForFunction((n) => window.sonolist.runs() > n, { timeout: 10000 }, before);
      runs.push(await page.evaluate(() => ({ runs: window.sonolist.runs(), value: document.getElementById('file').value })));
    }
    check(runs[1].runs > runs[0].runs && runs.every((run) => run.value === ''),
      `the same file chosen twice plays twice (runs ${runs.map((run) => run.runs).join(', ')}), the chooser cleared`);
    // A file dropped after one chosen: it plays, and the chooser names neither.
    const dropped = await page.evaluate(async (before) => {
      const response = await fetch('test-files/cut.voc');
      const transfer = new DataTransfer();
      transfer.items.add(new File([await response.arrayBuffer()], 'dropped.voc'));
      document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      const started = performance.now();
      while (window.sonolist.runs() === before && performance.now() - started < 5000) await new Promise((r) => setTimeout(r, 20));
      return { runs: window.sonolist.runs(), value: document.getElementById('file').value,
               name: document.getElementById('name').textContent };
    }, runs[1].runs);
    check(dropped.runs > runs[1].runs && dropped.value === '' && dropped.name === 'dropped.voc',
      `a dropped file plays ("${dropped.name}", run ${dropped.runs}) and the chooser names no other ("${dropped.value}")`);

    // Once stopped, nothing draws and the browser rests.
    const playing = browserUse();
    await settle(2000);
    const during = browserUse();
    await page.click('#stop');
    await settle(500);
    await countFrames();
    const idle = browserUse();
    await settle(3000);
    const after = browserUse();
    const frames = await framesAsked();
    const context = await page.evaluate(() => window.sonolist.audioState());
    const share = (a, b, seconds) => (100 * (b.cpu - a.cpu)) / seconds;
    check(frames === 0 && context === 'suspended',
      `Stop: no animation frame asked for in 3 s after it (${frames}), the audio context ${context}`);
    figures.push({ name: 'browser CPU, % of a core', playing: share(playing, during, 2), stopped: share(idle, after, 3) });
    console.log(`     the browser's CPU: ${share(playing, during, 2).toFixed(1)}% of a core playing, ${share(idle, after, 3).toFixed(1)}% stopped`);
  }

  {
    // Volume and mute: the gain after what is drawn and captured.
    const gains = [];
    await page.$eval('#volume', (element) => {
      element.value = '0.5';
      element.dispatchEvent(new Event('input', { bubbles: true }));
    });
    gains.push(await page.evaluate(() => window.sonolist.gain()));
    await page.click('#mute');
    gains.push(await page.evaluate(() => window.sonolist.gain()));
    await page.click('#mute');
    gains.push(await page.evaluate(() => window.sonolist.gain()));
    await page.$eval('#volume', (element) => {
      element.value = '1';
      element.dispatchEvent(new Event('input', { bubbles: true }));
    });
    gains.push(await page.evaluate(() => window.sonolist.gain()));
    check(gains.join() === '0.5,0,0.5,1', `volume and mute: the gain ${gains.join(', ')}`);
  }

  {
    // The exit is known before it is shown, whichever side's messages come late.
    for (const delays of [{ worker: 700 }, { player: 700 }]) {
      await page.evaluate((d) => window.sonolist.delay(d), delays);
      const late = Object.keys(delays)[0];
      for (const name of ['malformed.voc', 'malformed-silent.voc', 'every-kind.voc']) {
        const ended = await playInPage(name);
        const status = await page.evaluate(() => window.sonolist.status());
        const marked = await page.$eval('#listing .failure', (element) => element.textContent).catch(() => '');
        const malformed = name.startsWith('malformed');
        const expected = listing(name);
        const ok = malformed
          ? ended.code === 5 && status.failed && status.text.includes('malformed') && marked.startsWith('** Unhandled ')
            && expected.endsWith(marked.replace(/\n/g, '\r\n'))
          : ended.code === 0 && !status.failed && status.text.endsWith('played to its end.') && marked === '';
        check(ok, `${name}, the ${late}'s messages late: "${status.text}"${status.failed ? ' in red' : ''}${marked ? ', the report marked' : ''}`);
        sameListing(`${name}, the ${late}'s messages late`, ended.listing, expected);
      }
    }
    await page.evaluate(() => window.sonolist.delay({}));
  }

  {
    // A silence after the last sample is waited out, in the position too; at
    // the end the drawing stops and the spectrum is cleared.
    // The silence of 1 s starts with the last block's sound still ringing out
    // (the stream's last samples), and ends a second after it started.
    const emulated = await play(await loader(site), readFileSync(path.join(files, 'trailing.voc')));
    const [start, end] = emulated.silences.map((silence) => silence.place);
    const trailing = await playInPage('trailing.voc');
    const text = await page.$eval('#position', (element) => element.textContent);
    const [now, span] = text.split(' / ');
    check(end - start === rate && trailing.place === end && trailing.total < end && trailing.seconds >= end / rate
      && now === span && span === '0:01.2',
      `trailing.voc: its last silence is waited out (to ${trailing.place}, the silence ${start} to ${end}, the last sample ${trailing.total}; the run ${trailing.seconds.toFixed(2)} s, "${text}")`);
    await settle(200);
    const last = await page.evaluate(() => {
      const canvas = document.getElementById('spectrum');
      const pixels = canvas.getContext('2d').getImageData(0, 20, canvas.width, canvas.height - 20).data;
      let bars = 0;
      for (let i = 0; i < pixels.length; i += 4) if (pixels[i + 2] > 200 && pixels[i] < 150) ++bars;
      return { bars, drawing: window.sonolist.drawing() };
    });
    check(!last.drawing && last.bars === 0, `the end: the drawing stops and the spectrum is cleared (${last.bars} pixels of bars left)`);
  }

  {
    // Files of many small blocks and long texts: the listing is sonolist's;
    // the keys scroll it back while it grows, and it stays there.
    for (const name of ['blocks.voc', 'markers.voc', 'texts.voc']) {
      let scrolled = null;
      const ran = await playInPage(name, {
        capture: false,
        onPlaying: name !== 'blocks.voc' ? null : async () => {
          await page.waitForFunction(() => window.sonolist.listing().length > 200000, { timeout: 30000, polling: 50 });
          await page.focus('#listing');
          const top = () => page.$eval('#listing', (element) => ({
            top: element.scrollTop, bottom: element.scrollHeight - element.clientHeight }));
          const before = await top();
          for (let i = 0; i < 3; ++i) await page.keyboard.press('PageUp');
          await page.keyboard.press('ArrowUp');
          await settle(200);
          const up = await top();
          await settle(1000);
          const held = await top();
          await page.keyboard.press('End');
          await settle(1000);
          const end = await top();
          scrolled = { before, up, held, end };
        },
      });
      sameListing(name, ran.listing, listing(name));
      check(ran.code === 0, `${name}: played to its end (exit code ${ran.code}, ${ran.listing.length} characters listed in ${ran.seconds.toFixed(1)} s)`);
      figures.push({ name, seconds: ran.seconds });
      if (scrolled) {
        const { before, up, held, end } = scrolled;
        check(up.top < before.top && held.top === up.top && held.bottom > up.bottom,
          `keys: Page Up and an arrow scroll the listing back, and it stays there as it grows (${before.top} → ${up.top} → ${held.top} px)`);
        check(end.bottom - end.top < 30, `keys: End goes back to the end, which the listing then follows (${end.top} of ${end.bottom} px)`);
        check(ran.cutAt === null, 'keys: the page\'s keys do not end the silences');
      }
    }
  }

  {
    // Save WAV with SIMD (the build chosen here) and without; its progress and cancel.
    const build = await page.evaluate(() => window.sonolist.build());
    check(build === 'sonolist', `the module with SIMD is chosen where SIMD validates (${build})`);
    for (const chosen of ['sonolist', 'sonolist-plain']) {
      await playInPage('every-kind.voc');
      const saved = Buffer.from(await page.evaluate(async (b) => Array.from(await window.sonolist.wav(false, b)), chosen));
      check(saved.equals(rendered('every-kind.voc', 'small')), `Save WAV from ${chosen}-unpaced.wasm: sonolist-render's bytes (${saved.length})`);
    }
    await page.evaluate(async () => {
      const response = await fetch('test-files/ten-minutes.voc');
      await window.sonolist.play(await response.arrayBuffer(), 'ten-minutes.voc', false);
      window.sonolist.stop();
    });
    await page.click('#save');
    const during = await page.evaluate(() => ({ save: document.getElementById('save').disabled,
                                                saving: !document.getElementById('saving').hidden }));
    await page.waitForFunction(() => document.getElementById('progress').value > 0, { timeout: 60000, polling: 50 });
    const progress = await page.$eval('#progress', (element) => element.value);
    const workers = page.workers().length;
    await page.click('#save'); // a second click while it saves starts nothing
    await settle(200);
    const workersAfter = page.workers().length;
    await page.click('#cancel');
    await settle(100);
    const after = await page.evaluate(() => ({ save: document.getElementById('save').disabled,
                                               status: document.getElementById('status').textContent }));
    check(during.save && during.saving && progress > 0 && workersAfter <= workers && !after.save
      && after.status === 'Saving cancelled.',
      `Save WAV: one at a time (${workers} workers, ${workersAfter} after a second click), its progress shown (${(progress * 100).toFixed(0)}%), cancelled ("${after.status}")`);
    const memory = { peak: 0 };
    const sampler = setInterval(() => { memory.peak = Math.max(memory.peak, browserUse().bytes); }, 100);
    const base = browserUse();
    // The time to the file (a blob, as Save WAV hands it over), then its digest.
    const { digest, pageSeconds } = await page.evaluate(async () => {
      const started = performance.now();
      const blob = await window.sonolist.wavBlob(false);
      const seconds = (performance.now() - started) / 1000;
      const bytes = await blob.arrayBuffer();
      const sum = Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes)))
        .map((byte) => byte.toString(16).padStart(2, '0')).join('');
      return { digest: sum, pageSeconds: seconds };
    });
    clearInterval(sampler);
    const renderStarted = Date.now();
    const reference = rendered('ten-minutes.voc', 'small');
    const renderSeconds = (Date.now() - renderStarted) / 1000;
    const mb = (bytes) => (bytes / 1048576).toFixed(0);
    check(digest === createHash('sha256').update(reference).digest('hex'),
      `ten-minutes.voc: Save WAV is sonolist-render's file (${reference.length} bytes) in ${pageSeconds.toFixed(1)} s ` +
      `(sonolist-render ${renderSeconds.toFixed(1)} s, ${(pageSeconds / renderSeconds).toFixed(2)} times), the browser's ` +
      `memory ${mb(base.bytes)} MB before, at most ${mb(memory.peak)} MB while saving and reading it back`);
    figures.push({ name: 'ten-minutes.voc Save WAV', pageSeconds, renderSeconds, residentBeforeMB: mb(base.bytes),
                   residentPeakMB: mb(memory.peak) });
  }

  {
    // A browser without WebAssembly SIMD gets the plain module, which plays the render's stream.
    const plain = await browser.newPage();
    await plain.evaluateOnNewDocument(() => { WebAssembly.validate = () => false; });
    await plain.goto(address, { waitUntil: 'load' });
    const build = await plain.evaluate(() => window.sonolist.build());
    await plain.evaluate(async () => {
      const response = await fetch('test-files/demo.voc');
      await window.sonolist.play(await response.arrayBuffer(), 'demo.voc', true);
    });
    await plain.waitForFunction(() => window.sonolist.result() !== null, { timeout: 60000, polling: 100 });
    const ran = await plain.evaluate(() => ({ capture: Array.from(window.sonolist.result().capture),
                                              listing: window.sonolist.listing() }));
    check(build === 'sonolist-plain' && differences(ran.capture, demo).count === 0,
      `without SIMD: the plain module is chosen at load (${build}) and plays the render's stream`);
    sameListing('demo.voc without SIMD', ran.listing, listing('demo.voc'));
    await plain.close();
  }

  {
    // Focus is shown on every control reached with Tab.
    const open = playInPage('cut.voc');
    await page.waitForFunction(() => window.sonolist.playing(), { timeout: 10000 });
    await page.evaluate(() => window.sonolist.pause(true));
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    const reached = new Map();
    for (let i = 0; i < 16; ++i) {
      await page.keyboard.press('Tab');
      const focused = await page.evaluate(() => {
        const element = document.activeElement;
        const style = getComputedStyle(element);
        return { id: element.id || element.tagName, outline: style.outlineStyle, width: parseFloat(style.outlineWidth) };
      });
      if (focused.id !== 'BODY') reached.set(focused.id, focused);
    }
    const wanted = ['file', 'demo', 'speaker', 'play', 'stop', 'cut', 'mute', 'volume', 'save', 'overview', 'listing'];
    const unseen = [...reached.values()].filter((focused) => focused.outline === 'none' || !(focused.width >= 2));
    const missed = wanted.filter((id) => !reached.has(id));
    check(unseen.length === 0 && missed.length === 0,
      `focus: shown on every control Tab reaches (${[...reached.keys()].join(', ')})${unseen.length ? `; not shown on ${unseen.map((f) => f.id).join(', ')}` : ''}${missed.length ? `; not reached: ${missed.join(', ')}` : ''}`);
    const region = await page.$eval('#listing', (element) => `${element.getAttribute('role')} ${element.getAttribute('aria-live')}`);
    check(region === 'log polite', `the listing is a log region, announced politely (${region})`);
    await page.evaluate(() => window.sonolist.pause(false));
    await page.evaluate(() => window.sonolist.cut());
    await open;
  }

  {
    // A phone: every control at least 40 px high.
    await page.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
    await playInPage('demo.voc', {
      tasks: false,
      onPlaying: async () => {
        await page.waitForFunction(() => window.sonolist.listing().split('\r\n').length > 6, { timeout: 30000 });
        await page.screenshot({ path: path.join(work, 'phone.png') });
      },
    });
    const small = await page.$$eval('button, select, input, #overview', (elements) => elements
      .filter((element) => element.offsetParent !== null)
      .map((element) => ({ id: element.id || element.tagName, height: element.getBoundingClientRect().height }))
      .filter((control) => control.height < 40));
    check(small.length === 0, `phone: every control at least 40 px high${small.length ? ': ' + JSON.stringify(small) : ''} (${path.join(work, 'phone.png')})`);
    await page.setViewport({ width: 1100, height: 900 });
  }
}
