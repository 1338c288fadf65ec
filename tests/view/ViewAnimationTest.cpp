#include <gtest/gtest.h>

#include "view/ProcessorViewFixture.h"

using namespace veldmoran;
using namespace veldmoran::test;

namespace
{
// The view over a playing processor, with the interface clock in the test's hand.
struct AnimationFixture : ProcessorViewFixture
{
    double clock = 1000.0;

    explicit AnimationFixture (int block = 256)
    {
        view->setUiClock ([this] { return clock; });
        head.playing = true;
        processor->prepareToPlay (rate, block);
        blockSize = block;
    }

    // One audio block; the notices stay in the queue for the view.
    void render()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
        head.advance (blockSize);
    }

    void renderUntilNotices (int atLeast)
    {
        for (int i = 0; i < 20000 && processor->getTriggerNoticeQueue().numReady() < atLeast; ++i)
            render();
        ASSERT_GE (processor->getTriggerNoticeQueue().numReady(), atLeast);
    }

    void tick (double ms)
    {
        clock += ms;
        view->timerCallback();
    }

    std::optional<ViewPulse> firstHitPulseAfter (double ms) const
    {
        std::optional<ViewPulse> best;
        for (const auto& p : view->getPulses())
            if (p.active && ! p.hitDone && p.dueMs > ms && view->findEventByIdentity (p.notice.hitId, p.notice.bar)
                && (! best || p.dueMs < best->dueMs))
                best = p;
        return best;
    }

    int blockSize = 256;
};

HitTriggerNotice noticeFor (const DisplayHit& hit, double start, float gain = 0.8f)
{
    HitTriggerNotice n;
    n.hitId = hit.id;
    n.bar = hit.bar;
    n.hasHit = 1;
    n.sampleIdPrefix = hit.sampleId;
    n.role = hit.role;
    n.gain = gain;
    n.startSeconds = start;
    n.blockStartSeconds = start;
    return n;
}
} // namespace

TEST (ViewAnimation, APlayedHitLightsAtItsDueTimeWithinOneTick)
{
    AnimationFixture f;
    // Real time: the host renders 16 ms of audio ahead of each 16 ms tick, for two seconds.
    std::uint64_t lit = 0;
    for (int t = 0; t < 125; ++t)
    {
        for (int b = 0; b < 3; ++b)
            f.render();
        const auto before = f.view->getActiveHitGlowMarks();
        f.tick (16.0);
        for (const auto& p : f.view->getPulses())
        {
            if (! p.active)
                continue;
            const bool hitKnown = f.view->findEventByIdentity (p.notice.hitId, p.notice.bar).has_value();
            // Nothing due is left waiting for a later tick, and nothing lights early.
            if (p.dueMs <= f.clock)
                EXPECT_FALSE (! p.hitDone && hitKnown) << "tick " << t;
            else
                EXPECT_FALSE (p.hitDone && p.notice.hasHit != 0) << "tick " << t;
        }
        lit += f.view->getActiveHitGlowMarks() > before ? 1 : 0;
    }
    EXPECT_GT (lit, 3u);
    EXPECT_GT (f.view->getTriggerRibbonsStarted(), 3u);
    // In real time the first anchor holds.
    EXPECT_EQ (f.view->getClockAnchorCount(), 1u);
}

TEST (ViewAnimation, ANoticeWaitsForItsMoment)
{
    AnimationFixture f;
    const auto hit = f.view->getSnapshot().events.front();
    auto& queue = f.processor->getTriggerNoticeQueue();
    ASSERT_TRUE (queue.push (noticeFor (hit, 2.0)));
    f.tick (16.0); // anchors 2.0 s of audio at 1016 ms
    auto later = noticeFor (hit, 2.1);
    later.blockStartSeconds = 2.09;
    f.view->resized();
    ASSERT_TRUE (queue.push (later));
    f.tick (16.0); // 1032: due at 1116
    const HitIdentity id { hit.id, hit.bar };
    EXPECT_EQ (f.view->hitGlowLevel (id), 0.0f);
    for (int i = 0; i < 5; ++i)
        f.tick (16.0); // 1112
    EXPECT_EQ (f.view->getActiveHitGlowMarks(), 0u);
    f.tick (16.0); // 1128: the first tick after 1116
    EXPECT_EQ (f.view->getActiveHitGlowMarks(), 1u);
    EXPECT_EQ (f.view->getClockAnchorCount(), 1u);
}

