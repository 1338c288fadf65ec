/*
 * Checks the voice engine's timing helpers and its rendering of prepared samples: fade and chunk
 * lengths, envelope shape, voice bank defaults, stealing into a release bank, hit notices, per-hit
 * texture and fx, role silencing and chunk bounds. The VoiceEngineTest fixture prepares an engine
 * at 48 kHz with 512-sample blocks and two channels and attaches a notice queue. Its start, render
 * and drain helpers let each test start voices, render whole blocks and then read back the buffer,
 * the bank slots or the queued notices. The expected attack and fade gains are computed with
 * smooth, the cubic 3x² − 2x³ curve.
 */
#include "engine/VoiceEngine.h"
#include "library/PreparedSample.h"
#include "support/TestSounds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace veldmoran;
using veldmoran::testing::makeConstantSound;

namespace
{
// Shared engine sample rate; 0.5 ms is 24 samples and 3 ms is 144 samples at this rate, which many
// expectations below rely on.
constexpr double rate = 48000.0;
constexpr int block = 512;

class VoiceEngineTest : public ::testing::Test
{
protected:
    // The queue is attached before any voice starts, so every notice a test triggers lands in
    // queue and can be read back by drain.
    void SetUp() override
    {
        engine.prepare (rate, block, 2);
        engine.setNoticeQueue (&queue);
    }

    // Starts a voice with the defaults most tests need: full velocity, hit id 1, role 0,
    // sequenced, neutral texture and fx. The trailing 3 and true go to startVoice unchanged; the 3
    // comes back as the notice's bar in the notice test.
    void start (const PreparedSample* sound, int offset, float velocity = 1.0f, std::uint64_t hitId = 1,
                std::uint8_t role = 0, bool sequenced = true, const TextureQuad& texture = neutralTextureQuad,
                const FxQuad& fx = neutralFxQuad)
    {
        engine.startVoice (sound, velocity, offset, texture, fx, hitId, role, sequenced, 3, true);
    }

    // Renders in pieces of at most one block into a cleared buffer, so 1100 samples become chunks
    // of 512, 512 and 76 at offsets 0, 512 and 1024.
    juce::AudioBuffer<float> render (int samples = block, int channels = 2, float vozedad = 0.0f)
    {
        juce::AudioBuffer<float> out (channels, samples);
        out.clear();
        for (int at = 0; at < samples; at += block)
            engine.renderChunk (out, vozedad, at, std::min (block, samples - at));
        return out;
    }

    std::vector<HitTriggerNotice> drain()
    {
        // Room for 300 notices, more than the 256 the full-queue test shows the queue can hold;
        // the vector is then shrunk to the count actually read.
        std::vector<HitTriggerNotice> out (300);
        out.resize (static_cast<std::size_t> (queue.read (out.data(), out.size())));
        return out;
    }

    VoiceEngine engine;
    HitTriggerNoticeQueue queue;
};

// Smoothstep curve with smooth(0) = 0, smooth(0.5) = 0.5 and smooth(1) = 1.
float smooth (double x)
{
    return static_cast<float> ((3.0 - 2.0 * x) * x * x);
}
} // namespace

