#include <gtest/gtest.h>

#include "library/FeatureCacheStore.h"
#include "library/PreparedSample.h"
#include "support/ListFeatureCache.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <limits>
#include <optional>
#include <random>

using namespace veldmoran;

namespace
{
using ListCache = test::ListFeatureCache;

// Every record made here carries its own serial number as its first feature, so a found record
// tells which one it is.
struct RecordMaker
{
    float serial = 0.0f;

    FeatureCacheRecord operator() (std::string key, std::uint64_t size, std::int64_t modified)
    {
        FeatureCacheRecord r{std::move (key), size, modified, {}};
        r.features.rms = ++serial;
        return r;
    }
};

std::string slice (const juce::String& path, std::uint64_t start, std::uint64_t end)
{
    return makeSliceCacheKey (path, start, end);
}

float serialOf (const FeatureCacheRecord* r) { return r == nullptr ? 0.0f : r->features.rms; }

bool sameRecords (const std::vector<FeatureCacheRecord>& a, const std::vector<FeatureCacheRecord>& b)
{
    return std::equal (a.begin (), a.end (), b.begin (), b.end (),
                       [] (const FeatureCacheRecord& x, const FeatureCacheRecord& y)
                       {
                           return x.key == y.key && x.fileSize == y.fileSize && x.modifiedNanos == y.modifiedNanos &&
                                  x.features == y.features;
                       });
}

const juce::String kick = "/a/kick.wav";
const juce::String kick2 = "/a/kick.wav2"; // its name begins with the other's
} // namespace

