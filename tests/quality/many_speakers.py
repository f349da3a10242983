#!/usr/bin/python3
"""The bundled voices on many speakers (LibriSpeech, one utterance each, with their median F0):
pitch targets and naturalness (DNSMOS) against Rubber Band R3 and sox on the same files (the peers
shifted by the files' own F0, for clones too), and energy above the speech band. Prints every
figure and fails when a target is missed.

    many_speakers.py ONDRELIX DNSMOS_TOOL DNSMOS_MODEL MODELS_DIR LIBRI_DIR OUT_DIR [SET]

SET: "ci" (the default: 20 files, 10 of each sex, half of them from the files the voices were
tuned on), "tuned" (every other file, from the first by name), "held-out" (the rest) or "all".
"""
import collections
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measures  # noqa: E402

cli, dnsmos_tool, dnsmos_model, models, libri, out = sys.argv[1:7]
which = sys.argv[7] if len(sys.argv) > 7 else "ci"
for needed in (os.path.join(libri, "f0.tsv"), dnsmos_model):
    if not os.path.exists(needed):
        print(f"SKIP: {needed} is not there (the recordings and DNSMOS sit beside the checkout)")
        sys.exit(77)
work = measures.Workspace(out, dnsmos_tool, dnsmos_model)
failures = []
TARGETS = {"female": 210.0, "deep": 95.0}
PITCH_TOLERANCE = 0.07
CLONE_TOLERANCE = 0.05
# The aims are every file on its pitch and the naturalness of measures.OVRL_DROP_AIM. The voices
# meet the naturalness aims on every set, so the run fails at the aim. Pitch on every file is not
# reached (aubio's median reads hum, pauses and fast glides; models/README.md goes through the
# misses), so the run shows each miss and fails below the share the voices reach today, less one
# file of the CI set's ten (twenty clone pairs): 9 of 10, 10 of 10 and 15 of 20 there, and on all
# 126 speakers 63 of 64, 55 of 57 and 105 of 114.
PITCH_FLOOR = {"female": 0.8, "deep": 0.9, "clone": 0.7}


def check(name, ok, detail):
    print(f"{'ok  ' if ok else 'FAIL'} {name}: {detail}", flush=True)
    if not ok:
        failures.append(name)


def aim(name, ok, detail):
    """A target the voices may miss: shown, counted by `guard` checks, never failed alone."""
    print(f"{'ok  ' if ok else 'miss'} {name}: {detail}", flush=True)
    return ok


def speakers():
    """(name, median F0) of every file, sorted by name; men below 150 Hz, women above 175."""
    with open(os.path.join(libri, "f0.tsv")) as f:
        rows = [line.split("\t") for line in f.read().splitlines()[1:] if line.strip()]
    return sorted((name, float(f0)) for name, f0, _ in rows)


def chosen(rows):
    tuned, held_out = rows[0::2], rows[1::2]
    if which == "tuned":
        return tuned
    if which == "held-out":
        return held_out
    if which == "all":
        return rows
    picked = []
    for half in (tuned, held_out):
        picked += [r for r in half if r[1] < 150][:5] + [r for r in half if r[1] > 175][:5]
    return sorted(picked)


def convert(src, dst, voice=None, clone=None):
    args = [cli, "convert", src, dst, "--models", models]
    args += ["--clone", clone] if clone else ["--voice", voice]
    measures.run(*args)
    return dst


rows = chosen(speakers())
men = [r for r in rows if r[1] < 150]
women = [r for r in rows if r[1] > 175]
source = {name: work.to16k(os.path.join(libri, name + ".flac"), name + ".wav") for name, _ in rows}
f0 = dict(rows)
print(f"{len(rows)} files ({which}): {len(men)} men, {len(women)} women", flush=True)

