/*
 * Tests FxBus, the shared effects stage. Each voice runs in place through a low-pass and a
 * tremolo, and sends into a delay line and four comb filters per channel. Their returns are added
 * into the output. Every chunk is opened by beginBlock, filled by processVoice or processVoices
 * calls, then closed by renderReturns. Calls out of that order, or past the chunk's length, are
 * refused. An FxQuad reads as cutoff, delay send, reverb send and tremolo depth. The later tests
 * hold the bus bit for bit to a plain sample-by-sample model, PlainReturns, and to voices run one
 * at a time.
 */
#include "engine/FxBus.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using namespace veldmoran;

namespace
{
// Rate most tests prepare with; the expected line lengths below are worked out from it.
constexpr double rate = 48000.0;

// Builds a view over one or two caller-owned vectors. A mono view leaves the second pointer null.
// The sample count comes from the left vector, so any right vector must be at least as long.
SignalView viewOf (std::vector<float>& left, std::vector<float>* right = nullptr)
{
    SignalView v;
    v.channels[0] = left.data();
    v.channels[1] = right != nullptr ? right->data() : nullptr;
    v.channelCount = right != nullptr ? 2 : 1;
    v.sampleCount = left.size();
    return v;
}

// Renders `total` samples of effect returns after a single impulse of height 1 sent by one voice.
std::vector<std::vector<float>> impulseResponse (const FxQuad& fx, std::size_t total, std::size_t block = 512)
{
    FxBus bus;
    bus.prepare (rate, block);
    std::vector<std::vector<float>> out (2, std::vector<float> (total, 0.0f));
    // Only the first chunk carries the impulse; later chunks render returns alone, so everything
    // after sample 0 is tail. Each chunk writes into its own slice of out, which starts at zero
    // because renderReturns adds into what the output already holds.
    for (std::size_t at = 0; at < total; at += block)
    {
        const std::size_t n = std::min (block, total - at);
        EXPECT_TRUE (bus.beginBlock (n));
        if (at == 0)
        {
            std::vector<float> voice (n, 0.0f);
            voice[0] = 1.0f;
            VoiceFxState state;
            // Start offset 0 puts the impulse at sample 0, so a line of length L returns it at
            // index L.
            EXPECT_TRUE (bus.processVoice (viewOf (voice), state, fx, 0));
        }
        SignalView o;
        o.channels[0] = out[0].data() + at;
        o.channels[1] = out[1].data() + at;
        o.channelCount = 2;
        o.sampleCount = n;
        EXPECT_TRUE (bus.renderReturns (o));
    }
    return out;
}
} // namespace

TEST (FxBus, LineLengthsFollowTheSampleRate)
{
    FxBus bus;
    bus.prepare (rate, 512);
    // 0.187 s at 48000 Hz is exactly 8976 samples on both channels.
    EXPECT_EQ (bus.delayLineLength (0), 8976u);
    EXPECT_EQ (bus.delayLineLength (1), 8976u);
    // Left combs are 29.7, 37.1, 41.1 and 43.7 ms rounded up, e.g. 0.0297 × 48000 = 1425.6 → 1426.
    // Right combs are 1.3 ms longer, e.g. 0.031 × 48000 = 1488, as PlainReturns builds them.
    const std::size_t left[4] { 1426, 1781, 1973, 2098 };
    const std::size_t right[4] { 1488, 1844, 2036, 2161 };
    for (std::size_t k = 0; k < 4; ++k)
    {
        EXPECT_EQ (bus.combLength (0, k), left[k]) << "comb " << k;
        EXPECT_EQ (bus.combLength (1, k), right[k]) << "comb " << k;
    }
}

TEST (FxBus, PrepareRepairsRateAndBlockAndKeepsLinesAtLeastTwo)
{
    struct Case
    {
        double rate;
        std::uint64_t block;
        double expectedRate;
        std::uint64_t expectedBlock;
    };
    // NaN, negative and zero rates fall back to 48000 and a zero block becomes 1. Valid values
    // pass through unchanged.
    const Case cases[] {
        { std::numeric_limits<double>::quiet_NaN(), 0, 48000.0, 1 },
        { -44100.0, 64, 48000.0, 64 },
        { 0.0, 1, 48000.0, 1 },
        { 44100.0, 4096, 44100.0, 4096 },
    };
    for (const auto& c : cases)
    {
        FxBus bus;
        bus.prepare (c.rate, c.block);
        EXPECT_TRUE (bus.isPrepared());
        EXPECT_EQ (bus.getSampleRate(), c.expectedRate);
        EXPECT_EQ (bus.getMaxBlock(), c.expectedBlock);
    }

    // At 1 Hz, 0.187 s rounds up to a single sample, yet the delay and comb lines are kept at two
    // samples.
    FxBus tiny;
    tiny.prepare (1.0, 8);
    EXPECT_EQ (tiny.delayLineLength (0), 2u);
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_EQ (tiny.combLength (1, k), 2u);
}