TEST (ViewAnimation, AFullQueueCountsDropsAndTheViewRecovers)
{
    AnimationFixture f (4096);
    const auto dropsBefore = f.processor->getTriggerNoticeQueue().drops();
    for (int i = 0; i < 20000 && f.processor->getTriggerNoticeQueue().drops() == dropsBefore; ++i)
        f.render();
    ASSERT_GT (f.processor->getTriggerNoticeQueue().drops(), dropsBefore);
    EXPECT_EQ (f.processor->getTriggerNoticeQueue().numReady(), HitTriggerNoticeQueue::usableSlots);

    // 64 a tick: four ticks empty the queue.
    for (int expected : { 192, 128, 64, 0 })
    {
        f.tick (16.0);
        EXPECT_EQ (f.processor->getTriggerNoticeQueue().numReady(), expected);
    }
    // New audio after the flood reaches the view again.
    for (int i = 0; i < 400; ++i)
        f.tick (16.0); // let every pulse of the flood fire or expire
    f.renderUntilNotices (1);
    f.tick (16.0);
    const auto marks = f.view->getActiveHitGlowMarks() + f.view->getActiveSoundGlowMarks();
    bool pending = false;
    for (const auto& p : f.view->getPulses())
        pending = pending || p.active;
    EXPECT_TRUE (pending || marks > 0);
    for (int i = 0; i < 20; ++i)
        f.tick (16.0);
    EXPECT_GT (f.view->getParticlesSpawned(), 0u);
}

TEST (ViewAnimation, TheClockFollowsTheAudioAgainAfterAJump)
{
    AnimationFixture f;
    f.renderUntilNotices (1);
    f.tick (0.0);
    ASSERT_EQ (f.view->getClockAnchorCount(), 1u);

    // An offline bounce: three seconds of audio while the interface clock moves 16 ms.
    for (int i = 0; i < 3 * 48000 / 256; ++i)
        f.render();
    ASSERT_GT (f.processor->getTriggerNoticeQueue().numReady(), 0);
    while (f.processor->getTriggerNoticeQueue().numReady() > 0)
        f.tick (16.0);
    EXPECT_GT (f.view->getClockAnchorCount(), 1u);
    const double blockMs = 256.0 / 48.0;
    for (const auto& p : f.view->getPulses())
        if (p.active)
            EXPECT_LE (p.dueMs, f.clock + 150.0 + blockMs);

    // Those hits light within a few ticks rather than seconds later.
    for (int i = 0; i < 12; ++i)
        f.tick (16.0);
    for (const auto& p : f.view->getPulses())
        EXPECT_FALSE (p.active);
    EXPECT_GT (f.view->getActiveHitGlowMarks() + f.view->getActiveSoundGlowMarks(), 0u);
}

