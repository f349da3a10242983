// Reading a WAV file at the models' rate, for file conversion, cloning and the tools.
#include <algorithm>
#include <cstdlib>

#include "audio/wav_stream.h"
#include "common.h"
#include "conversion/pipeline.h"
#include "signal/resample.h"

namespace {

constexpr size_t kReaderMessageSize = 512;

// Reads up to `count` frames from the source's start into a malloc'd block (at least one float)
// a second at a time, so that the reader's own buffer stays small; returns how many it got, -1
// when the block cannot be had.
int64_t read_head(qv_wav_source &source, int64_t count, float *&block) {
  block = static_cast<float *>(
      std::malloc(static_cast<size_t>(std::max<int64_t>(count, 1)) * sizeof(float)));
  if (!block) return -1;
  const int64_t chunk = std::max<int32_t>(source.sample_rate(), 1);
  int64_t have = 0;
  while (have < count) {
    const int32_t n =
        source.read(block + have, static_cast<int32_t>(std::min(chunk, count - have)));
    if (n <= 0) break;
    have += n;
  }
  return have;
}

}  // namespace

void model_signal::release() {
  if (samples != rec.samples) std::free(samples);
  samples = nullptr;
  count = 0;
  qv_wav_free(&rec);
}

qv::status read_model_signal(const char *path, model_signal &signal,
                             const model_signal_messages &messages) {
  signal.release();
  char reader_message[kReaderMessageSize] = {};
  if (qv_wav_read(path, &signal.rec, reader_message, sizeof reader_message) != 0)
    return qv::status::failure(messages.read_failed, reader_message);
  if (signal.rec.sample_rate == qv::kModelRate) {
    signal.samples = signal.rec.samples;
    signal.count = signal.rec.frames;
    return qv::status();
  }
  if (qv_resample(signal.rec.samples, signal.rec.frames, signal.rec.sample_rate, &signal.samples,
                  &signal.count, qv::kModelRate) != 0) {
    signal.release();
    return qv::status::failure("%s", messages.resample_failed);
  }
  return qv::status();
}

qv::status read_model_signal_head(const char *path, int32_t max_count, model_signal &signal,
                                  const model_signal_messages &messages) {
  signal.release();
  char reader_message[kReaderMessageSize] = {};
  qv_wav_source source;
  if (!source.open(path, reader_message, sizeof reader_message))
    return qv::status::failure(messages.read_failed, reader_message);
  const int32_t rate = source.sample_rate();
  int64_t total = source.frames();
  const bool resampled = rate != qv::kModelRate;
  // What the whole-file path refuses to resample, this refuses too.
  if (resampled && (rate <= 0 || total <= 0))
    return qv::status::failure("%s", messages.resample_failed);
  const int64_t wanted =
      resampled
          ? std::min<int64_t>(total, qv_resample_inputs_needed(max_count, rate, qv::kModelRate))
          : std::min<int64_t>(total, max_count);
  float *head = nullptr;
  const int64_t have = read_head(source, wanted, head);
  signal.rec = qv_wav{head, static_cast<int32_t>(std::max<int64_t>(have, 0)), rate};
  if (have < 0) return qv::status::failure(messages.read_failed, "Memory allocation failed");
  if (have < wanted) total = have;  // the file ended early after all
  if (!resampled) {
    signal.samples = head;
    signal.count = signal.rec.frames;
    return qv::status();
  }
  const int64_t count =
      std::min<int64_t>(qv_resample_length(total, rate, qv::kModelRate), max_count);
  signal.samples = static_cast<float *>(
      std::malloc(static_cast<size_t>(std::max<int64_t>(count, 1)) * sizeof(float)));
  if (!signal.samples || (count > 0 && qv_resample_span(head, 0, have, total, rate, qv::kModelRate,
                                                        0, count, signal.samples) != 0)) {
    signal.release();
    return qv::status::failure("%s", messages.resample_failed);
  }
  signal.count = static_cast<int32_t>(count);
  return qv::status();
}
