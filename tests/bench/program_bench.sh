#!/usr/bin/env bash
# Whole-program figures for sonolist, beside sox on the same files:
# 1. start to exit for a header-and-terminator file (hyperfine, median);
# 2. peak RSS sampled over the first 3 s of playing a file with one sound
#    block of 16,777,215 bytes, and of a file with a 1 MB block;
# 3. wall time of a file with 10 s of sound and silence against its ideal
#    length (the sum over sound pieces of 2 x bytes x PERIOD / 1193180 s, plus
#    each silence's DURATION / 4096 s);
# 4. CPU time over wall time for a 5 s silence and a 5 s sound.
# Usage: tests/bench/program_bench.sh [path/to/sonolist]   (default build/release/sonolist)
set -euo pipefail
sonolist=$(realpath "${1:-build/release/sonolist}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - <<'PY'
import struct
def header():
    return b"Creative Voice File\x1a" + struct.pack("<HBBBB", 26, 0x0A, 0x01, 0x29, 0x11)
def block(kind, payload):
    return bytes([kind]) + struct.pack("<I", len(payload))[:3] + payload
def sound_block_file(name, length):
    with open(name, "wb") as out:
        out.write(header() + bytes([1]) + struct.pack("<I", length)[:3] + bytes([156, 0]))
        chunk = bytes((i * 37) & 0xFF for i in range(1 << 16))
        left = length - 2
        while left:
            now = min(left, len(chunk)); out.write(chunk[:now]); left -= now
        out.write(b"\0")
open("empty.voc", "wb").write(header() + b"\0")
# sox refuses a file without sound, so it also gets one with a short sound.
open("short.voc", "wb").write(header() + block(1, bytes([156, 0]) + bytes(100)) + b"\0")
sound_block_file("longest.voc", 0xFFFFFF)
sound_block_file("one_mb.voc", 1 << 20)
# 5 s of HALVED codes at 10000 per second (25000 bytes, two levels each) and a 5 s silence.
halved = bytes((0x12 + 0x11 * (i % 7)) & 0xFF for i in range(25000))
ten = header() + block(1, bytes([156, 1]) + halved) + block(3, struct.pack("<HB", 49999, 156)) + b"\0"
open("ten_seconds.voc", "wb").write(ten)
# 5 s of sound alone (25000 HALVED bytes at 10000 per second), and 5 s of silence alone.
open("sound_5s.voc", "wb").write(header() + block(1, bytes([156, 1]) + halved) + b"\0")
open("silence_5s.voc", "wb").write(header() + block(3, struct.pack("<HB", 49999, 156)) + b"\0")
PY

echo "== start to exit, header and terminator"
hyperfine -N -i --warmup 5 --runs 100 --style none --export-json times.json \
  "$sonolist empty.voc" "sox --i empty.voc" "sox --i short.voc" >/dev/null 2>&1
python3 -c '
import json
for r in json.load(open("times.json"))["results"]:
    print("median %-24s %.2f ms (exit codes %s)" % (r["command"].split("/")[-1], r["median"] * 1000,
                                              sorted(set(r["exit_codes"]))))'

peak_rss() {  # file: runs sonolist for 3 s, samples VmRSS every 20 ms
  "$sonolist" "$1" </dev/null >/dev/null 2>&1 &
  local pid=$! peak=0 rss
  for _ in $(seq 150); do
    rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    ((rss > peak)) && peak=$rss
    sleep 0.02
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$peak"
}
echo "== peak RSS over the first 3 s of playing"
longest=$(peak_rss longest.voc)
small=$(peak_rss one_mb.voc)
echo "16,777,215-byte block: ${longest} kB; 1 MB block: ${small} kB; difference $((longest - small)) kB"
echo "sox --i on the longest file:"; sox --i longest.voc | sed 's/^/  /'

echo "== wall time of 10 s of sound and silence"
ideal=$(python3 -c 'print(2 * 25000 * (1193180 // 10000) / 1193180 + ((49999 * 4096 + 4096) // 10000) / 4096)')
start=$(date +%s.%N)
"$sonolist" ten_seconds.voc </dev/null >/dev/null 2>&1
end=$(date +%s.%N)
python3 -c "
wall = $end - $start; ideal = $ideal
print('wall %.4f s, ideal %.4f s, over by %.1f ms' % (wall, ideal, (wall - ideal) * 1000))"

echo "== CPU time over wall time (user + system)"
for file in silence_5s.voc sound_5s.voc; do
  /usr/bin/time -f "%U %S %e" -o cpu.txt "$sonolist" "$file" </dev/null >/dev/null 2>&1
  read -r user system wall <cpu.txt
  python3 -c "print('%-16s %.1f %% of one core over %.2f s' % ('$file', 100 * ($user + $system) / $wall, $wall))"
done