TEST (ViewAnimation, IntakeMarksAndParticlesFollowTheirRules)
{
    AnimationFixture f;
    auto& queue = f.processor->getTriggerNoticeQueue();
    const auto& events = f.view->getSnapshot().events;
    ASSERT_FALSE (events.empty());
    const auto hit = events.front();

    // A burst of 200 notices is taken 64 at a time.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE (queue.push (noticeFor (hit, 10.0)));
    for (int expected : { 136, 72, 8, 0 })
    {
        f.tick (16.0);
        EXPECT_EQ (queue.numReady(), expected);
    }
    // The same hit again and again restarts one mark.
    EXPECT_EQ (f.view->getActiveHitGlowMarks(), 1u);
    EXPECT_EQ (f.view->getActiveSoundGlowMarks(), 1u);

    // A one-second gap advances the animations by 50 ms only.
    const auto soundAge = [&] {
        for (const auto& m : f.view->getGlowMarks())
            if (m.active && m.kind == ViewGlowMark::sound)
                return m.age;
        return -1.0f;
    };
    const float before = soundAge();
    ASSERT_GE (before, 0.0f);
    f.tick (1000.0);
    EXPECT_NEAR (soundAge() - before, 0.05f, 1e-6f);

    // Gain 0: no ribbon, one particle. A notice before the anchor is due at once.
    f.view->resized();
    const auto ribbons = f.view->getTriggerRibbonsStarted();
    const auto spawned = f.view->getParticlesSpawned();
    ASSERT_TRUE (queue.push (noticeFor (hit, 1.0, 0.0f)));
    f.tick (16.0);
    EXPECT_EQ (f.view->getTriggerRibbonsStarted(), ribbons);
    EXPECT_EQ (f.view->getParticlesSpawned(), spawned + 1);
    int active = 0;
    for (const auto& p : f.view->getParticles())
        active += p.active ? 1 : 0;
    EXPECT_EQ (active, 1);

    // Full gain: three particles and a ribbon.
    f.view->resized();
    ASSERT_TRUE (queue.push (noticeFor (hit, 1.0, 1.0f)));
    f.tick (16.0);
    active = 0;
    for (const auto& p : f.view->getParticles())
        active += p.active ? 1 : 0;
    EXPECT_EQ (active, 3);
    EXPECT_EQ (f.view->getTriggerRibbonsStarted(), ribbons + 1);

    // No key and no hit: nothing starts and the pulse is freed at its due time.
    f.view->resized();
    HitTriggerNotice empty;
    empty.startSeconds = 1.0;
    empty.blockStartSeconds = 1.0;
    ASSERT_TRUE (queue.push (empty));
    f.tick (16.0);
    for (const auto& p : f.view->getPulses())
        EXPECT_FALSE (p.active);
    EXPECT_EQ (f.view->getActiveHitGlowMarks() + f.view->getActiveSoundGlowMarks(), 0u);
}

TEST (ViewAnimation, HitMarkLengthFollowsTheHitsTexture)
{
    struct Case { float transient, decay, attack, length; };
    const Case cases[] = { { 1.0f, 0.0f, 0.012f, 0.08f }, { 0.0f, 1.0f, 0.09f, 0.6f }, { 0.5f, 0.5f, 0.051f, 0.34f } };
    for (const auto& c : cases)
    {
        AnimationFixture f;
        auto hit = makeHit (7, 0, positionOf (0, 0));
        hit.texture = { 0.5f, c.transient, c.decay, 0.5f };
        f.view->setDisplaySnapshot (makeSnapshot ({ hit }));
        ASSERT_TRUE (f.processor->getTriggerNoticeQueue().push (noticeFor (hit, 0.0)));
        f.tick (16.0);
        bool found = false;
        for (const auto& m : f.view->getGlowMarks())
            if (m.active && m.kind == ViewGlowMark::hit)
            {
                found = true;
                EXPECT_NEAR (m.attack, c.attack, 1e-6f);
                EXPECT_NEAR (m.length, c.length, 1e-6f);
            }
        EXPECT_TRUE (found);
    }
}

// A pulse keeps looking for its hit for 150 ms after it is due: a hit that reaches the view in a
// snapshot within that time still lights, one that comes later does not.
TEST (ViewAnimation, AHitArrivingWithin150MsOfItsNoticeStillLights)
{
    struct Row
    {
        double arrivesAfterMs; // after the due time; ticks every 10 ms
        bool lights;
    };
    for (const auto& row : { Row { 0.0, true }, Row { 140.0, true }, Row { 150.0, false }, Row { 300.0, false } })
    {
        SCOPED_TRACE (row.arrivesAfterMs);
        AnimationFixture f;
        const auto hit = makeHit (77, 3, positionOf (3, 4), 2);
        f.view->setDisplaySnapshot (makeSnapshot ({}));
        ASSERT_TRUE (f.processor->getTriggerNoticeQueue().push (noticeFor (hit, 5.0)));
        f.tick (0.0); // anchors 5.0 s of audio now: due at once
        const double due = f.clock;
        while (f.clock < due + row.arrivesAfterMs)
            f.tick (10.0);
        f.view->setDisplaySnapshot (makeSnapshot ({ hit }));
        f.tick (10.0);
        EXPECT_EQ (f.view->getActiveHitGlowMarks(), row.lights ? 1u : 0u);
        EXPECT_EQ (f.view->hitGlowLevel ({ hit.id, hit.bar }) > 0.0f, row.lights);
    }
}
