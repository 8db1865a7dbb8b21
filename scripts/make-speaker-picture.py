#!/usr/bin/env python3
"""Makes doc/speaker.png, the picture of what the emulated speaker does, from
sonolist-render's output: a short stretch of the demo's tune as 8-bit samples,
as the speaker's electrical signal (--speaker=flat) and as the small speaker
gives it (--speaker=small); and the spectrum of one steady level held for two
seconds, whose stray lines stay below -100 dBFS.

Usage: python3 scripts/make-speaker-picture.py [SONOLIST_RENDER] [OUT.png]
(defaults: build/release/sonolist-render, doc/speaker.png). Needs matplotlib
(apt-get install python3-matplotlib); not part of the build or of CI.
"""
import os
import struct
import subprocess
import sys
import tempfile

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
RATE = 48000
STRETCH = (0.300, 0.330)  # seconds into the tune


def first_sound(voc):
    """The rate and the 8-bit samples of the first sound block of a VOC file."""
    data = open(voc, "rb").read()
    at = struct.unpack_from("<H", data, 20)[0]
    while data[at] != 0:
        kind = data[at]
        length = int.from_bytes(data[at + 1:at + 4], "little")
        if kind == 1:
            time_constant = data[at + 4]
            samples = np.frombuffer(data, np.uint8, length - 2, at + 6)
            return 1_000_000 // (256 - time_constant), samples
        at += 4 + length
    raise SystemExit(voc + ": no sound block")


def steady_level_file(name, code=0, seconds=2.0):
    """One block of packed level codes, all the same: a steady level at 8000/s."""
    count = int(seconds * 8000 / 2)
    block = bytes([1]) + (count + 2).to_bytes(3, "little") + bytes([131, 1]) + bytes([code * 17]) * count
    header = b"Creative Voice File\x1a" + struct.pack("<HBBBB", 26, 0x0A, 0x01, 0x29, 0x11)
    open(name, "wb").write(header + block + b"\0")


def render(program, voc, speaker, directory):
    out = os.path.join(directory, speaker + ".wav")
    subprocess.run([program, "--speaker=" + speaker, voc, out], check=True)
    data = open(out, "rb").read()
    at = 12
    while data[at:at + 4] != b"data":
        at += 8 + struct.unpack_from("<I", data, at + 4)[0]
    size = struct.unpack_from("<I", data, at + 4)[0]
    return np.frombuffer(data, "<f4", size // 4, at + 8).astype(np.float64)


def spectrum_db(samples):
    """A 1 s stretch under a Blackman window; a full-scale sine (amplitude 1) is 0 dBFS."""
    window = np.blackman(RATE)
    lines = np.abs(np.fft.rfft(samples[:RATE] * window, 65536)) * 2 / window.sum()
    return np.fft.rfftfreq(65536, 1 / RATE), 20 * np.log10(np.maximum(lines, 1e-12))


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/release/sonolist-render")
    picture = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "doc/speaker.png")
    demo = os.path.join(ROOT, "examples/demo.voc")
    with tempfile.TemporaryDirectory() as directory:
        flat = render(program, demo, "flat", directory)
        small = render(program, demo, "small", directory)
        steady = os.path.join(directory, "steady.voc")
        steady_level_file(steady)
        steady_flat = render(program, steady, "flat", directory)
        steady_small = render(program, steady, "small", directory)
    rate, samples = first_sound(demo)

    figure, axes = plt.subplots(4, 1, figsize=(8, 8.4), gridspec_kw={"height_ratios": [1, 1, 1, 1.6]})
    start, end = STRETCH
    t_in = np.arange(int(start * rate), int(end * rate)) / rate
    stretch = samples[int(start * rate):int(end * rate)].astype(np.int16)
    axes[0].step(t_in * 1000, (stretch - 128) / 128, where="post", color="tab:gray")
    axes[0].set_title("examples/demo.voc, the tune: 8-bit samples at %d/s, (sample - 128) / 128" % rate,
                      fontsize=10)
    t_out = np.arange(int(start * RATE), int(end * RATE)) / RATE
    for axis, signal, colour, title in (
            (axes[1], flat, "tab:blue", "sonolist-render --speaker=flat: the speaker bit's signal, "
                                        "band-limited (15 Hz DC block)"),
            (axes[2], small, "tab:orange", "--speaker=small (the default): the small cone, "
                                           "high-pass 120 Hz, low-pass 4.8 kHz")):
        axis.plot(t_out * 1000, signal[int(start * RATE):int(end * RATE)], color=colour, linewidth=0.8)
        axis.set_title(title, fontsize=10)
    axes[0].set_ylim(-0.3, 0.3)
    for axis in axes[1:3]:
        axis.set_ylim(-1.1, 1.1)
    for axis in axes[:3]:
        axis.set_xlim(start * 1000, end * 1000)
        axis.grid(alpha=0.3)
        axis.tick_params(labelsize=8)
    axes[2].set_xlabel("ms from the start of the sound", fontsize=9)

    # Half a second in, when the DC block has settled.
    for signal, colour, label in ((steady_flat, "tab:blue", "flat"), (steady_small, "tab:orange", "small")):
        frequencies, levels = spectrum_db(signal[RATE // 2:])
        axes[3].plot(frequencies / 1000, levels, color=colour, linewidth=0.6, label=label)
    axes[3].axhline(-100, color="tab:red", linewidth=0.8, linestyle="--", label="-100 dBFS")
    axes[3].set_xlim(0, 24)
    axes[3].set_ylim(-180, 0)
    axes[3].set_xlabel("kHz", fontsize=9)
    axes[3].set_ylabel("dBFS", fontsize=9)
    axes[3].set_title("One level held 2 s at 8000/s: its stray lines (1 s, Blackman window)",
                      fontsize=10)
    axes[3].legend(fontsize=8, loc="upper right")
    axes[3].grid(alpha=0.3)
    axes[3].tick_params(labelsize=8)
    figure.tight_layout()
    figure.savefig(picture, dpi=90)


if __name__ == "__main__":
    main()
