// The page's side of the module's calls (web/sonolist_web.cc): each goes to
// a function that the page sets on the module object before a run.
mergeInto(LibraryManager.library, {
  sonolist_text: function (text, length, place) {
    Module.onText(HEAPU8.subarray(text, text + length), place);
  },
  sonolist_silence: function (starts, place) {
    Module.onSilence(starts !== 0, place);
  },
  sonolist_samples: function (samples, count) {
    Module.onSamples(HEAPF32.subarray(samples >> 2, (samples >> 2) + count));
  },
  sonolist_key_waiting: function () {
    return Module.keyWaiting() ? 1 : 0;
  },
  sonolist_ahead_enough: function () {
    return Module.aheadEnough() ? 1 : 0;
  },
});
