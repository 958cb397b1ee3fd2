#!/usr/bin/env python3
"""Speaker checks of multichannel conversions, with ffmpeg as the reader.

  speaker_check.py make <layout> <output> [ffmpeg options...]
      writes 1 s of 48 kHz audio in which every channel carries the tone of
      its speaker (ffmpeg's channel names), through ffmpeg.
  speaker_check.py check <file> <speakers> [assumed]
      decodes <file> with ffmpeg and checks that each channel carries the
      tone of the speaker ffmpeg names for it (or, with "assumed", of the
      speaker at its position in <speakers>, for files that name none) and
      that every speaker of <speakers> comes out.
  speaker_check.py same <file> <reference>
      decodes both with ffmpeg: each tone is on a speaker of the same name
      in both (as ffmpeg names their speakers), and every other channel is
      silent.
<layout> and <speakers> are ffmpeg layout names or FL+FR+... lists."""
import json
import re
import subprocess
import sys

import numpy as np

TONES = {"FL": 500, "FR": 700, "FC": 900, "LFE": 60, "BL": 1100, "BR": 1300, "SL": 1500, "SR": 1700,
         "BC": 1900, "FLC": 2100, "FRC": 2300}
RATE = 48000


def layouts():
    text = subprocess.run(["ffmpeg", "-hide_banner", "-layouts"], capture_output=True, text=True).stdout
    table, on = {}, False
    for line in text.splitlines():
        if line.startswith("Standard channel layouts"):
            on = True
            continue
        parts = line.split()
        if on and len(parts) == 2 and parts[0] != "NAME":
            table[parts[0]] = parts[1].split("+")
    return table


def speakers(name, table):
    # ffmpeg names a layout without a name of its own "N channels (A+B+...)".
    unnamed = re.fullmatch(r"\d+ channels \((.*)\)", name)
    if unnamed:
        name = unnamed.group(1)
    names = table[name] if name in table else name.split("+")
    # One surround pair is the surround pair, whether it is called the side
    # or the back pair (5.1 and 5.1(side) are the same speakers to AAC and to
    # the layouts of AIFF files).
    if "SL" in names and "BL" not in names:
        names = ["BL" if n == "SL" else "BR" if n == "SR" else n for n in names]
    return names


def make(layout, output, extra):
    table = layouts()
    names = table[layout] if layout in table else layout.split("+")
    expr = "|".join("0.25*sin(2*PI*%d*t)" % TONES[n] for n in speakers(layout, table))
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "aevalsrc=%s:s=%d:d=1:c=%s" % (expr, RATE, "+".join(names))] + extra + [output], check=True)


def decode(path):
    probe = json.loads(subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=channels,channel_layout",
         "-of", "json", path], capture_output=True, text=True, check=True).stdout)["streams"][0]
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "f32le", "-acodec", "pcm_f32le", "-"],
                         capture_output=True, check=True).stdout
    channels = int(probe["channels"])
    return probe.get("channel_layout", "unknown"), np.frombuffer(raw, "<f4").reshape(-1, channels)


def tone_levels(x):
    # The middle of the signal, past any codec delay, windowed.
    x = x[len(x) // 4: len(x) // 4 + 16384]
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))
    freqs = np.fft.rfftfreq(len(x), 1.0 / RATE)
    return {n: spectrum[np.abs(freqs - f) < 15].max() for n, f in TONES.items()}


def check(path, expected, assumed):
    table = layouts()
    want = speakers(expected, table)
    try:
        layout, samples = decode(path)
    except (subprocess.CalledProcessError, KeyError, IndexError, ValueError):
        return ["ffmpeg cannot decode %s" % path]
    if assumed:
        names = want
        if samples.shape[1] != len(names):
            return ["%d channels, not %d" % (samples.shape[1], len(names))]
    else:
        if layout == "unknown":
            return ["ffmpeg names no speakers in %s" % path]
        names = speakers(layout, table)
    faults, found = [], set()
    for c, name in enumerate(names):
        levels = tone_levels(samples[:, c])
        loudest = max(levels, key=levels.get)
        if loudest == name and all(v < levels[name] * 0.1 for n, v in levels.items() if n != name):
            found.add(name)
            continue
        faults.append("channel %d (%s) carries %s" % (c, name, ", ".join(
            "%s %.0f dB" % (n, 20 * np.log10(v / max(levels[loudest], 1e-20) + 1e-12))
            for n, v in sorted(levels.items(), key=lambda kv: -kv[1])[:3])))
    for name in want:
        if name not in found:
            faults.append("%s is missing (ffmpeg names %s)" % (name, "+".join(names)))
    return faults


def tone_speakers(path, table):
    """{tone's speaker: speaker of the channel carrying it} of a file whose
    speakers ffmpeg names; the faults found on the way."""
    try:
        layout, samples = decode(path)
    except (subprocess.CalledProcessError, KeyError, IndexError, ValueError):
        return {}, ["ffmpeg cannot decode %s" % path]
    if layout == "unknown":
        return {}, ["ffmpeg names no speakers in %s" % path]
    names = speakers(layout, table)
    levels = [tone_levels(samples[:, c]) for c in range(samples.shape[1])]
    loudest = max(max(l.values()) for l in levels)
    carried, faults = {}, []
    for c, name in enumerate(names):
        tone = max(levels[c], key=levels[c].get)
        if levels[c][tone] < loudest * 1e-3:
            continue  # silent
        if any(v >= levels[c][tone] * 0.1 for n, v in levels[c].items() if n != tone):
            faults.append("%s: channel %d (%s) carries more than one tone" % (path, c, name))
        carried[tone] = name
    return carried, faults


def same(path, reference):
    table = layouts()
    got, faults = tone_speakers(path, table)
    want, more = tone_speakers(reference, table)
    faults += more
    if not want:
        faults.append("%s carries no tone" % reference)
    for tone in sorted(set(got) | set(want)):
        if got.get(tone) != want.get(tone):
            faults.append("the %s tone is on %s, in %s on %s" % (tone, got.get(tone, "no speaker"), reference,
                                                                 want.get(tone, "no speaker")))
    return faults


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3], sys.argv[4:])
        return 0
    if len(sys.argv) in (4, 5) and sys.argv[1] == "check":
        faults = check(sys.argv[2], sys.argv[3], len(sys.argv) == 5)
        for f in faults:
            print("%s: %s" % (sys.argv[2], f))
        return 1 if faults else 0
    if len(sys.argv) == 4 and sys.argv[1] == "same":
        faults = same(sys.argv[2], sys.argv[3])
        for f in faults:
            print("%s: %s" % (sys.argv[2], f))
        return 1 if faults else 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