TEST (FxBus, RefusesCallsOutsideAnOpenChunk)
{
    FxBus bus;
    std::vector<float> a (16, 0.5f), b (16, 0.5f);
    VoiceFxState state;
    const FxQuad send { 1.0f, 1.0f, 0.0f, 0.0f };

    EXPECT_FALSE (bus.beginBlock (16)); // unprepared
    bus.prepare (rate, 16);
    EXPECT_FALSE (bus.processVoice (viewOf (a), state, send, 0)); // no chunk
    EXPECT_FALSE (bus.renderReturns (viewOf (a, &b)));
    EXPECT_FALSE (bus.beginBlock (17)); // longer than the maximum block

    ASSERT_TRUE (bus.beginBlock (8));
    EXPECT_FALSE (bus.processVoice (viewOf (a), state, send, 0)); // 16 samples into an 8-sample chunk
    std::vector<float> four (4, 0.5f);
    // Start 5 plus 4 samples would end at 9, past the 8-sample chunk. Starting at 4 ends exactly
    // at 8 and is accepted.
    EXPECT_FALSE (bus.processVoice (viewOf (four), state, send, 5));
    EXPECT_TRUE (bus.processVoice (viewOf (four), state, send, 4));

    // More than two channels is refused, and so is a stereo count whose second channel pointer is
    // null.
    SignalView three = viewOf (four);
    three.channelCount = 3;
    EXPECT_FALSE (bus.processVoice (three, state, send, 0));
    SignalView nullChannel = viewOf (four);
    nullChannel.channelCount = 2;
    EXPECT_FALSE (bus.processVoice (nullChannel, state, send, 0));

    EXPECT_FALSE (bus.renderReturns (viewOf (a, &b))); // 16 samples for an 8-sample chunk
    std::vector<float> c (8, 0.0f), d (8, 0.0f);
    EXPECT_TRUE (bus.renderReturns (viewOf (c, &d)));
    // A successful renderReturns closes the chunk, so a second render before the next beginBlock
    // is refused.
    EXPECT_FALSE (bus.isChunkOpen());
    EXPECT_FALSE (bus.renderReturns (viewOf (c, &d)));
}

TEST (FxBus, NeutralVoiceIsUntouchedAndSendsNothing)
{
    FxBus bus;
    bus.prepare (rate, 64);
    ASSERT_TRUE (bus.beginBlock (64));
    std::vector<float> l (64), r (64);
    for (std::size_t i = 0; i < 64; ++i)
    {
        l[i] = std::sin (0.1f * static_cast<float> (i));
        r[i] = std::cos (0.1f * static_cast<float> (i));
    }
    const auto l0 = l, r0 = r;
    VoiceFxState state;
    // neutralFxQuad must leave the voice bit-identical, send nothing and not even prime the
    // low-pass.
    EXPECT_TRUE (bus.processVoice (viewOf (l, &r), state, neutralFxQuad, 0));
    EXPECT_EQ (l, l0);
    EXPECT_EQ (r, r0);
    EXPECT_FALSE (bus.areSendsActive());
    EXPECT_FALSE (state.primed[0]);

    // Before any send was active, the returns leave the output untouched.
    std::vector<float> ol (64, 0.25f), orr (64, -0.25f);
    EXPECT_TRUE (bus.renderReturns (viewOf (ol, &orr)));
    EXPECT_EQ (ol, std::vector<float> (64, 0.25f));
    EXPECT_EQ (orr, std::vector<float> (64, -0.25f));
}

TEST (FxBus, LowPassCornerFollowsCutoff)
{
    struct Case
    {
        float cutoff;
        double cornerHz;
    };
    // The corner runs exponentially from 60 Hz at cutoff 0 to 18000 Hz at cutoff 1, i.e. 60 ×
    // 300^cutoff. Cutoff 0.5 gives about 1039 Hz.
    const Case cases[] { { 0.0f, 60.0 }, { 0.5f, 60.0 * std::sqrt (18000.0 / 60.0) }, { 0.9f, 60.0 * std::pow (300.0, 0.9) } };
    for (const auto& c : cases)
    {
        FxBus bus;
        bus.prepare (rate, 8);
        ASSERT_TRUE (bus.beginBlock (3));
        // The first sample primes the state; a unit step then rises by k per sample.
        std::vector<float> x { 0.0f, 1.0f, 1.0f };
        VoiceFxState state;
        ASSERT_TRUE (bus.processVoice (viewOf (x), state, { c.cutoff, 0.0f, 0.0f, 0.0f }, 0));
        // One-pole step response: each sample moves k of the way towards the input. After the
        // primed 0 the outputs are k, then k + (1 - k) k. At 60 Hz, k = 1 - exp(-2π·60/48000) ≈
        // 0.0078.
        const double k = 1.0 - std::exp (-twoPi * c.cornerHz / rate);
        EXPECT_EQ (x[0], 0.0f);
        EXPECT_NEAR (x[1], k, 1e-6) << "cutoff " << c.cutoff;
        EXPECT_NEAR (x[2], k + (1.0 - k) * k, 1e-6);
        EXPECT_TRUE (state.primed[0]);
        // Both sends are zero here, so the filter alone never makes the bus active.
        EXPECT_FALSE (bus.areSendsActive());
    }
}

