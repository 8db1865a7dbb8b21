#!/usr/bin/env python3
"""sonolist-render's speed on real files: seconds of sound rendered per second
of CPU (user + system, one thread), for one or more builds side by side. The
builds take turns on each file, so a paired run sees the same machine.

  tests/bench/render_rate.py [--runs N] BINARY [BINARY...] -- FILE.voc [FILE.voc...]

Each run writes its WAV file to a temporary folder; the sound's length is read
from that file (48000 samples per second, 32-bit float, mono). Prints the
median over the runs of each build on each file, the ratio of each build to
the first, and the range of the ratios run by run (each run of a build against
the first build's run just before it).
"""
import os
import resource
import statistics
import subprocess
import sys
import tempfile


def cpu_seconds_of(command):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def sound_seconds(wav):
    with open(wav, "rb") as f:
        data = f.read()
    at = data.find(b"data")
    size = int.from_bytes(data[at + 4:at + 8], "little")
    return size / 4 / 48000


def main(argv):
    runs = 7
    if argv[:1] == ["--runs"]:
        runs = int(argv[1])
        argv = argv[2:]
    if "--" not in argv:
        sys.exit(__doc__)
    split = argv.index("--")
    binaries, files = argv[:split], argv[split + 1:]
    if not binaries or not files:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "out.wav")
        for name in files:
            rates = {b: [] for b in binaries}
            seconds = 0.0
            for _ in range(runs):
                for binary in binaries:
                    cpu = cpu_seconds_of([binary, name, out])
                    seconds = sound_seconds(out)
                    rates[binary].append(seconds / max(cpu, 1e-6))
            first = statistics.median(rates[binaries[0]])
            print("%s (%.2f s of sound)" % (os.path.basename(name), seconds))
            for binary in binaries:
                median = statistics.median(rates[binary])
                paired = [r / f for r, f in zip(rates[binary], rates[binaries[0]])]
                print("  %8.1f s of sound per CPU second  x%.2f (paired x%.2f-x%.2f)  %s"
                      % (median, median / first, min(paired), max(paired), binary))


if __name__ == "__main__":
    main(sys.argv[1:])