// Fade length is seconds times rate, never below 1: 0.003 × 44100 = 132.3 gives 132, 0.0005 × 1000
// = 0.5 gives 1, and a zero, negative or NaN rate gives 1.
TEST (VoiceTiming, FadeLengthSamples)
{
    struct Case
    {
        double seconds, rate;
        std::uint64_t expected;
    };
    const Case cases[] {
        { 0.003, 48000.0, 144 }, { 0.0005, 48000.0, 24 }, { 0.003, 44100.0, 132 }, { 0.0005, 44100.0, 22 },
        { 0.0005, 1000.0, 1 },   { 0.003, 0.0, 1 },       { 0.003, -1.0, 1 },      { 0.003, std::nan (""), 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (fadeLengthSamples (c.seconds, c.rate), c.expected) << c.seconds << " s @ " << c.rate;
}

// The chunk limit is the length of 32 bars, capped by maxBlock and by 65536 and never below 1. At
// 1000 BPM a quarter is 2880 samples, a 1/64 bar is 180 and 32 bars are 5760; at 100 Hz the same
// bars last 12 samples. Invalid signatures, tempo or rate fall back to maxBlock.
TEST (VoiceTiming, MaxRenderChunkSamples)
{
    struct Case
    {
        double rate, tempo;
        int numerator, denominator, maxBlock, expected;
    };
    const Case cases[] {
        { 48000.0, 120.0, 4, 4, 512, 512 },     // 32 bars last 3,072,000 samples
        { 48000.0, 1000.0, 1, 64, 8192, 5760 }, // 32 bars of 1/64 at 1000 BPM
        { 48000.0, 1000.0, 1, 64, 4096, 4096 },
        { 48000.0, 120.0, 3, 6, 512, 512 },     // not a power of two
        { 48000.0, 120.0, 0, 4, 512, 512 },
        { 48000.0, 120.0, 65, 4, 512, 512 },
        { 48000.0, 0.0, 4, 4, 512, 512 },
        { 48000.0, std::nan (""), 4, 4, 512, 512 },
        { 0.0, 120.0, 4, 4, 512, 512 },
        { 48000.0, 120.0, 4, 4, 0, 1 },
        { 48000.0, 120.0, 4, 4, 100000, 65536 },
        { 100.0, 1000.0, 1, 64, 8192, 12 },
        { 1.0, 1000.0, 1, 64, 8192, 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (maxRenderChunkSamples (c.rate, c.tempo, c.numerator, c.denominator, c.maxBlock), c.expected)
            << c.rate << " Hz, " << c.tempo << " BPM, " << c.numerator << "/" << c.denominator << ", " << c.maxBlock;
}

// Length is frames divided by playback rate (1000 at 0.5 gives 2000). Attack is 0.5 ms and end
// fade 3 ms (22 and 132 at 44.1 kHz), shrunk for short sounds: 100 frames get an end fade of 50.
// Zero frames, a zero or NaN rate, or 1 frame at rate 4 all give a length of 1.
TEST (VoiceTiming, EnvelopeLengths)
{
    struct Case
    {
        int frames;
        double rate, sampleRate;
        std::uint64_t length, attack, endFade;
    };
    const Case cases[] {
        { 3, 1.0, 48000.0, 3, 1, 1 },
        { 1000, 0.5, 44100.0, 2000, 22, 132 },
        { 48000, 1.0, 48000.0, 48000, 24, 144 },
        { 100, 1.0, 48000.0, 100, 24, 50 },
        { 0, 1.0, 48000.0, 1, 1, 1 },
        { 10, std::nan (""), 48000.0, 1, 1, 1 },
        { 10, 0.0, 48000.0, 1, 1, 1 },
        { 1, 4.0, 48000.0, 1, 1, 1 },
    };
    for (const auto& c : cases)
    {
        VoiceEnvelope e;
        // A stale elapsed value shows that prepare restarts the envelope at 0.
        e.elapsed = 9;
        e.prepare (c.frames, c.rate, c.sampleRate);
        EXPECT_EQ (e.elapsed, 0u);
        EXPECT_EQ (e.length, c.length) << c.frames << " frames at rate " << c.rate;
        EXPECT_EQ (e.attack, c.attack) << c.frames;
        EXPECT_EQ (e.endFade, c.endFade) << c.frames;
    }

    // With 3 frames the attack and end fade are 1 sample each, so the plateau is the single middle
    // sample; past the end next keeps returning 0 and elapsed stays at length.
    VoiceEnvelope three;
    three.prepare (3, 1.0, 48000.0);
    EXPECT_EQ (three.next(), 0.0f); // opens from silence
    EXPECT_EQ (three.next(), 1.0f);
    EXPECT_EQ (three.next(), 0.0f); // closes to silence
    EXPECT_EQ (three.next(), 0.0f);
    EXPECT_EQ (three.elapsed, 3u);
}

// The renderer skips the samples the envelope promises a gain of exactly 1: every promised
// sample must have that gain, and the promise must cover the whole plateau.
TEST (VoiceTiming, EnvelopeUnityRunsHoldExactlyOne)
{
    const int frames[] { 3, 100, 1000, 48000 };
    for (const int f : frames)
    {
        VoiceEnvelope e;
        e.prepare (f, 1.0, 48000.0);
        std::vector<float> gains;
        // A copy walks the gains so e stays at elapsed 0 for the position checks below.
        VoiceEnvelope walk = e;
        while (walk.elapsed < walk.length)
            gains.push_back (walk.next());
        // onesFrom[k]: how many gains from sample k on are exactly 1.
        std::vector<std::uint64_t> onesFrom (gains.size() + 1, 0);
        // Built backwards so each entry extends the run after it or resets to 0 on the first gain
        // below 1.
        for (std::size_t k = gains.size(); k-- > 0;)
            onesFrom[k] = gains[k] == 1.0f ? onesFrom[k + 1] + 1 : 0;
        // Checked at every position including length itself, where no sample remains and the run
        // must be 0.
        for (std::uint64_t p = 0; p <= e.length; ++p)
        {
            VoiceEnvelope at = e;
            at.elapsed = p;
            ASSERT_LE (at.unityRun(), onesFrom[p]) << f << " frames at " << p;
        }
        // From the end of the attack the run must cover the whole plateau; for 48000 frames that
        // is 48000 − 144 − 24 = 47832 samples.
        VoiceEnvelope plateau = e;
        plateau.elapsed = e.attack;
        if (e.length > e.attack + e.endFade)
        {
            EXPECT_EQ (plateau.unityRun(), e.length - e.endFade - e.attack) << f << " frames";
        }
        // skip advances elapsed by exactly the count given.
        plateau.skip (3);
        EXPECT_EQ (plateau.elapsed, e.attack + 3);
    }
}

TEST (VoiceTiming, BankDefaults)
{
    // Slot 5 is dirtied first so the checks prove initialiseVoiceBank overwrites every slot rather
    // than only untouched ones.
    std::array<SampleVoice, voiceBankSize> bank;
    bank[5].role = 2;
    bank[5].fading = true;
    initialiseVoiceBank (bank.data());
    for (const auto& v : bank)
    {
        EXPECT_TRUE (v.isFree());
        EXPECT_EQ (v.role, 4);
        EXPECT_EQ (v.fx, neutralFxQuad);
        EXPECT_EQ (v.notice.role, 4);
        EXPECT_FALSE (v.fading || v.sequenced || v.noticePending);
        EXPECT_EQ (v.shaping.amount, 1.0f);
        EXPECT_EQ (v.shaping.noiseState, 0x6d2b79f5u);
        EXPECT_EQ (v.envelope.length, 1u);
        EXPECT_EQ (v.rate, 1.0);
    }
}

// A null pointer, an empty sample, zero frames, a NaN rate and a zero rate are all refused; the
// serial stays at 1, so it only counts voices that actually start.
TEST_F (VoiceEngineTest, UnplayableSoundsGetNoVoice)
{
    auto empty = std::make_shared<PreparedSample>();
    auto noFrames = makeConstantSound (1, 0, rate, 0.5f);
    auto badRate = makeConstantSound (1, 100, std::nan (""), 0.5f);
    auto zeroRate = makeConstantSound (1, 100, 0.0, 0.5f);
    const PreparedSample* unplayable[] { nullptr, empty.get(), noFrames.get(), badRate.get(), zeroRate.get() };
    for (const PreparedSample* s : unplayable)
        start (s, 0);
    EXPECT_EQ (engine.activeVoiceCount(), 0);
    EXPECT_EQ (engine.getVoiceSerial(), 1u);
}

TEST_F (VoiceEngineTest, MonoSoundPlaysOnBothChannelsWithEnvelope)
{
    // Sound gain 0.5 times velocity 0.8 gives a plateau of 0.4; the voice starts at offset 10, so
    // samples 0 to 9 stay silent.
    auto sound = makeConstantSound (1, 1000, rate, 0.5f);
    start (sound.get(), 10, 0.8f);
    const auto out = render (1100);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ (out.getSample (0, i), 0.0f);
    // Attack of 24 samples, then the sound at its gain, then a 144-sample end fade.
    for (int k = 0; k <= 24; ++k)
        EXPECT_FLOAT_EQ (out.getSample (0, 10 + k), 0.4f * smooth (k / 24.0)) << k;
    // The plateau runs from 10 + 24 = 34 up to the start of the end fade at 10 + 1000 − 144 = 866.
    for (int i = 34; i < 10 + 1000 - 144; ++i)
        ASSERT_FLOAT_EQ (out.getSample (0, i), 0.4f) << i;
    EXPECT_FLOAT_EQ (out.getSample (0, 10 + 999), 0.0f);
    // Halfway through the 144-sample end fade the gain is smooth(0.5) = 0.5, so the output is 0.2.
    EXPECT_FLOAT_EQ (out.getSample (0, 10 + 999 - 72), 0.4f * smooth (72.0 / 144.0));
    for (int i = 0; i < 1100; ++i)
        ASSERT_EQ (out.getSample (0, i), out.getSample (1, i)) << i;
    EXPECT_EQ (engine.activeVoiceCount(), 0);
}

TEST_F (VoiceEngineTest, StereoSoundIntoMonoOutputPlaysItsLeftChannel)
{
    // makeConstantSound gives this stereo sound 0.25 on the left and 1.25 on the right.
    auto sound = makeConstantSound (2, 400, rate, 0.25f); // left 0.25, right 1.25
    start (sound.get(), 0);
    // A mono output takes the left channel alone, 0.25, not a mix of both channels.
    const auto mono = render (block, 1);
    EXPECT_FLOAT_EQ (mono.getSample (0, 100), 0.25f);

    start (sound.get(), 0);
    const auto stereo = render (block, 2);
    EXPECT_FLOAT_EQ (stereo.getSample (0, 100), 0.25f);
    EXPECT_FLOAT_EQ (stereo.getSample (1, 100), 1.25f);
}

TEST_F (VoiceEngineTest, ResampledSoundPlaysLongerAndInterpolates)
{
    // Re-preparing at 44.1 kHz makes a 22.05 kHz sound play at rate 0.5, so its 1000 frames last
    // 2000 output samples.
    engine.prepare (44100.0, block, 2);
    auto ramp = makeConstantSound (1, 1000, 22050.0, 0.0f);
    for (int i = 0; i < 1000; ++i)
        ramp->audio.setSample (0, i, static_cast<float> (i) / 1000.0f);
    start (ramp.get(), 0);
    const SampleVoice& v = engine.primaryBank()[0];
    EXPECT_DOUBLE_EQ (v.rate, 0.5);
    EXPECT_EQ (v.envelope.length, 2000u);
    const auto out = render (1999);
    EXPECT_EQ (engine.activeVoiceCount(), 1);
    // Output sample i reads source position i × 0.5 between two ramp values, so linear
    // interpolation gives i × 0.5 / 1000.
    for (int i = 200; i < 1000; ++i)
        ASSERT_NEAR (out.getSample (0, i), (i * 0.5f) / 1000.0f, 1e-6) << i;
    // One more sample reaches length 2000 and the voice frees its slot.
    render (1);
    EXPECT_EQ (engine.activeVoiceCount(), 0);
}

TEST_F (VoiceEngineTest, SixtyFifthHitStealsTheOldestWhichFadesFromTheNewOffset)
{
    auto loud = makeConstantSound (1, 48000, rate, 1.0f);
    auto silent = makeConstantSound (1, 48000, rate, 0.0f);
    // Only the first and oldest voice is loud; the other 63 are silent, so the stolen voice's fade
    // is the only sound in the output.
    start (loud.get(), 0, 1.0f, 100);
    for (std::uint64_t i = 1; i < 64; ++i)
        start (silent.get(), 0, 1.0f, 100 + i);
    render();
    EXPECT_EQ (engine.activeVoiceCount(), 64);

    // The 65th hit finds all 64 primary slots busy: the oldest voice is copied into release slot 0
    // and fades from the new hit's offset of 100 over 144 samples, while the new hit takes primary
    // slot 0 with serial 65.
    start (silent.get(), 100, 1.0f, 999);
    const SampleVoice& copy = engine.releaseBank()[0];
    ASSERT_FALSE (copy.isFree());
    EXPECT_EQ (copy.notice.hitId, 100u);
    EXPECT_TRUE (copy.fading);
    EXPECT_EQ (copy.fadeStart, 100);
    EXPECT_EQ (copy.fadeLength, 144);
    EXPECT_EQ (copy.fadeCount, 0);
    EXPECT_EQ (engine.primaryBank()[0].notice.hitId, 999u);
    EXPECT_EQ (engine.primaryBank()[0].serial, 65u);

    const auto out = render();
    for (int i = 0; i < 100; ++i)
        ASSERT_FLOAT_EQ (out.getSample (0, i), 1.0f) << i;
    // The release copy fades over 144 samples from gain 1 at sample 100 down to 0 at sample 243,
    // evaluated at (143 − k) / 143.
    for (int k = 0; k < 144; ++k)
        ASSERT_FLOAT_EQ (out.getSample (0, 100 + k), smooth ((143 - k) / 143.0)) << k;
    for (int i = 244; i < block; ++i)
        ASSERT_EQ (out.getSample (0, i), 0.0f) << i;
    EXPECT_TRUE (engine.releaseBank()[0].isFree());
    EXPECT_EQ (engine.activeVoiceCount(), 64);
}

// The fade starts at the later of the victim's own start (300) and the new hit's offset (50), so
// it never begins before the victim has sounded.
TEST_F (VoiceEngineTest, StolenVoiceThatStartsLaterFadesFromItsOwnStart)
{
    auto sound = makeConstantSound (1, 48000, rate, 1.0f);
    start (sound.get(), 300, 1.0f, 1);
    for (std::uint64_t i = 1; i < 64; ++i)
        start (sound.get(), 0, 1.0f, 1 + i);
    start (sound.get(), 50, 1.0f, 77);
    EXPECT_EQ (engine.releaseBank()[0].fadeStart, 300);
}

TEST_F (VoiceEngineTest, FadeContinuesAcrossChunksAndAFadingVictimKeepsItsFade)
{
    auto sound = makeConstantSound (1, 48000, rate, 1.0f);
    for (std::uint64_t i = 0; i < 64; ++i)
        start (sound.get(), 0, 1.0f, i + 1);
    render();
    // The fade starts at 500 in a 512-sample block, so 12 samples are done in this chunk and the
    // rest come in the next.
    start (sound.get(), 500, 1.0f, 200); // fade runs from 500 into the next chunk
    auto first = render();
    const SampleVoice& copy = engine.releaseBank()[0];
    ASSERT_FALSE (copy.isFree());
    EXPECT_EQ (copy.fadeCount, 12);
    // After the chunk the fade start is rebased to 0 so the fade resumes at the top of the next
    // chunk.
    EXPECT_EQ (copy.fadeStart, 0);
    render();
    EXPECT_TRUE (engine.releaseBank()[0].isFree());

    // A victim that already fades (silenced role) moves with its own fade.
    engine.killAllVoices();
    for (std::uint64_t i = 0; i < 64; ++i)
        start (sound.get(), 0, 1.0f, i + 1, 1);
    render();
    // The mask has all six bits set except bit 1, so role 1 counts as silenced and slot 0 starts
    // fading on its own.
    fadeVoiceIfSilenced (engine.primaryBank()[0], 0x3f & ~(1u << 1), rate);
    render (40);
    EXPECT_EQ (engine.primaryBank()[0].fadeCount, 40);
    // Stealing an already fading voice keeps its fade count of 40 and start of 0 instead of
    // restarting the fade at offset 200.
    start (sound.get(), 200, 1.0f, 300);
    EXPECT_EQ (engine.releaseBank()[0].fadeCount, 40);
    EXPECT_EQ (engine.releaseBank()[0].fadeStart, 0);
}

TEST_F (VoiceEngineTest, HitBeyondBothFullBanksGetsNoVoice)
{
    auto sound = makeConstantSound (1, 48000, rate, 0.1f);
    // 64 hits fill the primary bank and the next 64 each push a fading copy into the release bank,
    // 128 voices in all.
    for (std::uint64_t i = 1; i <= 128; ++i)
        start (sound.get(), 0, 1.0f, i);
    EXPECT_EQ (engine.activeVoiceCount(), 128);
    for (const auto& v : engine.releaseBank())
        EXPECT_TRUE (v.fading);
    const auto serial = engine.getVoiceSerial();
    // With both banks full the 129th hit is refused: no serial is consumed and no primary slot
    // carries its id.
    start (sound.get(), 0, 1.0f, 129);
    EXPECT_EQ (engine.getVoiceSerial(), serial);
    for (const auto& v : engine.primaryBank())
        EXPECT_NE (v.notice.hitId, 129u);
    // The fading copies end within 3 ms and free their slots.
    render();
    EXPECT_EQ (engine.activeVoiceCount(), 64);
}

TEST_F (VoiceEngineTest, NoticeIsSentOnceWhenTheVoiceFirstSounds)
{
    auto sound = makeConstantSound (1, 48000, rate, 0.5f, "fedcba9876543210extra");
    engine.setBlockStartSeconds (2.0);
    // Offset 700 lies past the first 512-sample chunk, so the voice first sounds in the chunk
    // starting at 512.
    start (sound.get(), 700, 2.0f, 42, 2); // beyond this chunk: sounds in the next one
    juce::AudioBuffer<float> out (2, 1024);
    out.clear();
    engine.renderChunk (out, 0.0f, 0, 512);
    EXPECT_TRUE (drain().empty());
    engine.renderChunk (out, 0.0f, 512, 512);
    auto notices = drain();
    ASSERT_EQ (notices.size(), 1u);
    const auto& n = notices[0];
    EXPECT_EQ (n.hitId, 42u);
    // The 3 passed by the start helper comes back as the bar, and velocity 2.0 is reported as a
    // gain of 1.5.
    EXPECT_EQ (n.bar, 3u);
    EXPECT_EQ (n.hasHit, 1);
    EXPECT_EQ (n.role, 2);
    EXPECT_EQ (n.gain, 1.5f);
    // Only the first 16 characters of the sample id are carried in the notice.
    EXPECT_EQ (n.sampleIdPrefixView(), "fedcba9876543210");
    EXPECT_EQ (n.blockStartSeconds, 2.0);
    // The expected start is the second chunk's own start, 512 samples after the block start, not
    // 700.
    EXPECT_DOUBLE_EQ (n.startSeconds, 2.0 + 512.0 / rate);

    // A voice that has already sent its notice sends no second one.
    render();
    EXPECT_TRUE (drain().empty());

    // Offset within the chunk is exact to the sample.
    engine.killAllVoices();
    start (sound.get(), 37);
    engine.renderChunk (out, 0.0f, 128, 256);
    notices = drain();
    ASSERT_EQ (notices.size(), 1u);
    // The chunk begins at 128 and the voice at offset 37 within it, so the start is 165 samples
    // after the block start.
    EXPECT_DOUBLE_EQ (notices[0].startSeconds, 2.0 + (128.0 + 37.0) / rate);
}

TEST_F (VoiceEngineTest, KilledVoiceSendsNoNoticeAndStolenOneSendsItsOwn)
{
    auto sound = makeConstantSound (1, 48000, rate, 0.5f);
    start (sound.get(), 0, 1.0f, 5);
    // Killing the voice before it renders means its notice is never sent.
    engine.killAllVoices();
    render();
    EXPECT_TRUE (drain().empty());

    // The 65th hit steals hit 1; the release copy still sends hit 1's notice, and the new voice
    // sends its own.
    for (std::uint64_t i = 1; i <= 65; ++i)
        start (sound.get(), 10, 1.0f, i);
    render();
    const auto notices = drain();
    ASSERT_EQ (notices.size(), 65u);
    EXPECT_EQ (notices[0].hitId, 1u); // the release copy renders first
    EXPECT_EQ (notices[1].hitId, 65u);
}

TEST_F (VoiceEngineTest, FullNoticeQueueDropsButVoicesSound)
{
    // 300-frame sounds end within one block, freeing all 64 slots for the next round.
    auto sound = makeConstantSound (1, 300, rate, 0.5f);
    for (int round = 0; round < 5; ++round)
    {
        for (std::uint64_t i = 0; i < 64; ++i)
            start (sound.get(), 0, 1.0f, i + 1);
        const auto out = render();
        // 64 voices at 0.5 each sum to 32 on the plateau.
        EXPECT_FLOAT_EQ (out.getSample (0, 50), 32.0f);
    }
    // Five rounds make 320 notices; the queue holds 256 and counts the other 64 as drops, while
    // the audio is unaffected.
    EXPECT_EQ (queue.numReady(), 256);
    EXPECT_EQ (queue.drops(), 64u);
}

TEST_F (VoiceEngineTest, PerHitTextureAdjustsShaping)
{
    auto sound = veldmoran::testing::makeDrumSound (1, 4800, rate, 180.0f, "aaaa");
    // Base shaping is computed from the sound's features alone, and a neutral texture must
    // reproduce it exactly.
    const auto base = engine.shaper().computeVoiceShaping (sound->features);

    start (sound.get(), 0);
    EXPECT_EQ (static_cast<const VoiceShapingValues&> (engine.primaryBank()[0].shaping), base);

    struct Case
    {
        TextureQuad texture;
        float tilt, transient, decay, saturation, drive;
    };
    // First texture value raises tilt by 6 dB at 1.0 and is limited there for 2.0; the second
    // moves transient by ±0.6; the third scales decay from ×0.5 at 0 to ×2 at 1; the fourth adds
    // up to 0.45 saturation (capped at 0.85) and 4 drive (capped at 10).
    const Case cases[] {
        { { 0.5f, 0.5f, 1.0f, 0.0f }, base.tiltDb, base.transient, base.targetDecaySeconds * 2.0f, base.saturationMix, base.drive },
        { { 0.5f, 0.5f, 0.0f, 0.0f }, base.tiltDb, base.transient, base.targetDecaySeconds * 0.5f, base.saturationMix, base.drive },
        { { 1.0f, 1.0f, 0.5f, 1.0f }, base.tiltDb + 6.0f, base.transient + 0.6f, base.targetDecaySeconds,
          std::min (base.saturationMix + 0.45f, 0.85f), std::min (base.drive + 4.0f, 10.0f) },
        { { 2.0f, -1.0f, 0.5f, 0.0f }, base.tiltDb + 6.0f, base.transient - 0.6f, base.targetDecaySeconds, base.saturationMix, base.drive },
    };
    for (const auto& c : cases)
    {
        engine.killAllVoices();
        start (sound.get(), 0, 1.0f, 1, 0, true, c.texture);
        const auto& s = engine.primaryBank()[0].shaping;
        EXPECT_NEAR (s.tiltDb, std::clamp (c.tilt, -14.0f, 14.0f), 1e-5);
        EXPECT_NEAR (s.transient, std::clamp (c.transient, -1.0f, 1.25f), 1e-5);
        EXPECT_NEAR (s.targetDecaySeconds, c.decay, 1e-6);
        EXPECT_NEAR (s.saturationMix, c.saturation, 1e-6);
        EXPECT_NEAR (s.drive, c.drive, 1e-6);
        EXPECT_FLOAT_EQ (s.smoothedAmount, 0.0f); // voices start from a zero amount
    }
}

TEST_F (VoiceEngineTest, InvalidFxFallsBackToNeutral)
{
    auto sound = makeConstantSound (1, 100, rate, 0.5f);
    const FxQuad good { 0.5f, 0.2f, 0.3f, 0.4f };
    // Each case has one bad value, above 1, below 0 or NaN, and each must reset the whole quad to
    // neutral, not just that value.
    const FxQuad cases[] { { 1.5f, 0.0f, 0.0f, 0.0f }, { 0.5f, -0.1f, 0.0f, 0.0f },
                           { 0.5f, 0.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f } };
    start (sound.get(), 0, 1.0f, 1, 0, true, neutralTextureQuad, good);
    EXPECT_EQ (engine.primaryBank()[0].fx, good);
    for (const auto& fx : cases)
    {
        engine.killAllVoices();
        start (sound.get(), 0, 1.0f, 1, 0, true, neutralTextureQuad, fx);
        EXPECT_EQ (engine.primaryBank()[0].fx, neutralFxQuad);
    }
}

TEST_F (VoiceEngineTest, DelaySendEchoesThroughTheBus)
{
    auto click = makeConstantSound (1, 400, rate, 0.5f);
    // Fx values of 1 and 1 in the first two places send the 400-sample click, starting at offset
    // 37, to the delay.
    start (click.get(), 37, 1.0f, 1, 0, true, neutralTextureQuad, { 1.0f, 1.0f, 0.0f, 0.0f });
    const auto out = render (8976 + 500);
    EXPECT_EQ (out.getSample (0, 36), 0.0f);
    // The dry click at 0.5 still plays in full while it is sent.
    EXPECT_FLOAT_EQ (out.getSample (0, 137), 0.5f);
    EXPECT_EQ (out.getSample (0, 8976 + 36), 0.0f);
    // The echo repeats the click 8976 samples later at 0.45 of its level, with silence in between.
    EXPECT_NEAR (out.getSample (0, 8976 + 137), 0.5f * 0.45f, 1e-6);
    EXPECT_EQ (out.getSample (0, 5000), 0.0f);
}

TEST_F (VoiceEngineTest, SilencedRolesFadeWithTheirSendsCut)
{
    auto sound = makeConstantSound (1, 48000, rate, 1.0f);
    start (sound.get(), 0, 1.0f, 1, 1, true, neutralTextureQuad, { 1.0f, 0.5f, 0.5f, 0.0f });
    // Role 4, unsequenced, is treated as an audition and is never faded by the role mask.
    start (sound.get(), 0, 1.0f, 2, 4, false); // audition
    // Role 7 is outside the six mask bits and fades under any mask.
    start (sound.get(), 0, 1.0f, 3, 7, true);  // not a role: never audible
    start (sound.get(), 0, 1.0f, 4, 0, true);
    render();
    // Silencing role 1 fades its voice over 144 samples and zeroes its second and third fx values,
    // the sends, so nothing keeps feeding the buses.
    engine.fadeSilencedVoices (0x3f & ~(1u << 1));
    const auto& bank = engine.primaryBank();
    EXPECT_TRUE (bank[0].fading);
    EXPECT_EQ (bank[0].fadeLength, 144);
    EXPECT_EQ (bank[0].fx[1], 0.0f);
    EXPECT_EQ (bank[0].fx[2], 0.0f);
    EXPECT_FALSE (bank[1].fading);
    EXPECT_TRUE (bank[2].fading);
    EXPECT_FALSE (bank[3].fading);

    engine.fadeSilencedVoices (0); // an audition is never silenced
    EXPECT_FALSE (bank[1].fading);
    // The faded voices finish within this block and free their slots; the audition keeps playing.
    render();
    EXPECT_TRUE (bank[0].isFree());
    EXPECT_FALSE (bank[1].isFree());
    EXPECT_TRUE (bank[2].isFree());
}

TEST_F (VoiceEngineTest, ChunkBoundsAndBusSkip)
{
    auto sound = makeConstantSound (1, 48000, rate, 0.5f);
    start (sound.get(), 0);
    juce::AudioBuffer<float> out (2, 300);
    out.clear();
    // A chunk starting past the buffer end, a negative start and a zero length are all ignored,
    // which the unchanged elapsed count shows.
    engine.renderChunk (out, 0.0f, 400, 100); // beyond the buffer: nothing
    engine.renderChunk (out, 0.0f, -1, 100);
    engine.renderChunk (out, 0.0f, 0, 0);
    EXPECT_EQ (engine.primaryBank()[0].envelope.elapsed, 0u);
    // Only 100 samples remain after offset 200, so the envelope advances by 100, not 512.
    engine.renderChunk (out, 0.0f, 200, 512); // clipped to the 100 samples left
    EXPECT_EQ (engine.primaryBank()[0].envelope.elapsed, 100u);
    EXPECT_EQ (out.getSample (0, 199), 0.0f);
    // Sample 299 is past the 24-sample attack, so it carries the full 0.5.
    EXPECT_FLOAT_EQ (out.getSample (0, 299), 0.5f);

    // The mix stage is bypassed (its ring does not move) while the skip lasts.
    engine.shaper().resetBusState (engine.busState());
    // Of the first 100 samples all are skipped, leaving 44; the next 100 use those 44 and write
    // the remaining 56 into the ring.
    engine.setBusSkipSamples (144);
    render (100);
    EXPECT_EQ (engine.getBusSkipSamples(), 44u);
    EXPECT_EQ (engine.busState().ringWrite, 0u);
    render (100);
    EXPECT_EQ (engine.getBusSkipSamples(), 0u);
    EXPECT_EQ (engine.busState().ringWrite, 56u);
}

TEST_F (VoiceEngineTest, PrepareFreesVoicesAndKeepsTheSerial)
{
    auto sound = makeConstantSound (1, 48000, rate, 0.5f);
    start (sound.get(), 0);
    start (sound.get(), 0);
    // prepare frees all voices but keeps the serial, which two starts from 1 have taken to 3.
    engine.prepare (44100.0, 256, 1);
    EXPECT_EQ (engine.activeVoiceCount(), 0);
    EXPECT_EQ (engine.getVoiceSerial(), 3u);
    EXPECT_EQ (engine.getMaxBlockSize(), 256);
    EXPECT_EQ (engine.shaper().getChannels(), 1u);
    EXPECT_EQ (engine.busState().ringDelay, 498u);
}

TEST (VoiceEngineChannels, MonoSoundMatchesAStereoSoundWithEqualChannels)
{
    auto mono = veldmoran::testing::makeDrumSound (1, 9000, 44100.0, 150.0f, "mono");
    // The stereo sound copies the mono one into both channels by reading the nearest mono frame
    // for time t.
    auto stereo = veldmoran::testing::makeSound (2, 9000, 44100.0, "stereo", [&] (int, double t) {
        return mono->audio.getSample (0, static_cast<int> (std::lround (t * 44100.0)));
    });
    // Copying the features gives both sounds identical shaping, so only the channel count differs.
    stereo->features = mono->features;

    juce::AudioBuffer<float> outputs[2];
    for (int k = 0; k < 2; ++k)
    {
        VoiceEngine engine;
        engine.prepare (rate, block, 2);
        engine.startVoice (k == 0 ? mono.get() : stereo.get(), 0.9f, 33, { 0.7f, 0.3f, 0.8f, 0.1f },
                           { 0.6f, 0.5f, 0.5f, 0.7f }, 1, 0, true, 0, true);
        outputs[k].setSize (2, 12 * block);
        outputs[k].clear();
        for (int b = 0; b < 12; ++b)
            engine.renderChunk (outputs[k], 0.8f, b * block, block);
    }
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 12 * block; ++i)
            ASSERT_EQ (outputs[0].getSample (c, i), outputs[1].getSample (c, i)) << "channel " << c << " sample " << i;
    // A non-zero level shows the two outputs are equal because both sound, not because both are
    // silent.
    EXPECT_GT (outputs[0].getMagnitude (0, 12 * block), 0.01f);
}