TEST (FxBus, TremoloSwingsFifteenPercentAtSlowRate)
{
    FxBus bus;
    const std::size_t block = 4096;
    bus.prepare (rate, block);
    VoiceFxState state;
    // One tremolo cycle at 0.65 Hz, 48000 / 0.65 ≈ 73846 samples, run in 4096-sample chunks with a
    // shorter last one.
    const std::size_t period = static_cast<std::size_t> (rate / 0.65);
    float lo = 10.0f, hi = -10.0f, first = 0.0f;
    std::size_t maxAt = 0;
    for (std::size_t at = 0; at < period; at += block)
    {
        const std::size_t n = std::min (block, period - at);
        ASSERT_TRUE (bus.beginBlock (n));
        std::vector<float> x (n, 1.0f);
        // A constant 1 input with cutoff 1, no sends and full depth, so x traces the tremolo gain
        // itself.
        ASSERT_TRUE (bus.processVoice (viewOf (x), state, { 1.0f, 0.0f, 0.0f, 1.0f }, 0));
        if (at == 0)
            first = x[0];
        for (std::size_t i = 0; i < n; ++i)
        {
            lo = std::min (lo, x[i]);
            if (x[i] > hi)
            {
                hi = x[i];
                maxAt = at + i;
            }
        }
        std::vector<float> o (n, 0.0f);
        ASSERT_TRUE (bus.renderReturns (viewOf (o)));
    }
    // Full depth swings the gain 15% each way around 1. It starts at 1 and peaks a quarter cycle
    // in, near sample 18461.
    EXPECT_FLOAT_EQ (first, 1.0f);
    EXPECT_NEAR (lo, 0.85f, 1e-4);
    EXPECT_NEAR (hi, 1.15f, 1e-4);
    EXPECT_NEAR (static_cast<double> (maxAt), period / 4.0, 40.0); // peak a quarter cycle in (flat top)
}

TEST (FxBus, DelayEchoesEvery187msDecayingBy036)
{
    // Delay send 1, no reverb send. Echo n arrives n × 8976 samples after the impulse at 0.45 ×
    // 0.36^(n-1): 0.45, 0.162, 0.0583, 0.0210.
    const std::size_t line = 8976;
    const auto out = impulseResponse ({ 1.0f, 1.0f, 0.0f, 0.0f }, line * 4 + 10);
    for (int ch = 0; ch < 2; ++ch)
    {
        double expected = 0.45;
        for (std::size_t echo = 1; echo <= 4; ++echo)
        {
            EXPECT_NEAR (out[ch][echo * line], expected, 1e-6) << "echo " << echo;
            expected *= 0.36;
        }
        std::size_t nonZero = 0;
        for (float v : out[ch])
            nonZero += v != 0.0f ? 1 : 0;
        // Within the 35914 rendered samples, the four echoes are the only non-zero samples on each
        // channel.
        EXPECT_EQ (nonZero, 4u) << "only the echoes sound";
    }
}

TEST (FxBus, ReverbCombsReturnAtTheirLengthsPerChannel)
{
    // Only 2200 samples are rendered, so each comb returns the impulse once, at 0.12. The longest,
    // right 2161, arrives in time, and the shortest second return, 2852, comes after the end.
    const auto out = impulseResponse ({ 1.0f, 0.0f, 1.0f, 0.0f }, 2200);
    const std::size_t left[4] { 1426, 1781, 1973, 2098 };
    const std::size_t right[4] { 1488, 1844, 2036, 2161 };
    for (std::size_t k = 0; k < 4; ++k)
    {
        EXPECT_NEAR (out[0][left[k]], 0.12, 1e-6);
        EXPECT_NEAR (out[1][right[k]], 0.12, 1e-6);
    }
    // Nothing comes one sample before the shortest left comb, or at the left length on the right
    // channel. The dry impulse never appears in the returns.
    EXPECT_EQ (out[0][1425], 0.0f);
    EXPECT_EQ (out[1][1426], 0.0f);
    EXPECT_EQ (out[0][0], 0.0f);
}

