// Cloning the custom voice, against the fixture models.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "audio/wav.h"
#include "conversion/pipeline.h"
#include "engine_fixture.h"
#include "model_expectations.h"
#include "signal/resample.h"

namespace {

// The fixture hands every test an engine already started on the fixture models; each test clones
// into that engine's custom voice slot and reads the embedding back from it.
class Clone : public qvt::started_engine_test {};

TEST_F(Clone, CorpusClipBecomesTheCustomVoice) {
  QVT_REQUIRE_CORPUS();
  const std::string ref = qvt::corpus_file("spk1_a.wav");
  const char *report = nullptr;
  ASSERT_EQ(ondrelix_load_voice(ref.c_str(), &report), 0) << ondrelix_last_error();
  qvt::json r(report);
  ASSERT_TRUE(r.ok());
  // The report's keys are compared as one comma-joined list in order, so an added, missing or
  // reordered key fails here.
  EXPECT_EQ(r.keys(), "status,voice,reference_s,reference_rate,cloned");
  EXPECT_EQ(r.str("status"), "ok");
  EXPECT_EQ(r.str("voice"), "custom");
  EXPECT_DOUBLE_EQ(r.num("reference_rate"), 16000.0);
  // The rate must be written as a JSON real, not an integer, even though its value is whole.
  EXPECT_TRUE(yyjson_is_real(r.get("reference_rate")));
  EXPECT_TRUE(yyjson_is_true(r.get("cloned")));
  EXPECT_TRUE(qvt::engine().voices().custom_loaded());

  // The custom voice is the speaker encoder's view of the clip at 22050 Hz.
  qv_wav rec{};
  ASSERT_EQ(qv_wav_read(ref.c_str(), &rec, nullptr, 0), 0);
  float *up = nullptr;
  int32_t n = 0;
  // The expected embedding is worked out apart from the library's clone path: resample the clip to
  // 22050 Hz, then run the speaker model. reference_s is that sample count over 22050, so 16000
  // frames at 16 kHz give 22050 samples and 1.0 s.
  ASSERT_EQ(qv_resample(rec.samples, rec.frames, rec.sample_rate, &up, &n, 22050), 0);
  EXPECT_DOUBLE_EQ(r.num("reference_s"), n / 22050.0);
  const std::vector<float> expected = qvt::expected_speaker(up, n);
  // The tolerance grows with the expected value: 1e-4 at 0 and 2e-4 at 1.
  for (int k = 0; k < 256; ++k)
    ASSERT_NEAR(qvt::engine().voices().custom_embedding()[k], expected[k],
                1e-4f * (1 + expected[k]))
        << k;
  std::free(up);
  qv_wav_free(&rec);

  // Conversions to "custom", in any case, now use it.
  const std::string other = qvt::corpus_file("spk2_b.wav");
  // Voice names match without regard to case, so "CUSTOM" and "Custom" both reach the clone.
  EXPECT_EQ(qvt::voice_embedding("CUSTOM"), qvt::engine().voices().custom_embedding());
  ASSERT_EQ(ondrelix_convert_file(other.c_str(), work.file("c.wav").c_str(), "Custom", nullptr), 0);
}

TEST_F(Clone, OnlyTheFirstThirtySecondsCount) {
  const std::string ref = work.file("long.wav");
  // 45 s are written, but 30 s at 22050 Hz is 661500 samples, the head the clone uses. The
  // embedding is checked against the encoder's view of a tone of just that length.
  qvt::write_wav_float(ref, qvt::test_tone(45 * 22050), 22050);
  const char *report = nullptr;
  ASSERT_EQ(ondrelix_load_voice(ref.c_str(), &report), 0) << ondrelix_last_error();
  qvt::json r(report);
  EXPECT_DOUBLE_EQ(r.num("reference_s"), 30.0);
  EXPECT_DOUBLE_EQ(r.num("reference_rate"), 22050.0);
  const std::vector<float> tone = qvt::test_tone(661500);
  const std::vector<float> expected = qvt::expected_speaker(tone.data(), 661500);
  EXPECT_NEAR(qvt::engine().voices().custom_embedding()[10], expected[10],
              1e-3f * (1 + expected[10]));
}

// A reference is read only as far as the samples its clone uses weigh: those samples are the
// whole-file path's, bit for bit, at every rate, whether the file is longer or shorter than the
// head asked for; what the whole-file path refuses, the head refuses with the same message.
TEST_F(Clone, TheReferencesHeadIsTheWholeFilesStart) {
  // The first format wraps read errors. The missing-file check at the end shows its "read: "
  // prefix.
  const model_signal_messages messages{"read: %s", "resample"};
  struct {
    uint32_t rate;
    size_t frames;
    bool pcm16;
    int32_t head;
  } cases[] = {{16000, 40 * 16000, false, 661500}, {44100, 40 * 44100, true, 661500},
               {22050, 40 * 22050, false, 661500}, {16000, 2 * 16000, true, 661500},
               {48000, 3 * 48000, false, 5000},    {8000, 744, false, 1025},
               {16000, 0, true, 661500},           {0, 4000, true, 661500}};
  for (const auto &c : cases) {
    const std::string path = work.file("ref.wav");
    // For the rate-0 case, the tone is made at rate 1, so the header's rate is the only invalid
    // part. The cases cover files longer than the head (40 s), shorter than it (2 s), a small head
    // at 48 kHz, and 744 frames at 8 kHz (2050 samples at 22050) cut to 1025. The last two cases,
    // zero frames and rate 0, must fail the same way on both paths.
    const std::vector<float> x = qvt::test_tone(c.frames, c.rate ? c.rate : 1);
    if (c.pcm16) {
      std::vector<int16_t> pcm(x.size());
      for (size_t i = 0; i < x.size(); ++i) pcm[i] = static_cast<int16_t>(x[i] * 32000);
      qvt::write_wav16(path, pcm, c.rate);
    } else {
      qvt::write_wav_float(path, x, c.rate);
    }
    model_signal whole, head;
    const qv::status a = read_model_signal(path.c_str(), whole, messages);
    const qv::status b = read_model_signal_head(path.c_str(), c.head, head, messages);
    ASSERT_EQ(a.ok(), b.ok()) << c.rate << "/" << c.frames;
    if (!a.ok()) {
      EXPECT_STREQ(a.message(), b.message());
      continue;
    }
    EXPECT_EQ(head.rec.sample_rate, whole.rec.sample_rate);
    // With 2 s at 16 kHz the whole file gives 44100 samples, fewer than 661500, so the head is all
    // of it.
    ASSERT_EQ(head.count, std::min(whole.count, c.head)) << c.rate << "/" << c.frames;
    // The samples are compared bit by bit with memcmp, so a -0.0 against a 0.0 counts as a
    // difference.
    EXPECT_TRUE(std::equal(head.samples, head.samples + head.count, whole.samples,
                           [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }))
        << c.rate << "/" << c.frames;
  }
  model_signal none;
  const qv::status missing =
      read_model_signal_head(work.file("missing.wav").c_str(), 100, none, messages);
  EXPECT_EQ(std::string(missing.message()),
            "read: Failed to open input file: " + work.file("missing.wav"));
}

TEST_F(Clone, ShortestClipAndLengthAfterResampling) {
  struct {
    uint32_t rate;
    size_t n;
    int rc;
    int used;  // samples at 22050 Hz
  } cases[] = {
      {22050, 1023, -1, 0}, {22050, 1024, 0, 1024}, {16000, 743, -1, 0}, {16000, 744, 0, 1025}};
  for (const auto &c : cases) {
    const std::string ref = work.file("ref.wav");
    qvt::write_wav_float(ref, qvt::test_tone(c.n, c.rate), c.rate);
    const char *report = nullptr;
    EXPECT_EQ(ondrelix_load_voice(ref.c_str(), &report), c.rc) << c.rate << "/" << c.n;
    if (c.rc == 0) {
      qvt::json r(report);
      EXPECT_DOUBLE_EQ(r.num("reference_s"), c.used / 22050.0);
    } else {
      EXPECT_STREQ(ondrelix_last_error(),
                   "Reference clip too short for embedding (need at least 47 ms)");
    }
  }
}

// Every failure must leave the earlier clone in place, keep the caller's report pointer unwritten,
// and keep the report buffer's text.
TEST_F(Clone, FailuresKeepTheEarlierVoice) {
  const std::string good = work.file("good.wav");
  qvt::write_wav_float(good, qvt::test_tone(4096), 22050);
  ASSERT_EQ(ondrelix_load_voice(good.c_str(), nullptr), 0);
  const std::vector<float> before(qvt::engine().voices().custom_embedding(),
                                  qvt::engine().voices().custom_embedding() + 256);
  const std::string rate0 = work.file("rate0.wav");
  // A 16-bit file whose header says rate 0. The failure this case expects is the resampling one,
  // not the read.
  qvt::write_wav16(rate0, std::vector<int16_t>(4000, 100), 0);
  struct {
    std::string path;
    const char *variant;
    std::string message;
    bool prefix;
  } cases[] = {
      {"", nullptr, "wav_path is NULL or empty", false},
      {work.file("missing.wav"), nullptr,
       "Failed to read reference clip: Failed to open input file: " + work.file("missing.wav"),
       false},
      {rate0, nullptr, "Failed to resample reference clip to 22050 Hz", false},
      {good, "failing_speaker", "Run SpeakerEncoder (reference clip): ", true},
      {good, "short_speaker", "Speaker encoder output holds 100 values, expected at least 256",
       false},
  };
  for (const auto &c : cases) {
    std::unique_ptr<qvt::models_dir> other;
    // The variant models re-initialise the engine. The earlier embedding is then set again, so
    // that the failing encoder has a clone it must keep.
    if (c.variant) {
      other = std::make_unique<qvt::models_dir>(c.variant);
      ASSERT_EQ(ondrelix_init(other->str().c_str(), nullptr), 0);
      // A clone made before, which the failure must keep.
      qvt::engine().voices().set_custom(before.data());
    }
    // The buffer is preset to "previous" and the out-pointer to a sentinel that is never
    // dereferenced. Any write on failure then shows up in the checks below.
    std::snprintf(report_buffer(), qv::kReportSize, "previous");
    const char *report = reinterpret_cast<const char *>(0x1);
    EXPECT_EQ(ondrelix_load_voice(c.path.c_str(), &report), -1);
    // The encoder failure is matched by prefix only, since the runtime appends its own detail
    // after it.
    qvt::expect_last_error(c.message, c.prefix);
    EXPECT_EQ(report, reinterpret_cast<const char *>(0x1));
    EXPECT_STREQ(report_text(), "previous");
    EXPECT_TRUE(qvt::engine().voices().custom_loaded());
    EXPECT_EQ(0, std::memcmp(before.data(), qvt::engine().voices().custom_embedding(),
                             qv::kEmbeddingSize * sizeof(float)));
  }
  // A null path gets the same message as an empty one.
  EXPECT_EQ(ondrelix_load_voice(nullptr, nullptr), -1);
  EXPECT_STREQ(ondrelix_last_error(), "wav_path is NULL or empty");
}

TEST_F(Clone, NotInitialised) {
  ondrelix_cleanup();
  // After cleanup, loading fails with the not-initialised message, whatever the path.
  EXPECT_EQ(ondrelix_load_voice("/nonexistent.wav", nullptr), -1);
  EXPECT_STREQ(ondrelix_last_error(), "ondrelix is not initialized");
}

TEST_F(Clone, SecondCloneReplacesTheFirst) {
  const std::string a = work.file("a.wav");
  const std::string b = work.file("b.wav");
  qvt::write_wav_float(a, qvt::test_tone(4096), 22050);
  std::vector<float> quiet = qvt::test_tone(4096);
  for (float &v : quiet) v *= 0.1f;
  // The second clip is the same tone at a tenth of the level, so a drop in the embedding's value
  // shows that the second clone took the first one's place.
  qvt::write_wav_float(b, quiet, 22050);
  ASSERT_EQ(ondrelix_load_voice(a.c_str(), nullptr), 0);
  const float first = qvt::engine().voices().custom_embedding()[20];
  ASSERT_EQ(ondrelix_load_voice(b.c_str(), nullptr), 0);
  EXPECT_LT(qvt::engine().voices().custom_embedding()[20], first * 0.5f);
}

}  // namespace
