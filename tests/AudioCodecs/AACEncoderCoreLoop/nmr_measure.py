#!/usr/bin/python3
"""Noise-to-mask ratio of a decoded signal against its reference.

The masking threshold follows the structure of the published psychoacoustic
model 1 of MPEG-1 audio: a 1024-point Hann-windowed spectrum normalised to
96 dB for a full-scale sine, tonal maskers (local maxima 7 dB above their
neighbourhood) and one noise masker per critical band, decimation against
the threshold in quiet and within half a Bark, the individual masking
thresholds with the model's masking index and spreading function, and the
global threshold, whose minimum over each of 32 equal subbands is that
subband's mask. The critical-band rate and the threshold in quiet come
from their analytic approximations (Zwicker, Terhardt), not from tables.

Usage: nmr_measure.py reference.f32 decoded.f32 channels rate delay
Both files hold interleaved 32-bit floats; the decoded signal is delayed by
`delay` samples. Prints: mean worst-band NMR (dB), share of frames with a
band above 0 dB, segmental SNR (dB).
"""
import sys

import numpy as np

N = 1024
SUBBANDS = 32


def bark(f):
    return 13.0 * np.arctan(0.00076 * f) + 3.5 * np.arctan((f / 7500.0) ** 2)


def quiet_db(f):
    k = np.maximum(f, 20.0) / 1000.0
    return 3.64 * k ** -0.8 - 6.5 * np.exp(-0.6 * (k - 3.3) ** 2) + 1e-3 * k ** 4


def spectrum_db(frame, window, scale):
    x = np.fft.rfft(frame * window)[: N // 2]
    return 96.0 + 10.0 * np.log10(np.maximum(np.abs(x) ** 2 / scale, 1e-20))


def spreading(dz, level):
    v = np.full_like(dz, -np.inf)
    a = (dz >= -3) & (dz < -1)
    v[a] = 17.0 * (dz[a] + 1) - (0.4 * level[a] + 6.0)
    b = (dz >= -1) & (dz < 0)
    v[b] = (0.4 * level[b] + 6.0) * dz[b]
    c = (dz >= 0) & (dz < 1)
    v[c] = -17.0 * dz[c]
    d = (dz >= 1) & (dz < 8)
    v[d] = -(dz[d] - 1.0) * (17.0 - 0.15 * level[d]) - 17.0
    return v


def global_threshold(p, freqs, z, lq):
    bins = len(p)
    tonal = []
    used = np.zeros(bins, dtype=bool)
    for k in range(3, bins - 13):
        if not (p[k] > p[k - 1] and p[k] >= p[k + 1]):
            continue
        span = 2 if k < 63 else 3 if k < 127 else 6 if k < 255 else 12
        neighbours = [k + j for j in range(-span, span + 1) if abs(j) >= 2 and 0 <= k + j < bins]
        if all(p[k] - p[j] >= 7.0 for j in neighbours):
            level = 10.0 * np.log10(np.sum(10.0 ** (p[k - 1:k + 2] / 10.0)))
            tonal.append((k, level))
            used[k - 1:k + 2] = True
            for j in neighbours:
                used[j] = True
    noise = []
    edges = np.floor(z).astype(int)
    for band in range(int(edges.max()) + 1):
        members = np.where((edges == band) & ~used)[0]
        if len(members) == 0:
            continue
        level = 10.0 * np.log10(np.sum(10.0 ** (p[members] / 10.0)))
        centre = int(round(np.exp(np.mean(np.log(members + 1.0))))) - 1
        noise.append((min(max(centre, 0), bins - 1), level))
    # Decimation: below the threshold in quiet, and tonal maskers closer
    # than half a Bark keep the stronger.
    tonal = [(k, l) for k, l in tonal if l >= lq[k]]
    noise = [(k, l) for k, l in noise if l >= lq[k]]
    tonal.sort()
    kept = []
    for k, l in tonal:
        if kept and z[k] - z[kept[-1][0]] < 0.5:
            if l > kept[-1][1]:
                kept[-1] = (k, l)
        else:
            kept.append((k, l))
    total = 10.0 ** (lq / 10.0)
    for maskers, tonal_kind in ((kept, True), (noise, False)):
        for k, l in maskers:
            zj = z[k]
            index = (-1.525 - 0.275 * zj - 4.5) if tonal_kind else (-1.525 - 0.175 * zj - 0.5)
            dz = z - zj
            v = spreading(dz, np.full_like(dz, l))
            contribution = l + index + v
            total += np.where(np.isfinite(contribution), 10.0 ** (contribution / 10.0), 0.0)
    return 10.0 * np.log10(total)


def main():
    ref_path, dec_path, channels, rate, delay = sys.argv[1:6]
    channels, rate, delay = int(channels), float(rate), int(delay)
    ref = np.fromfile(ref_path, dtype="<f4").reshape(-1, channels)
    dec = np.fromfile(dec_path, dtype="<f4").reshape(-1, channels)
    dec = dec[delay:]
    length = min(len(ref), len(dec))
    ref, dec = ref[:length].astype(np.float64), dec[:length].astype(np.float64)
    window = np.hanning(N)
    scale = (np.sum(window) / 2.0) ** 2
    freqs = np.arange(N // 2) * rate / N
    z = bark(freqs)
    lq = quiet_db(freqs)
    worst, above, snrs = [], 0, []
    per_band = (N // 2) // SUBBANDS
    top = min(SUBBANDS, int(np.ceil(min(20000.0, rate / 2.0) / (rate / 2.0 / SUBBANDS))))
    frames = 0
    for ch in range(channels):
        for start in range(0, length - N, N):
            x = ref[start:start + N, ch]
            e = dec[start:start + N, ch] - x
            signal = np.sum(x * x)
            if signal < 1e-10:
                continue
            frames += 1
            snrs.append(10.0 * np.log10(signal / max(np.sum(e * e), 1e-20)))
            p = spectrum_db(x, window, scale)
            t = global_threshold(p, freqs, z, lq)
            en = 10.0 ** (spectrum_db(e, window, scale) / 10.0)
            values = []
            for sb in range(top):
                lo, hi = sb * per_band, (sb + 1) * per_band
                mask = 10.0 ** (np.min(t[lo:hi]) / 10.0) * (hi - lo)
                values.append(10.0 * np.log10(max(np.sum(en[lo:hi]), 1e-20) / mask))
            worst.append(max(values))
            above += 1 if max(values) > 0.0 else 0
    if frames == 0:
        print("nan nan nan")
        return
    print("%.3f %.4f %.3f" % (float(np.mean(worst)), above / frames, float(np.mean(snrs))))


if __name__ == "__main__":
    main()