TEST (FxBus, MonoOutputTakesChannelZeroOfTheStereoReturns)
{
    // Two buses fed identical voices; the mono one renders into a single channel.
    FxBus stereo, mono;
    stereo.prepare (rate, 256);
    mono.prepare (rate, 256);
    const FxQuad fx { 0.7f, 0.5f, 0.5f, 0.3f };
    VoiceFxState s1, s2;
    bool channelsDiffer = false;
    for (int block = 0; block < 20; ++block)
    {
        std::vector<float> v1l (256), v1r (256);
        for (std::size_t i = 0; i < 256; ++i)
        {
            v1l[i] = std::sin (0.05f * static_cast<float> (i + block * 256));
            v1r[i] = 0.5f * v1l[i];
        }
        auto v2l = v1l, v2r = v1r;
        ASSERT_TRUE (stereo.beginBlock (256));
        ASSERT_TRUE (mono.beginBlock (256));
        ASSERT_TRUE (stereo.processVoice (viewOf (v1l, &v1r), s1, fx, 0));
        ASSERT_TRUE (mono.processVoice (viewOf (v2l, &v2r), s2, fx, 0));
        std::vector<float> ol (256, 0.0f), orr (256, 0.0f), om (256, 0.0f);
        ASSERT_TRUE (stereo.renderReturns (viewOf (ol, &orr)));
        ASSERT_TRUE (mono.renderReturns (viewOf (om)));
        // The mono output must equal the stereo left channel exactly. The stereo channels must
        // differ at least once in 20 blocks, so the mono output is not trivially equal to both.
        ASSERT_EQ (ol, om);
        channelsDiffer = channelsDiffer || ol != orr;
    }
    EXPECT_TRUE (channelsDiffer);
}

TEST (FxBus, NonFiniteInputNeverEntersTheLines)
{
    FxBus bus;
    bus.prepare (rate, 64);
    VoiceFxState state;
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> l (64, 0.5f), r (64, 0.5f);
    // A NaN on the left and an infinity on the right enter a voice with every effect on; the
    // processed voice must come out finite.
    l[3] = std::numeric_limits<float>::quiet_NaN();
    r[4] = inf;
    ASSERT_TRUE (bus.beginBlock (64));
    ASSERT_TRUE (bus.processVoice (viewOf (l, &r), state, { 0.3f, 1.0f, 1.0f, 0.5f }, 0));
    for (std::size_t i = 0; i < 64; ++i)
    {
        EXPECT_TRUE (std::isfinite (l[i]));
        EXPECT_TRUE (std::isfinite (r[i]));
    }
    std::vector<float> ol (64, 0.0f), orr (64, 0.0f);
    ASSERT_TRUE (bus.renderReturns (viewOf (ol, &orr)));

    // Sends only: a non-finite voice sample is sent as 0 and the voice is left alone.
    std::vector<float> v (64, inf);
    ASSERT_TRUE (bus.beginBlock (64));
    VoiceFxState other;
    ASSERT_TRUE (bus.processVoice (viewOf (v), other, { 1.0f, 1.0f, 1.0f, 0.0f }, 0));
    EXPECT_TRUE (std::isinf (v[0]));
    ASSERT_TRUE (bus.renderReturns (viewOf (ol, &orr)));

    // 400 chunks of 64 samples are 25600 samples, nearly three trips round the 8976-sample delay
    // line, so a non-finite value stored in any line would have come back out.
    for (int block = 0; block < 400; ++block)
    {
        ASSERT_TRUE (bus.beginBlock (64));
        std::fill (ol.begin(), ol.end(), 0.0f);
        std::fill (orr.begin(), orr.end(), 0.0f);
        ASSERT_TRUE (bus.renderReturns (viewOf (ol, &orr)));
        for (std::size_t i = 0; i < 64; ++i)
            ASSERT_TRUE (std::isfinite (ol[i]) && std::isfinite (orr[i]));
    }
}

