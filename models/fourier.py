"""Real DFTs of 1024-point frames as two stages of 32-point DFTs, each stage one matrix product.

ONNX Runtime's DFT operator takes about 21 us for a 1024-point frame (it works out its twiddle
factors as it goes), and Griffin-Lim takes sixteen transforms a frame; as two products with small
constant matrices the same transform runs in the runtime's matrix kernels at a fraction of that.

With n = 32 a + b (a, b < 32) and k = c + 32 d (c < 32, d < 17; bins 0 to 543, of which 0 to
512 are used), the 1024-point DFT is a 32-point DFT over a, then for each c a product over b
with e^(-2 pi i b k / 1024), which holds the twiddle factor and the second 32-point DFT at once.
A spectrum stays in that product's layout between a forward and an inverse transform: its real
and imaginary parts apart, each [32 (c), T, 17 (d)], since element-wise steps on bins work in any
layout (`from_bins` / `to_bins` convert a [T, 513] part where the bins' order matters). Parts
apart also keep every element-wise step free of a trailing axis of 1 or 2, on which the
runtime's broadcasting runs element by element, ten times slower.
"""
import numpy as np

from constants import BINS, NFFT

SIDE = 32                  # NFFT = SIDE * SIDE
ROWS = 17                  # d: SIDE * ROWS >= BINS
PADDED = SIDE * ROWS       # 544 bins in the product's layout


def first_stage():
    """[64 (c, re / im), 32 (a)]: the 32-point DFT over a of a real input, from the left."""
    c = np.arange(SIDE)[:, None, None]
    a = np.arange(SIDE)[None, None, :]
    angle = -2 * np.pi * c * a / SIDE
    return np.concatenate([np.cos(angle), np.sin(angle)], axis=1).reshape(2 * SIDE, SIDE)


def second_stage():
    """For each c, the complex product over b with e^(-2 pi i b (c + 32 d) / 1024), from rows
    laid out (re / im, b): the real part's matrix and the imaginary part's, [32, 64, 17] each."""
    b = np.arange(SIDE)[None, :, None]
    k = np.arange(SIDE)[:, None, None] + SIDE * np.arange(ROWS)[None, None, :]
    angle = -2 * np.pi * b * k / NFFT
    re, im = np.cos(angle), np.sin(angle)
    return (np.concatenate([re, -im], axis=1).astype(np.float32),
            np.concatenate([im, re], axis=1).astype(np.float32))


def inverse_first_stage():
    """[32 (c), 34 (re / im, d), 64 (re / im, a)]: for each c, the complex product over d with
    w_k e^(2 pi i a k / 1024), k = c + 32 d. w_k counts each bin with its mirror image (2 / N;
    1 / N at 0 and 512; 0 beyond 512, where the layout holds no bins)."""
    k = np.arange(SIDE)[:, None, None] + SIDE * np.arange(ROWS)[None, :, None]
    a = np.arange(SIDE)[None, None, :]
    weight = np.where((k == 0) | (k == NFFT // 2), 1.0, 2.0) / NFFT * (k <= NFFT // 2)
    angle = 2 * np.pi * a * k / NFFT
    re, im = weight * np.cos(angle), weight * np.sin(angle)
    return np.concatenate([np.concatenate([re, im], axis=2), np.concatenate([-im, re], axis=2)],
                          axis=1).astype(np.float32)


def inverse_second_stage():
    """[32 (b), 64 (c, re / im)]: the real part of the 32-point inverse DFT over c, from the
    left."""
    b = np.arange(SIDE)[:, None]
    c = np.arange(SIDE)[None, :]
    angle = 2 * np.pi * c * b / SIDE
    return np.stack([np.cos(angle), -np.sin(angle)], axis=2).reshape(SIDE, 2 * SIDE)


def real_dft(B, t, frames):
    """Real frames [T, 1024] -> their spectrum in the product's layout, (re, im). `t` holds the
    stages' matrices (tables.Tables). Each stage is a matrix product (the first batched over
    the frames); between them the layout moves in runs of 64 values, which copies fast."""
    first = B.matmul(t["dft_first"], B.reshape(frames, [-1, SIDE, SIDE]))  # [T, (c, re/im), b]
    by_c = B.transpose(B.reshape(first, [-1, SIDE, 2 * SIDE]), [1, 0, 2])  # [c, T, (re/im, b)]
    to_re, to_im = t["dft_second"]
    return B.matmul(by_c, to_re), B.matmul(by_c, to_im)


def inverse_real_dft(B, t, spectrum):
    """A spectrum (re, im) in the product's layout -> the real frames [T, 1024] of the inverse
    DFT (1 / N normalised, as ONNX DFT's inverse), bins beyond 512 ignored."""
    first = B.matmul(B.concat(list(spectrum), 2), t["idft_first"])         # [c, T, (re/im, a)]
    by_t = B.reshape(B.transpose(first, [1, 0, 2]), [-1, 2 * SIDE, SIDE])  # [T, (c, re/im), a]
    return B.reshape(B.matmul(t["idft_second"], by_t), [-1, NFFT])         # [T, b, a]


def from_bins(B, part):
    """[T, 513] -> the product's layout [32, T, 17], zero beyond bin 512."""
    padded = B.pad(part, [(0, 0), (0, PADDED - BINS)])
    return B.transpose(B.reshape(padded, [-1, ROWS, SIDE]), [2, 0, 1])


def to_bins(B, part):
    """The product's layout [32, T, 17] -> [T, 513]."""
    by_t = B.reshape(B.transpose(part, [1, 2, 0]), [-1, PADDED])
    return B.slice(by_t, 1, 0, BINS)
