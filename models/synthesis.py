"""Making the converter's output: harmonics and noise as spectra frame by frame, overlap-added into
a signal, and held below full scale."""
import numpy as np

from constants import *  # noqa: F401,F403
from fourier import from_bins, inverse_real_dft, real_dft
from graph import END


def harmonic_spectrum(B, t, env, log_f0, voiced):
    """The spectrum of harmonics of F0 (per frame) under the envelope (log, per bin): each
    harmonic a Hann main lobe at its own frequency, its phase the harmonic's number times the
    fundamental's phase integrated from frame to frame, plus the envelope's minimum phase, so
    that consecutive frames overlap-add into clean partials. Real and imaginary parts [T, 513]."""
    f0 = B.exp(log_f0)                                                   # [T, 1] Hz
    spacing = B.div(f0, B.const(BIN_HZ))                                 # bins
    # The fundamental's phase at each frame's centre, in cycles, summed in double precision
    # (the sum grows with the signal; a harmonic's phase is a multiple of its fraction).
    step = B.to_double(B.mul(B.mul(f0, voiced), B.const(HOP / SR)))
    cycles = B.cumsum(step, 0)
    fraction = B.to_float(B.sub(cycles, B.floor(cycles)))               # [T, 1]
    env_phase = B.matmul(B.matmul(env, t["cepstrum"]), t["min_phase"])  # [T, 513]
    amplitude = B.exp(env)
    nearest = B.round(B.div(t.bins, spacing))                            # [T, 513]
    re = im = None
    for step_h in (-1.0, 0.0, 1.0):
        h = B.add(nearest, B.const(step_h))
        offset = B.sub(t.bins, B.mul(h, spacing))
        lobe = B.mul(hann_lobe(B, offset), B.to_float(B.greater(h, B.const(0.5))))
        turns = B.mul(h, fraction)
        phase = B.add(B.mul(B.sub(turns, B.floor(turns)), B.const(2 * np.pi)), env_phase)
        a = B.mul(amplitude, lobe)
        r, i = B.mul(a, B.cos(phase)), B.mul(a, B.sin(phase))
        re = r if re is None else B.add(re, r)
        im = i if im is None else B.add(im, i)
    return re, im


def hann_lobe(B, offset):
    """The Hann window's main lobe at a distance d from its peak (bins), peak 1, zero from
    |d| = 2 on: cos^2(pi d / 4), within 0.025 of the exact sin(pi d) / (pi d (1 - d^2)) and
    without its removable singularities."""
    d = B.minimum(B.abs(offset), B.const(2.0))
    return B.add(B.mul(B.cos(B.mul(d, B.const(np.pi / 2))), B.const(0.5)), B.const(0.5))


def noise_spectrum(B, t, env, lm, noise, tau):
    """Noise under the envelope: a phase for every bin that the input's own log magnitude
    scatters (so the same input gives the same noise, wherever a piece of it starts), plus
    pi x tau x "noise". Real and imaginary parts [T, 513]."""
    scatter = B.add(B.mul(lm, B.const(NOISE_SCATTER)), t.bin_offsets)
    phase = B.mul(B.sub(scatter, B.floor(scatter)), B.const(2 * np.pi))
    noise_bins = B.matmul(frames_first_noise(B, noise), t["noise_bins"])   # [T, 513]
    phase = B.add(phase, B.mul(B.mul(noise_bins, B.reshape(tau, [1, 1])), B.const(np.pi)))
    amplitude = B.exp(env)
    return (hann_smear(B, B.mul(amplitude, B.cos(phase))),
            hann_smear(B, B.mul(amplitude, B.sin(phase))))


def hann_smear(B, x):
    """The spectrum [T, 513] of the frame windowed by the analysis window, for a spectrum whose
    phases refer to the frame's centre: 1/4, 1/2, 1/4 over neighbouring bins (the ends mirror).
    Noise then carries the window as the harmonics' lobes do, and one synthesis serves both."""
    left = B.concat([B.slice(x, 1, 1, 2), B.slice(x, 1, 0, BINS - 1)], 1)
    right = B.concat([B.slice(x, 1, 1, BINS), B.slice(x, 1, BINS - 2, BINS - 1)], 1)
    return B.add(B.mul(x, B.const(0.5)), B.mul(B.add(left, right), B.const(0.25)))


def frames_first_noise(B, noise):
    return B.transpose(B.reshape(noise, [192, -1]), [1, 0])


def istft(B, t, spectrum, window):
    """A spectrum (re, im) in the DFT's product layout (fourier.py) -> its frames cut by `window`
    and overlap-added, [1, (T + 3) * 256] (frame t at 256 t)."""
    return overlap_add(B, B.mul(inverse_real_dft(B, t, spectrum), window))