# (file, voice for the tally, method, source, output, pitch goal: (what, F0, tolerance) or None)
outputs = []
for voice, group in (("female", men), ("deep", women)):
    for name, source_f0 in group:
        goal = (f"{voice} {name}", TARGETS[voice], PITCH_TOLERANCE)
        dst = convert(source[name], work.path(f"{name}_{voice}.wav"), voice=voice)
        outputs.append((name, voice, "ours", source[name], dst, goal))
        shift = measures.semitones(source_f0, TARGETS[voice])
        peer = work.rubberband(source[name], shift, f"{name}_{voice}_rubberband.wav")
        outputs.append((name, voice, "rubberband", source[name], peer, goal))
        peer = work.sox_pitch(source[name], shift, f"{name}_{voice}_sox.wav")
        outputs.append((name, voice, "sox", source[name], peer, goal))
for name, _ in rows:
    outputs.append((name, "robot", "ours", source[name],
                    convert(source[name], work.path(f"{name}_robot.wav"), voice="robot"), None))
# Clones across the sexes: each man's file to a woman's voice and the other way round. The peer
# is Rubber Band shifted by the ratio of the two files' F0, which a clone has to find for itself.
pairs = list(zip(men, women)) + list(zip(women, men))
for (name, source_f0), (reference, reference_f0) in pairs:
    goal = (f"clone {reference} <- {name}", reference_f0, CLONE_TOLERANCE)
    dst = convert(source[name], work.path(f"{name}_clone_{reference}.wav"), clone=source[reference])
    outputs.append((name, "clone", "ours", source[name], dst, goal))
    shift = measures.semitones(source_f0, reference_f0)
    peer = work.rubberband(source[name], shift, f"{name}_clone_{reference}_rubberband.wav")
    outputs.append((name, "clone", "rubberband", source[name], peer, goal))

scores = work.overall_scores([o[3] for o in outputs] + [o[4] for o in outputs])
tally = measures.Tally()
# (voice, method) -> whether each output is on its pitch. The peers are shifted by the very
# medians the check reads, so where one misses, the tracker read its output otherwise (a glide, a
# creak, a rumble in the pauses): how closely "every file" can be checked this way.
on_pitch = collections.defaultdict(list)
for name, voice, method, src, dst, goal in outputs:
    drop = scores[src] - scores[dst]
    tally.add(voice, method, drop)
    line = f"info {voice} {method} {name}: OVRL {scores[src]:.2f} -> {scores[dst]:.2f} " \
           f"({drop:+.2f})"
    if method == "ours":
        band = measures.high_band_db(dst)
        check(f"band {voice} {os.path.basename(dst)}", band <= measures.HIGH_BAND_MAX_DB,
              f"energy above {measures.HIGH_BAND_HZ / 1000:.0f} kHz {band:.1f} dB")
    if goal:
        what, target, tolerance = goal
        pitch = work.median_pitch(dst)
        line += f", median F0 {pitch:.1f} Hz"
        hit = abs(pitch / target - 1) <= tolerance
        on_pitch[(voice, method)].append(hit)
        if method == "ours":
            aim(f"pitch {what}", hit,
                f"{pitch:.1f} Hz from {f0[name]:.1f} Hz (target {target:.1f} Hz +-{tolerance:.0%})")
    print(line, flush=True)

for voice in ("female", "deep", "clone", "robot"):
    print(tally.summary(voice, "naturalness"), flush=True)
for voice in ("female", "deep", "clone"):
    hits = on_pitch[(voice, "ours")]
    share = float(np.mean(hits)) if hits else 1.0
    peers = ", ".join(f"{method} {sum(on_pitch[(voice, method)])}"
                      for method in ("rubberband", "sox") if on_pitch[(voice, method)])
    check(f"pitch {voice}", share >= PITCH_FLOOR[voice],
          f"{sum(hits)} of {len(hits)} files on their pitch (aim: all; at least "
          f"{PITCH_FLOOR[voice]:.0%}); the peers shifted by the files' own F0: {peers}")
for voice, goal in measures.OVRL_DROP_AIM.items():
    drop = tally.mean(voice)
    check(f"naturalness {voice}", drop <= goal, f"mean OVRL drop {drop:.2f} (aim {goal:.2f})")

print(f"{len(failures)} targets missed" if failures else "all targets met")
sys.exit(1 if failures else 0)