TEST (FxBus, TailsDecayToExactZeroAndResetSilencesThem)
{
    FxBus bus;
    bus.prepare (rate, 512);
    VoiceFxState state;
    std::vector<float> l (512, 0.0f), r (512, 0.0f);
    l[0] = r[0] = 1.0f;
    ASSERT_TRUE (bus.beginBlock (512));
    ASSERT_TRUE (bus.processVoice (viewOf (l, &r), state, { 1.0f, 1.0f, 1.0f, 0.0f }, 0));
    std::vector<float> ol (512, 0.0f), orr (512, 0.0f);
    ASSERT_TRUE (bus.renderReturns (viewOf (ol, &orr)));

    // After a few tail blocks the returns are audible...
    bool heard = false;
    // 40 chunks of 512 are 20480 samples, past the first delay echo at 8976, so some return must
    // be heard.
    for (int b = 0; b < 40; ++b)
    {
        std::fill (ol.begin(), ol.end(), 0.0f);
        ASSERT_TRUE (bus.beginBlock (512));
        ASSERT_TRUE (bus.renderReturns (viewOf (ol, &orr)));
        for (float v : ol)
            heard = heard || v != 0.0f;
    }
    EXPECT_TRUE (heard);

    // ...and reset silences them at once.
    bus.reset();
    EXPECT_FALSE (bus.areSendsActive());
    ASSERT_TRUE (bus.beginBlock (512));
    std::fill (ol.begin(), ol.end(), 0.0f);
    ASSERT_TRUE (bus.renderReturns (viewOf (ol, &orr)));
    EXPECT_EQ (ol, std::vector<float> (512, 0.0f));

    // Without a reset the tails end in exact zeros, never denormals.
    FxBus decaying;
    decaying.prepare (rate, 512);
    std::fill (l.begin(), l.end(), 0.0f);
    l[0] = 1.0f;
    VoiceFxState s2;
    ASSERT_TRUE (decaying.beginBlock (512));
    ASSERT_TRUE (decaying.processVoice (viewOf (l), s2, { 1.0f, 1.0f, 1.0f, 0.0f }, 0));
    ASSERT_TRUE (decaying.renderReturns (viewOf (ol, &orr)));
    bool allZero = false;
    // Up to 20000 chunks, about 213 s of tail at 48 kHz. The loop stops at the first chunk silent
    // on both channels, and every left sample on the way must be zero or normal, never subnormal.
    for (int b = 0; b < 20000 && ! allZero; ++b)
    {
        std::fill (ol.begin(), ol.end(), 0.0f);
        std::fill (orr.begin(), orr.end(), 0.0f);
        ASSERT_TRUE (decaying.beginBlock (512));
        ASSERT_TRUE (decaying.renderReturns (viewOf (ol, &orr)));
        allZero = true;
        for (std::size_t i = 0; i < 512; ++i)
        {
            ASSERT_FALSE (std::fpclassify (ol[i]) == FP_SUBNORMAL);
            allZero = allZero && ol[i] == 0.0f && orr[i] == 0.0f;
        }
    }
    EXPECT_TRUE (allZero);
}

namespace
{
// Compares floats by their bits, so -0 is told from 0 and NaNs can match, which == would not do.
std::uint32_t bitsOf (float x)
{
    return std::bit_cast<std::uint32_t> (x);
}

// The return lines written out plainly, sample by sample, every sample of every chunk: the
// behaviour the bus must keep however it walks or skips the lines.
struct PlainReturns
{
    // One circular buffer and write index per channel, for the delay and for each of the four
    // combs.
    std::vector<float> delay[2];
    std::vector<float> comb[2][4];
    std::size_t delayAt[2] {};
    std::size_t combAt[2][4] {};

    // Line lengths are seconds times rate rounded up, the right combs 1.3 ms longer than the left.
    explicit PlainReturns (double sampleRate)
    {
        const double combSeconds[4] { 0.0297, 0.0371, 0.0411, 0.0437 };
        for (int ch = 0; ch < 2; ++ch)
        {
            delay[ch].assign (static_cast<std::size_t> (std::ceil (0.187 * sampleRate)), 0.0f);
            for (int k = 0; k < 4; ++k)
                comb[ch][k].assign (static_cast<std::size_t> (std::ceil ((combSeconds[k] + (ch == 0 ? 0.0 : 0.0013)) * sampleRate)),
                                    0.0f);
        }
    }

    // A non-finite stored value is read as 0, so a line never feeds NaN or infinity back.
    static float finite (float x) { return std::isfinite (x) ? x : 0.0f; }

    // What the voices sent to the delay (d) and reverb (r) buses, per channel and sample.
    void run (const std::vector<float> (&d)[2], const std::vector<float> (&r)[2], std::vector<float> (&out)[2])
    {
        // Per-comb feedback. Each sample reads the oldest value, writes back the new send plus the
        // fed-back value, then advances the index, so a value written now returns after exactly
        // one line length.
        const float feedback[4] { 0.71f, 0.73f, 0.69f, 0.72f };
        for (int ch = 0; ch < 2; ++ch)
            for (std::size_t i = 0; i < out[ch].size(); ++i)
            {
                const float echo = finite (delay[ch][delayAt[ch]]);
                delay[ch][delayAt[ch]] = flushState (addFinite (d[ch][i], echo * 0.36f));
                delayAt[ch] = (delayAt[ch] + 1) % delay[ch].size();
                float sum = 0.0f;
                for (int k = 0; k < 4; ++k)
                {
                    auto& line = comb[ch][k];
                    const float y = finite (line[combAt[ch][k]]);
                    line[combAt[ch][k]] = flushState (addFinite (r[ch][i], y * feedback[k]));
                    combAt[ch][k] = (combAt[ch][k] + 1) % line.size();
                    sum = addFinite (sum, y);
                }
                // Added to what the output already holds: the echo times 0.45 plus the four combs'
                // sum times 0.12.
                out[ch][i] = addFinite (out[ch][i], addFinite (echo * 0.45f, sum * 0.12f));
            }
    }
};
} // namespace