def window_sum(B, t, rows, window):
    """The windows each frame ends up with (the analysis window times `window`, the one frames
    are cut with after the inverse DFT), overlap-added, [1, (T + 3) * 256]; less at both ends."""
    ones = B.add(B.mul(B.slice(rows, 1, 0, 1), B.const(0.0)), B.const(1.0))   # [T, 1]
    return B.maximum(overlap_add(B, B.mul(ones, B.mul(t.window, window))), B.const(1e-3))


def synthesise(B, t, spectrum, sums, window):
    """A spectrum (re, im) in the DFT's product layout -> the heard signal [1, 256 T]: the frames
    cut by `window`, overlap-added and normalised by `sums` (window_sum's for the same window),
    frame t starting at sample 256 t - 384 as the spectrogram's does."""
    return B.slice(B.div(istft(B, t, spectrum, window), sums), 1, 384, -384)


def spectrogram(B, t, signal):
    """The heard signal [1, 256 T] as the analysis sees it, (re, im) in the DFT's product layout:
    frame t from sample 256 t - 384 (zeros beyond the ends), windowed by the analysis window."""
    edge = B.const(np.zeros((1, NFFT // 2 - HOP // 2), dtype=np.float32))   # 384 samples
    blocks = B.reshape(B.concat([edge, signal, edge], 1), [-1, HOP])    # [T + 3, 256]
    frames = B.concat([B.slice(blocks, 0, q, q - 3 if q < 3 else END) for q in range(4)], 1)
    return real_dft(B, t, B.mul(frames, t.window))


def above_the_voice(B, t, signal, level, rows):
    """The heard signal [1, 256 T] without what lies below the new voice (its pitch level `level`,
    ln F0 [1, 1]): each bin weighted by a gain rising from 0 at BELOW_VOICE[0] of that level to 1 at
    BELOW_VOICE[1]. Nothing of a voice lies that low; what does is a hum or a rumble of the source
    given new phases frame by frame, a broad roar below 130 Hz. The frames' own synthesis cannot cut
    that steeply (its 512-sample window spreads every bin over about 86 Hz either way), so the
    signal is analysed again and made anew as the least-squares inverse under the analysis window.
    `rows` is any [T, ..] value with the signal's frames (for the windows' sum)."""
    hz = B.mul(t.bins, B.const(BIN_HZ))                                  # [1, 513]
    f0 = B.exp(level)                                                    # [1, 1]
    low, high = BELOW_VOICE
    rise = B.div(B.sub(hz, B.mul(f0, B.const(low))), B.mul(f0, B.const(high - low)))
    gain = from_bins(B, B.clip(rise, 0.0, 1.0))                          # broadcasts over frames
    re, im = spectrogram(B, t, signal)
    return synthesise(B, t, (B.mul(re, gain), B.mul(im, gain)), window_sum(B, t, rows, t.window),
                      t.window)


def overlap_add(B, frames):
    parts = []
    for q in range(4):
        block = B.slice(frames, 1, q * HOP, (q + 1) * HOP)                # [T, 256]
        parts.append(B.pad_rows(block, q, 3 - q))                         # [T + 3, 256]
    total = B.add(B.add(parts[0], parts[1]), B.add(parts[2], parts[3]))
    return B.reshape(total, [1, -1])


def peak_limit(B, signal):
    """[1, 256 T] held below PEAK_CEILING without clipping: each 256-sample block gets the gain
    that brings its peak to the ceiling (1 where it is below), the smallest of its own and its
    neighbours', ramped linearly to the next block's, so that no sample gets more than its own
    block needs and the gain never jumps. Coherent harmonics can peak higher than the speech
    they replace at the same loudness."""
    blocks = B.reshape(signal, [-1, HOP])                                  # [T, 256]
    peak = B.reduce_max(B.abs(blocks), 1)                                  # [T, 1]
    need = B.minimum(B.div(B.const(PEAK_CEILING), B.maximum(peak, B.const(1e-9))), B.const(1.0))
    padded = B.concat([B.slice(need, 0, 0, 1), need, B.slice(need, 0, -1, END)], 0)
    gain = B.minimum(B.minimum(B.slice(padded, 0, 0, -2), B.slice(padded, 0, 1, -1)),
                     B.slice(padded, 0, 2, END))
    following = B.concat([B.slice(gain, 0, 1, END), B.slice(gain, 0, -1, END)], 0)
    ramp = B.const((np.arange(HOP, dtype=np.float32) / HOP)[None, :])
    gains = B.add(gain, B.mul(B.sub(following, gain), ramp))               # [T, 256]
    return B.reshape(B.mul(blocks, gains), [1, -1])
