"""The models' two-stage real DFT (models/fourier.py) against numpy's FFT, on the numpy backend
the models are also built for."""
import numpy as np
import pytest

import fourier
from constants import BINS, NFFT
from graph import NumpyBackend
from tables import Tables

B = NumpyBackend()
T = Tables(B)


def frames_of(kind, count):
    n = np.arange(NFFT)
    rng = np.random.default_rng(7)
    shapes = {
        "noise": lambda: rng.standard_normal((count, NFFT)),
        "impulse at 0": lambda: np.tile(n == 0, (count, 1)),
        "impulse at 1023": lambda: np.tile(n == NFFT - 1, (count, 1)),
        "between bins": lambda: np.tile(np.cos(2 * np.pi * 100.5 * n / NFFT), (count, 1)),
        "nyquist": lambda: np.tile((-1.0) ** n, (count, 1)),
    }
    return shapes[kind]().astype(np.float32)


def as_complex(spectrum):
    return fourier.to_bins(B, spectrum[0]) + 1j * fourier.to_bins(B, spectrum[1])


@pytest.mark.parametrize("count", [1, 5])
@pytest.mark.parametrize("kind", ["noise", "impulse at 0", "impulse at 1023", "between bins",
                                  "nyquist"])
def test_forward_and_back(kind, count):
    x = frames_of(kind, count)
    spectrum = fourier.real_dft(B, T, x)
    expected = np.fft.rfft(x.astype(np.float64), axis=1)
    scale = max(1.0, np.abs(expected).max())
    assert np.abs(as_complex(spectrum) - expected).max() < 2e-6 * scale * np.sqrt(NFFT)
    back = fourier.inverse_real_dft(B, T, spectrum)
    assert np.abs(back - x).max() < 1e-5 * max(1.0, np.abs(x).max())


def test_inverse_of_any_half_spectrum_is_the_real_part_of_the_full_inverse():
    # As the inverse DFT of the half spectrum mirrored: the imaginary parts of bins 0 and 512
    # have no mirror image and add nothing to the real part.
    rng = np.random.default_rng(3)
    half = rng.standard_normal((4, BINS)) + 1j * rng.standard_normal((4, BINS))
    full = np.concatenate([half, np.conj(half[:, BINS - 2:0:-1])], axis=1)
    expected = np.fft.ifft(full, axis=1).real
    parts = [fourier.from_bins(B, p.astype(np.float32)) for p in (half.real, half.imag)]
    assert np.abs(fourier.inverse_real_dft(B, T, parts) - expected).max() < 1e-6


def test_bins_layout_round_trip_and_padding():
    x = np.arange(3 * BINS, dtype=np.float32).reshape(3, BINS) + 1
    laid = fourier.from_bins(B, x)
    assert laid.shape == (fourier.SIDE, 3, fourier.ROWS)
    assert np.count_nonzero(laid) == x.size                 # bins 513 to 543 are zeros
    assert np.array_equal(fourier.to_bins(B, laid), x)