// Once nothing is sent and the lines have decayed, the bus stops running them; the output must
// stay the same bits as running them for ever, through the silence and after the next send.
TEST (FxBus, SilentReturnsStopWithoutChangingABit)
{
    // Delay and reverb sends, then each alone: whichever lines decay last decide.
    const float sendPairs[][2] { { 0.6f, 0.4f }, { 0.0f, 0.7f }, { 0.5f, 0.0f } };
    for (const auto& sends : sendPairs)
    {
        SCOPED_TRACE (testing::Message() << "sends " << sends[0] << ", " << sends[1]);
        constexpr std::size_t block = 256;
        FxBus bus;
        bus.prepare (rate, block);
        PlainReturns plain (rate);
        const float inf = std::numeric_limits<float>::infinity();
        // Values pre-filled in the output. The bus must add its returns to -0, NaN, infinity, huge
        // and tiny values with exactly the model's bits.
        const float awkward[] { 0.25f, -0.0f, std::numeric_limits<float>::quiet_NaN(), inf, -3.0e38f, 1e-30f };

        bool stopped = false, restarted = false;
        std::size_t silentBlocks = 0;
        for (int b = 0; b < 4000 && ! restarted; ++b)
        {
            // Sends in the first blocks, then silence until the returns stop, then one more send.
            const bool sending = b < 3 || (stopped && silentBlocks == 40);
            // The model's sends stay zero except in sending blocks.
            std::vector<float> d[2] { std::vector<float> (block, 0.0f), std::vector<float> (block, 0.0f) };
            std::vector<float> r[2] { d[0], d[0] };
            ASSERT_TRUE (bus.beginBlock (block));
            if (sending)
            {
                std::vector<float> left (block), right (block);
                for (std::size_t i = 0; i < block; ++i)
                {
                    left[i] = std::sin (0.031f * static_cast<float> (i + block * static_cast<std::size_t> (b)));
                    right[i] = 0.5f * std::cos (0.017f * static_cast<float> (i));
                }
                VoiceFxState state;
                ASSERT_TRUE (bus.processVoice (viewOf (left, &right), state, { 1.0f, sends[0], sends[1], 0.0f }, 0));
                // The model's sends are the voice samples as processVoice left them, scaled by
                // each send level.
                for (std::size_t i = 0; i < block; ++i)
                {
                    d[0][i] = addFinite (0.0, left[i] * sends[0]);
                    d[1][i] = addFinite (0.0, right[i] * sends[0]);
                    r[0][i] = addFinite (0.0, left[i] * sends[1]);
                    r[1][i] = addFinite (0.0, right[i] * sends[1]);
                }
            }
            std::vector<float> mine[2] { std::vector<float> (block), std::vector<float> (block) };
            for (std::size_t i = 0; i < block; ++i)
            {
                // The awkward values rotate differently per channel and block, so each meets the
                // returns at many positions.
                mine[0][i] = awkward[(i + static_cast<std::size_t> (b)) % 6];
                mine[1][i] = awkward[(i * 5) % 6] * 0.5f;
            }
            std::vector<float> expected[2] { mine[0], mine[1] };
            ASSERT_TRUE (bus.renderReturns (viewOf (mine[0], &mine[1])));
            // The model runs every sample of every block on copies of the pre-filled output,
            // whether or not the bus skipped its lines.
            plain.run (d, r, expected);
            for (int ch = 0; ch < 2; ++ch)
                for (std::size_t i = 0; i < block; ++i)
                    ASSERT_EQ (bitsOf (mine[ch][i]), bitsOf (expected[ch][i]))
                        << "block " << b << " channel " << ch << " sample " << i;

            // Once the bus reports no active sends, silent blocks are counted. The 40th brings one
            // more send, and the loop ends once that send has gone through; 4000 blocks bound the
            // wait.
            if (! bus.areSendsActive())
            {
                stopped = true;
                ++silentBlocks;
            }
            restarted = stopped && sending;
        }
        EXPECT_TRUE (stopped) << "the returns never stopped";
        EXPECT_TRUE (restarted);
        EXPECT_TRUE (bus.areSendsActive());
    }
}

