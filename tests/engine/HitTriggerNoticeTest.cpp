/*
 * Tests a single notice record and a queue with a fixed capacity of 256 that passes notices from
 * one writer to one reader. Each notice carries a hit id, bar, role, gain, timing values and a
 * short sample-id prefix. The queue tests check several rules. Pushing into a full queue fails and
 * adds to a drop counter. Reads come out in push order, even after the internal index wraps.
 * `discard` empties the queue. With a writer and a reader on separate threads, every notice is
 * either received or counted as dropped.
 */
#include "engine/HitTriggerNotice.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace veldmoran;

namespace
{
// Builds a distinct notice from one id so tests can check order by hitId; for example, id 7 gives
// bar 14 and role 1 (7 % 6).
HitTriggerNotice noticeFor (std::uint64_t id)
{
    HitTriggerNotice n;
    n.hitId = id;
    n.bar = id * 2;
    n.hasHit = 1;
    n.role = static_cast<std::uint8_t> (id % 6);
    return n;
}
} // namespace

TEST (HitTriggerNotice, DefaultIsZeroWithRoleFour)
{
    const HitTriggerNotice n;
    EXPECT_EQ (n.hitId, 0u);
    EXPECT_EQ (n.bar, 0u);
    EXPECT_EQ (n.hasHit, 0);
    EXPECT_EQ (n.role, 4);
    EXPECT_EQ (n.gain, 0.0f);
    EXPECT_EQ (n.startSeconds, 0.0);
    EXPECT_EQ (n.blockStartSeconds, 0.0);
    for (char c : n.sampleIdPrefix)
        EXPECT_EQ (c, 0);
}

TEST (HitTriggerNotice, SampleIdPrefixKeepsSixteenBytesAndAZero)
{
    struct Case
    {
        std::string id;
        std::string expected;
    };
    const Case cases[] {
        { "", "" },
        { "abc", "abc" },
        { "0123456789abcdef", "0123456789abcdef" },
        { "0123456789abcdefXYZ", "0123456789abcdef" },
    };
    for (const auto& c : cases)
    {
        HitTriggerNotice n;
        // Twenty bytes of 'z' are written first so a shorter prefix written afterwards must clear
        // the old bytes.
        n.setSampleIdPrefix ("zzzzzzzzzzzzzzzzzzzz"); // leftovers must be cleared
        n.setSampleIdPrefix (c.id);
        EXPECT_EQ (n.sampleIdPrefixView(), c.expected);
        EXPECT_EQ (n.sampleIdPrefix[16], '\0');
        // Every byte from the end of the expected text through index 16 must be zero, so the
        // prefix always ends in a terminator.
        for (std::size_t i = c.expected.size(); i < 17; ++i)
            EXPECT_EQ (n.sampleIdPrefix[i], '\0') << c.id << " byte " << i;
    }
}

TEST (HitTriggerNoticeQueue, FullQueueDropsAndCounts)
{
    HitTriggerNoticeQueue queue;
    // Exactly 256 pushes are expected to succeed, which fixes the capacity these tests assume.
    for (std::uint64_t i = 1; i <= 256; ++i)
        ASSERT_TRUE (queue.push (noticeFor (i)));
    EXPECT_EQ (queue.numReady(), 256);
    EXPECT_EQ (queue.drops(), 0u);

    EXPECT_FALSE (queue.push (noticeFor (999)));
    EXPECT_FALSE (queue.push (noticeFor (1000)));
    EXPECT_EQ (queue.drops(), 2u);

    // The buffer holds 300 slots, more than the capacity, so the read is limited by how many
    // notices are ready rather than by the buffer size.
    std::vector<HitTriggerNotice> out (300);
    ASSERT_EQ (queue.read (out.data(), out.size()), 256);
    for (std::uint64_t i = 0; i < 256; ++i)
        ASSERT_EQ (out[i].hitId, i + 1) << "dropped notices never displace queued ones";
    EXPECT_EQ (queue.numReady(), 0);
    EXPECT_TRUE (queue.push (noticeFor (5)));
    EXPECT_EQ (queue.drops(), 2u);
}

TEST (HitTriggerNoticeQueue, ReadsInOrderAcrossTheWrapAndHonoursCapacity)
{
    HitTriggerNoticeQueue queue;
    std::vector<HitTriggerNotice> out (64);
    std::uint64_t next = 1, expected = 1;
    // Twenty rounds of 50 pushes make 1000 notices, well past 256, so the read and write positions
    // wrap several times while hitIds must keep rising by one.
    for (int round = 0; round < 20; ++round)
    {
        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE (queue.push (noticeFor (next++)));
        int got = 0;
        while ((got = queue.read (out.data(), out.size())) > 0)
        {
            ASSERT_LE (got, 64);
            for (int i = 0; i < got; ++i)
                ASSERT_EQ (out[static_cast<std::size_t> (i)].hitId, expected++);
        }
    }
    EXPECT_EQ (expected, next);
    // A null buffer or a zero count reads nothing and returns 0.
    EXPECT_EQ (queue.read (nullptr, 10), 0);
    EXPECT_EQ (queue.read (out.data(), 0), 0);
}

TEST (HitTriggerNoticeQueue, DiscardMarksEverythingReady)
{
    HitTriggerNoticeQueue queue;
    EXPECT_EQ (queue.discard(), 0);
    // Of 300 pushes, 256 fit and 44 are refused, so `discard` reports 256 and the drop count is
    // 44.
    for (std::uint64_t i = 0; i < 300; ++i)
        queue.push (noticeFor (i));
    EXPECT_EQ (queue.discard(), 256);
    EXPECT_EQ (queue.numReady(), 0);
    EXPECT_EQ (queue.drops(), 44u);
}

TEST (HitTriggerNoticeQueue, OneWriterOneReaderLoseNothingButDrops)
{
    HitTriggerNoticeQueue queue;
    constexpr std::uint64_t total = 200000;
    std::thread writer ([&] {
        for (std::uint64_t i = 1; i <= total; ++i)
            queue.push (noticeFor (i));
    });
    std::vector<HitTriggerNotice> out (64);
    std::uint64_t received = 0, last = 0;
    bool ordered = true;
    auto drain = [&] {
        const int got = queue.read (out.data(), out.size());
        for (int i = 0; i < got; ++i)
        {
            // Drops only remove notices and never reorder them, so hitIds must rise strictly
            // across all reads.
            ordered = ordered && out[static_cast<std::size_t> (i)].hitId > last;
            last = out[static_cast<std::size_t> (i)].hitId;
        }
        received += static_cast<std::uint64_t> (got);
        return got;
    };
    // The loop keeps draining until every pushed notice is either received or counted as dropped.
    while (writer.joinable() && received + queue.drops() < total)
        if (drain() == 0)
            std::this_thread::yield();
    writer.join();
    // After the join, a final drain collects anything pushed after the last read in the loop.
    while (drain() > 0) {}
    EXPECT_TRUE (ordered);
    EXPECT_EQ (received + queue.drops(), total);
}