TEST (SliceKeyPath, NamesThePathWhosePrefixTheKeyExtends)
{
    const juce::String umlaut (juce::CharPointer_UTF8 ("/x/\xc3\xa4.wav"));
    const std::string tag = "VELDMORAN_SLICE_V1|";
    const struct
    {
        std::string key;
        std::optional<std::string> path;
    } cases[] = {
        {slice (kick, 0, 22050), "/a/kick.wav"},
        {slice (kick2, 0, 22050), "/a/kick.wav2"},
        {slice (umlaut, 7, 9), "/x/\xc3\xa4.wav"},
        {tag + "8|/a|b.wav|0|1", "/a|b.wav"},
        {tag + "0||x", ""},
        {tag + "11|/a/kick.wav|x", "/a/kick.wav"},
        {tag + "11|/a/kick.wav|", std::nullopt},     // the prefix alone
        {tag + "11|/a/kick.wav", std::nullopt},      // no closing bar
        {tag + "12|/a/kick.wav|0|1", std::nullopt},  // length one too long: a byte other than the bar follows
        {tag + "10|/a/kick.wav|0|1", std::nullopt},  // one too short
        {tag + "011|/a/kick.wav|0|1", std::nullopt}, // no path's length has a leading zero
        {tag + "|/a/kick.wav|0|1", std::nullopt},
        {tag + "99999999999999999999999|/a|0|1", std::nullopt},
        {tag + "1", std::nullopt},
        {"VELDMORAN_SLICE_V2|11|/a/kick.wav|0|1", std::nullopt},
        {"/a/kick.wav", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
    {
        const auto path = sliceKeyPath (c.key);
        EXPECT_EQ (path.has_value () ? std::optional<std::string> (*path) : std::nullopt, c.path) << c.key;

        // The prefix test the import has always made agrees for every path in the table.
        for (const auto& other : {kick, kick2, umlaut, juce::String ("/a|b.wav"), juce::String ("/a/kick.wa")})
        {
            const auto prefix = makeSliceKeyPrefix (other);
            const bool extends = c.key.size () > prefix.size () && c.key.rfind (prefix, 0) == 0;
            EXPECT_EQ (extends, path.has_value () && *path == other.toStdString ()) << c.key << " / " << other;
        }
    }
}

TEST (FeatureCacheStore, LookupFindsTheFirstRecordInListOrder)
{
    RecordMaker make;
    const std::vector<FeatureCacheRecord> initial{
        make (kick.toStdString (), 100, 5),       // 1
        make (kick.toStdString (), 100, 5),       // 2: same key, size and time
        make (kick.toStdString (), 101, 5),       // 3
        make (kick.toStdString (), 100, 6),       // 4
        make (kick2.toStdString (), 100, 5),      // 5
        make (slice (kick, 0, 10), 100, 5),       // 6
        make (slice (kick2, 0, 10), 100, 5),      // 7
        make ("/a/kick.wa", 100, 5),              // 8
        make (slice (kick, 0, 10), 100, 5),       // 9: same as 6
        make (slice (kick, 0, 10), 100, -5),      // 10
        make (makeSliceKeyPrefix (kick), 100, 5), // 11: a prefix alone is a key of no file
    };
    FeatureCacheStore store (initial);
    ListCache reference{initial};

    const struct
    {
        std::string key;
        std::uint64_t size;
        std::int64_t modified;
        float serialBefore; // 0: none
        float serialAfter;  // after the kick file's records are replaced by serial 12
    } cases[] = {
        {kick.toStdString (), 100, 5, 1, 12},
        {kick.toStdString (), 101, 5, 3, 0},
        {kick.toStdString (), 100, 6, 4, 0},
        {kick.toStdString (), 102, 5, 0, 0},
        {kick2.toStdString (), 100, 5, 5, 5},
        {slice (kick, 0, 10), 100, 5, 6, 0},
        {slice (kick, 0, 10), 100, -5, 10, 0},
        {slice (kick2, 0, 10), 100, 5, 7, 7},
        {"/a/kick.wa", 100, 5, 8, 8},
        {"/a/kick.w", 100, 5, 0, 0},
        {slice (kick, 0, 11), 100, 5, 0, 0},
        {makeSliceKeyPrefix (kick), 100, 5, 11, 11},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (serialOf (store.find (c.key, c.size, c.modified)), c.serialBefore) << c.key;
        EXPECT_EQ (serialOf (store.find (c.key, c.size, c.modified)),
                   serialOf (reference.find (c.key, c.size, c.modified)))
            << c.key;
    }

    std::vector<FeatureCacheRecord> fresh{make (kick.toStdString (), 100, 5)};
    reference.replaceFileRecords (kick, fresh);
    store.replaceFileRecords (kick.toStdString (), fresh);
    for (const auto& c : cases)
    {
        EXPECT_EQ (serialOf (store.find (c.key, c.size, c.modified)), c.serialAfter) << c.key;
        EXPECT_EQ (serialOf (store.find (c.key, c.size, c.modified)),
                   serialOf (reference.find (c.key, c.size, c.modified)))
            << c.key;
    }
    EXPECT_EQ (store.size (), 5u);
    EXPECT_TRUE (sameRecords (store.records (), reference.records));
    EXPECT_EQ (store.find ("/a/kick.wav", 100, 5), &store.records ()[4]);
}

// Files imported again and again, whole or chopped, among records that share their names'
// beginnings: after every step the store finds what the list finds, and holds the same list.
TEST (FeatureCacheStore, ReplacingFilesKeepsTheListOfAPassOverAllRecords)
{
    const std::vector<juce::String> paths{kick,
                                          kick2,
                                          "/a/kick.wa",
                                          "/a/kick",
                                          "/a|b.wav",
                                          juce::String (juce::CharPointer_UTF8 ("/x/\xc3\xa4.wav")),
                                          // A path spelled like another's slice key.
                                          juce::String (slice (kick, 0, 10)),
                                          juce::String ("VELDMORAN_SLICE_V1|11|/a/kick.wav")};
    RecordMaker make;
    std::mt19937 random (7);
    const auto pick = [&] (std::size_t n) { return (std::size_t)random () % n; };

    // Keys a file may have: its path or one of a few slices; size and time from a small range so
    // that equal keys with other sizes and times meet.
    const auto keyOf = [&] (const juce::String& path, std::size_t variant)
    { return variant == 0 ? path.toStdString () : slice (path, variant - 1, variant + 3); };
    const auto anyRecord = [&]
    { return make (keyOf (paths[pick (paths.size ())], pick (4)), 100 + pick (2), (std::int64_t)pick (2)); };

    std::vector<FeatureCacheRecord> initial;
    for (int i = 0; i < 40; ++i)
        initial.push_back (anyRecord ());
    initial.push_back (initial[3]); // the very same record twice
    FeatureCacheStore store (initial);
    ListCache reference{initial};

    const auto expectSameLookups = [&] (int step)
    {
        for (const auto& path : paths)
            for (std::size_t variant = 0; variant < 4; ++variant)
                for (std::uint64_t size = 100; size < 102; ++size)
                    for (std::int64_t modified = 0; modified < 2; ++modified)
                    {
                        const auto key = keyOf (path, variant);
                        ASSERT_EQ (serialOf (store.find (key, size, modified)),
                                   serialOf (reference.find (key, size, modified)))
                            << "step " << step << " key " << key;
                    }
    };

    for (int step = 0; step < 600; ++step)
    {
        const auto& path = paths[pick (paths.size ())];
        std::vector<FeatureCacheRecord> fresh;
        switch (pick (4))
        {
        case 0: // whole
            fresh.push_back (make (path.toStdString (), 100 + pick (2), (std::int64_t)pick (2)));
            break;
        case 1: // chopped
            for (std::size_t v = 1; v < 4; ++v)
                fresh.push_back (make (keyOf (path, v), 100 + pick (2), (std::int64_t)pick (2)));
            break;
        case 2: // nothing left of it
            break;
        default: // records of any file: the store does not rely on their owner
            for (int i = 0; i < 3; ++i)
                fresh.push_back (anyRecord ());
        }
        reference.replaceFileRecords (path, fresh);
        store.replaceFileRecords (path.toStdString (), std::move (fresh));
        ASSERT_EQ (store.size (), reference.records.size ()) << "step " << step;
        expectSameLookups (step);
        if (step % 25 == 24)
        {
            ASSERT_TRUE (sameRecords (store.records (), reference.records)) << "step " << step;
            EXPECT_EQ (formatFeatureCache (store.records ().data (), store.records ().size ()),
                       formatFeatureCache (reference.records.data (), reference.records.size ()));
        }
    }
    EXPECT_TRUE (sameRecords (store.records (), reference.records));
}

TEST (FeatureCacheStore, ClearEmptiesAndAStoreIsReusable)
{
    RecordMaker make;
    FeatureCacheStore store ({make ("/s/a.wav", 1, 1), make (slice ("/s/b.wav", 0, 4), 1, 1)});
    store.replaceFileRecords ("/s/b.wav", {});
    EXPECT_EQ (store.size (), 1u);
    store.clear ();
    EXPECT_EQ (store.size (), 0u);
    EXPECT_TRUE (store.records ().empty ());
    EXPECT_EQ (store.find ("/s/a.wav", 1, 1), nullptr);
    store.replaceFileRecords ("/s/a.wav", {make ("/s/a.wav", 2, 2)});
    EXPECT_EQ (serialOf (store.find ("/s/a.wav", 2, 2)), 3.0f);
}

// Work that grows with the cache must grow linearly: the same import steps (a lookup for each
// sound, then the file's records replaced, then the list taken for saving) for N files against
// a cache of 11 N records, and for N / 10 files against 11 N / 10. The measure is the CPU time of
// this thread, the least of three runs. Linear work gives a ratio of about 18 to 24 here (the
// larger index no longer fits the caches); a pass over all records per lookup or per file
// gives 140 and more. The bound of 50 sits between them.
namespace
{
double threadCpuSeconds ()
{
    timespec now{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1.0e-9;
}

double reimportCost (int files)
{
    // One file in four is a loop of three slices; the unrelated records are the same mix.
    const auto pathOf = [] (const char* folder, int i)
    { return juce::String ("/library/") + folder + "/sound-" + juce::String (i) + ".wav"; };
    const auto recordsOf = [] (const juce::String& path, int i)
    {
        std::vector<FeatureCacheRecord> out;
        if (i % 4 == 0)
            for (std::uint64_t s = 0; s < 3; ++s)
                out.push_back ({slice (path, s * 100, s * 100 + 100), 4096, 1700000000000000000, {}});
        else
            out.push_back ({path.toStdString (), 4096, 1700000000000000000, {}});
        return out;
    };

    std::vector<FeatureCacheRecord> initial;
    for (int i = 0; i < 10 * files; ++i)
        for (auto& r : recordsOf (pathOf ("old", i), i))
            initial.push_back (std::move (r));
    std::vector<juce::String> paths;
    for (int i = 0; i < files; ++i)
    {
        paths.push_back (pathOf ("drums", i));
        for (auto& r : recordsOf (paths.back (), i))
            initial.push_back (std::move (r));
    }
    FeatureCacheStore store (std::move (initial));

    double least = std::numeric_limits<double>::max ();
    std::size_t hits = 0;
    for (int run = 0; run < 3; ++run)
    {
        const auto start = threadCpuSeconds ();
        for (int i = 0; i < files; ++i)
        {
            auto fresh = recordsOf (paths[(std::size_t)i], i);
            for (auto& r : fresh)
                if (const auto* cached = store.find (r.key, r.fileSize, r.modifiedNanos))
                {
                    r.features = cached->features;
                    ++hits;
                }
            store.replaceFileRecords (paths[(std::size_t)i].toStdString (), std::move (fresh));
        }
        const auto saved = store.records ().size ();
        least = std::min (least, threadCpuSeconds () - start);
        EXPECT_EQ (saved, store.size ());
    }
    // Every sound of every run came from the cache.
    EXPECT_EQ (hits, 3u * (std::size_t)(files / 4 * 3 + (files - files / 4)));
    return least;
}
} // namespace

TEST (FeatureCacheStoreScale, ReimportGrowsLinearlyInTheFilesAndTheCache)
{
    const auto tenth = reimportCost (2000);
    const auto full = reimportCost (20000);
    EXPECT_LT (full, 50.0 * tenth) << "tenth " << tenth << " s, full " << full << " s";
}