// Running the effects of several voices together must match running them one by one: every
// voice's samples and state, and the returns their sends produce.
TEST (FxBus, VoicesRunTogetherMatchVoicesRunAlone)
{
    struct Case
    {
        FxQuad fx;
        bool stereo;
        std::size_t start, samples;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] {
        { { 0.5f, 0.6f, 0.6f, 0.7f }, true, 0, 256 },  { { 0.2f, 0.0f, 0.0f, 0.0f }, false, 0, 256 },
        { { 1.0f, 0.0f, 0.0f, 0.9f }, true, 10, 200 }, { { 1.0f, 0.5f, 0.3f, 0.0f }, false, 0, 256 },
        { neutralFxQuad, true, 0, 256 },
        { { 0.7f, 0.2f, 0.8f, 0.3f }, false, 100, 1 }, { { 0.5f, 0.6f, 0.6f, 0.7f }, true, 0, 256 },
        { { 0.9f, 0.1f, 0.1f, 0.1f }, true, 0, 256 },  { { 0.3f, 0.4f, 0.0f, 0.5f }, false, 0, 256 },
        { { 0.4f, 0.0f, 0.4f, 0.6f }, true, 0, 256 },  { { 0.6f, 0.3f, 0.3f, 0.2f }, false, 0, 256 },
        { { 0.1f, 0.9f, 0.9f, 1.0f }, true, 50, 206 }, { { 0.8f, 0.7f, 0.2f, 0.4f }, false, 0, 256 },
        { { 0.5f, 0.5f, 0.5f, 0.5f }, true, 0, 256 },  { { 0.2f, 0.3f, 0.4f, 0.8f }, false, 0, 256 },
        { { 0.6f, 0.6f, 0.1f, 0.9f }, true, 0, 256 },  { { 0.7f, 0.1f, 0.7f, 0.2f }, false, 0, 256 },
        { { 0.3f, 0.8f, 0.3f, 0.6f }, true, 0, 256 },
    };
    // Eighteen voices, more than 16: mono and stereo, start offsets, a one-sample job at 100,
    // neutral effects and repeated settings.
    const std::size_t count = std::size (cases);
    ASSERT_GT (count, 16u);

    FxBus together, alone;
    together.prepare (rate, 256);
    alone.prepare (rate, 256);
    std::vector<VoiceFxState> togetherState (count), aloneState (count);
    // Restored states: one never primed, one with a broken low-pass that must prime again.
    togetherState[3].phase = 2.5;
    togetherState[7].lowpass[1] = nan;
    togetherState[7].primed[1] = true;
    // Both runs start from the same states, so any difference comes from running the voices
    // together.
    aloneState = togetherState;

    for (int block = 0; block < 6; ++block)
    {
        std::vector<std::vector<float>> left (count), right (count);
        std::vector<FxVoiceJob> jobs (count);
        for (std::size_t v = 0; v < count; ++v)
        {
            left[v].resize (cases[v].samples);
            right[v].resize (cases[v].samples);
            for (std::size_t i = 0; i < cases[v].samples; ++i)
            {
                left[v][i] = std::sin (0.01f * static_cast<float> ((v + 1) * (i + 256 * static_cast<std::size_t> (block))));
                right[v][i] = 0.3f * std::cos (0.02f * static_cast<float> (i + v));
            }
            // A NaN in voice 8's second block must be handled the same in the shared pass as by
            // processVoice.
            if (v == 8 && block == 1)
                left[v][5] = nan;
        }
        auto aloneLeft = left, aloneRight = right;
        ASSERT_TRUE (together.beginBlock (256));
        ASSERT_TRUE (alone.beginBlock (256));
        for (std::size_t v = 0; v < count; ++v)
        {
            // Each job holds its view, a pointer to the state the bus updates, the effects and the
            // start offset.
            SignalView view = viewOf (left[v], cases[v].stereo ? &right[v] : nullptr);
            jobs[v] = { view, &togetherState[v], cases[v].fx, cases[v].start };
            ASSERT_TRUE (alone.processVoice (viewOf (aloneLeft[v], cases[v].stereo ? &aloneRight[v] : nullptr), aloneState[v],
                                             cases[v].fx, cases[v].start));
        }
        // All voices go through one call; the other bus took them one processVoice at a time
        // above.
        together.processVoices (jobs.data(), count);

        for (std::size_t v = 0; v < count; ++v)
        {
            SCOPED_TRACE (testing::Message() << "block " << block << " voice " << v);
            for (std::size_t i = 0; i < cases[v].samples; ++i)
            {
                // Compared by bits, so NaN outputs and signed zeros must match too.
                ASSERT_EQ (bitsOf (left[v][i]), bitsOf (aloneLeft[v][i])) << "sample " << i;
                ASSERT_EQ (bitsOf (right[v][i]), bitsOf (aloneRight[v][i])) << "sample " << i;
            }
            for (std::size_t ch = 0; ch < 2; ++ch)
            {
                EXPECT_EQ (bitsOf (togetherState[v].lowpass[ch]), bitsOf (aloneState[v].lowpass[ch]));
                EXPECT_EQ (togetherState[v].primed[ch], aloneState[v].primed[ch]);
            }
            EXPECT_EQ (togetherState[v].phase, aloneState[v].phase);
        }

        // The returns of both buses must then agree exactly, so sends summed in one pass equal
        // sends summed voice by voice.
        std::vector<float> tl (256, 0.0f), tr (256, 0.0f), al (256, 0.0f), ar (256, 0.0f);
        ASSERT_TRUE (together.renderReturns (viewOf (tl, &tr)));
        ASSERT_TRUE (alone.renderReturns (viewOf (al, &ar)));
        ASSERT_EQ (tl, al);
        ASSERT_EQ (tr, ar);
    }
}

