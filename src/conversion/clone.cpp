// Cloning a voice from a reference recording.
#include "conversion/clone.h"

#include "conversion/pipeline.h"
#include "engine/report.h"
#include "signal/fft.h"

namespace {

// Thirty seconds at the model rate. read_model_signal_head stops reading once the resampled head
// would reach this many samples, and embed_reference trims the clip to it again.
constexpr int32_t kMaxReferenceSamples = 30 * qv::kModelRate;  // 661500
constexpr model_signal_messages kReferenceMessages = {
    "Failed to read reference clip: %s", "Failed to resample reference clip to 22050 Hz"};

// Refuses an uninitialized engine or a missing speaker session, then a null or too-short clip. On
// success it fills `embedding` and sets `used` to the number of samples fed to the spectrogram.
qv::status embed_reference(const qv::engine &engine, const model_signal &clip, float *embedding,
                           int32_t &used) {
  if (!engine.initialized() || !engine.speaker())
    return qv::status::failure("ondrelix is not initialized (call ondrelix_init first)");
  if (!clip.samples || clip.count < qv::kMinModelSamples)
    return qv::status::failure("Reference clip too short for embedding (need at least 47 ms)");
  // A 45 s clip of 992250 samples gives used = 661500, which the report shows as 30 s.
  used = clip.count > kMaxReferenceSamples ? kMaxReferenceSamples : clip.count;
  float *raw_spec = nullptr;
  int32_t frames = 0;
  // raw_spec is freed even when the call failed after allocating it; a result with frames < 1 also
  // counts as a failure.
  if (qv_compute_spectrogram(clip.samples, used, &raw_spec, &frames) != 0 || frames < 1) {
    std::free(raw_spec);
    return qv::status::failure("Failed to compute spectrogram of reference clip");
  }
  qv::malloc_ptr<float> spec(raw_spec);
  // `release` asks the runtime to hand its arena memory back after this single run.
  return run_speaker_encoder(engine, spec.get(), frames, "CreateTensor ref_spec",
                             "Run SpeakerEncoder (reference clip)", embedding,
                             encoder_memory::release);
}

}  // namespace

namespace qv {

status clone_voice(const engine &engine, const char *wav_path, cloned_voice &clone) {
  if (!engine.initialized()) return status::failure("ondrelix is not initialized");
  if (!wav_path || !wav_path[0]) return status::failure("wav_path is NULL or empty");
  model_signal clip;
  status step = read_model_signal_head(wav_path, kMaxReferenceSamples, clip, kReferenceMessages);
  if (!step.ok()) return step;
  step = embed_reference(engine, clip, clone.embedding, clone.used);
  // This is the file's own rate before resampling, and it is recorded even when embedding failed.
  clone.file_rate = clip.rec.sample_rate;
  return step;
}

void publish_clone_report(const cloned_voice &clone, const char **report) {
  report_builder()
      .text("status", "ok")
      .text("voice", "custom")
      .real("reference_s", clone.used / static_cast<double>(kModelRate))
      .real("reference_rate", static_cast<double>(clone.file_rate))
      .boolean("cloned", true)
      .publish(report);
}

}  // namespace qv