// Stereo voices with the same length and effects share a pass, laid out left channels then right
// ones with one tremolo per voice; that pass must give what each voice alone gives, for packs of
// every size and for each of filter, tremolo and both.
TEST (FxBus, StereoVoicesRunTogetherMatchVoicesRunAlone)
{
    struct Case
    {
        std::size_t voices;
        float cutoff, depth;
    };
    // Pack sizes from 2 to 16. Depth 0 leaves only the filter and cutoff 1 only the tremolo; the
    // other cases run both.
    const Case cases[] { { 2, 0.4f, 0.8f }, { 5, 0.4f, 0.8f }, { 8, 0.6f, 0.5f }, { 12, 0.3f, 0.9f }, { 16, 0.5f, 0.7f },
                         { 5, 0.4f, 0.0f }, { 12, 0.3f, 0.0f }, { 5, 1.0f, 0.8f }, { 16, 1.0f, 0.6f } };
    constexpr std::size_t block = 203; // neither a multiple of a register nor of a stretch
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.voices << " voices, cutoff " << c.cutoff << ", depth " << c.depth);
        FxBus together, alone;
        together.prepare (rate, block);
        alone.prepare (rate, block);
        std::vector<VoiceFxState> togetherState (c.voices), aloneState (c.voices);
        for (std::size_t v = 0; v < c.voices; ++v)
            togetherState[v].phase = 0.7 * static_cast<double> (v);
        aloneState = togetherState;

        for (int b = 0; b < 3; ++b)
        {
            std::vector<std::vector<float>> left (c.voices, std::vector<float> (block)), right = left;
            for (std::size_t v = 0; v < c.voices; ++v)
                for (std::size_t i = 0; i < block; ++i)
                {
                    const auto t = static_cast<float> (i + block * static_cast<std::size_t> (b));
                    left[v][i] = std::sin (0.013f * static_cast<float> (v + 1) * t);
                    right[v][i] = 0.4f * std::cos (0.021f * t + static_cast<float> (v));
                }
            // In the second block a NaN and two near-limit values enter different voices. Every
            // voice must still match its lone run.
            if (b == 1)
            {
                left[c.voices - 1][70] = nan;
                right[0][150] = -3.0e38f;
                right[0][151] = 3.0e38f;
            }
            auto aloneLeft = left, aloneRight = right;

            std::vector<FxVoiceJob> jobs (c.voices);
            ASSERT_TRUE (together.beginBlock (block));
            ASSERT_TRUE (alone.beginBlock (block));
            for (std::size_t v = 0; v < c.voices; ++v)
            {
                // Delay sends cycle through 0, 0.1, 0.2 and 0.3 with the voice number. Cutoff,
                // reverb send and depth are the same for the whole pack.
                const FxQuad fx { c.cutoff, 0.1f * static_cast<float> (v % 4), 0.3f, c.depth };
                // Every job is stereo, full length and starts at offset 0.
                jobs[v] = { viewOf (left[v], &right[v]), &togetherState[v], fx, 0 };
                ASSERT_TRUE (alone.processVoice (viewOf (aloneLeft[v], &aloneRight[v]), aloneState[v], fx, 0));
            }
            together.processVoices (jobs.data(), jobs.size());

            for (std::size_t v = 0; v < c.voices; ++v)
            {
                SCOPED_TRACE (testing::Message() << "block " << b << " voice " << v);
                for (std::size_t i = 0; i < block; ++i)
                {
                    ASSERT_EQ (bitsOf (left[v][i]), bitsOf (aloneLeft[v][i])) << "sample " << i;
                    ASSERT_EQ (bitsOf (right[v][i]), bitsOf (aloneRight[v][i])) << "sample " << i;
                }
                for (std::size_t ch = 0; ch < 2; ++ch)
                    EXPECT_EQ (bitsOf (togetherState[v].lowpass[ch]), bitsOf (aloneState[v].lowpass[ch]));
                EXPECT_EQ (togetherState[v].phase, aloneState[v].phase);
            }

            std::vector<float> tl (block, 0.0f), tr (block, 0.0f), al (block, 0.0f), ar (block, 0.0f);
            // Returns compared exactly, as in the mixed test.
            ASSERT_TRUE (together.renderReturns (viewOf (tl, &tr)));
            ASSERT_TRUE (alone.renderReturns (viewOf (al, &ar)));
            ASSERT_EQ (tl, al);
            ASSERT_EQ (tr, ar);
        }
    }
}
