/*
 * Checks the helpers around prepared samples and the library snapshot: id hashing and key texts,
 * display names, brightness and punch scaling, deep copies, snapshot building with lookup by id,
 * and restoring a saved order. makeSound builds silent mono sounds with real ids so snapshots can
 * be built from them. identityOf turns such a sound into the SampleIdentity that
 * orderLibraryEntries matches against.
 */
#include <gtest/gtest.h>

#include "library/SampleLibrarySnapshot.h"

#include <limits>

using namespace veldmoran;

namespace
{
const juce::String middleDot = juce::String (juce::CharPointer_UTF8 ("\xc2\xb7"));

// Builds <sep>sounds<sep>name with the platform separator, so the folder part splits off the same
// way on every platform.
juce::String folderPath (const juce::String& name)
{
    const auto sep = juce::String::charToString (juce::File::getSeparatorChar());
    return sep + "sounds" + sep + name;
}

// Slices get ids from path and frame range, whole files from the path alone. The audio is end -
// start silent mono frames, and duration assumes 44.1 kHz: 0 to 100 gives about 2.27 ms.
std::shared_ptr<const PreparedSample> makeSound (const juce::String& path, std::uint64_t start, std::uint64_t end,
                                                 bool slice, float centroid = 1000.0f)
{
    auto s = std::make_shared<PreparedSample>();
    s->id = slice ? makeSliceSampleId (path, start, end) : makeFileSampleId (path);
    s->sourcePath = path;
    s->displayName = makeFileDisplayName (path);
    s->audio.setSize (1, static_cast<int> (end - start));
    s->audio.clear();
    s->sourceStartFrame = start;
    s->sourceEndFrame = end;
    s->isSlice = slice;
    s->features.rms = 0.1f;
    s->features.centroidHz = centroid;
    s->features.durationSeconds = static_cast<float> (end - start) / 44100.0f;
    return s;
}

SampleIdentity identityOf (const PreparedSample& s)
{
    // SampleIdentity keeps frames as signed 64-bit values, hence the casts.
    return { s.id, s.sourcePath, static_cast<std::int64_t> (s.sourceStartFrame), static_cast<std::int64_t> (s.sourceEndFrame) };
}

struct Report
{
    // -1 shows whether orderLibraryEntries wrote a count at all.
    std::int32_t entryCount = -1;
};
} // namespace

TEST (SampleIds, HashVectors)
{
    // Fixed outputs for empty and short text pin the hash, so any change to it shows up here.
    EXPECT_EQ (hashSampleId (""), "14650fb0739d0383");
    EXPECT_EQ (hashSampleId ("abc"), "e16801510db89efd");
    // Leading zeros are kept: every id has 16 digits.
    for (const char* text : { "a", "kick.wav", "some/longer/path/to/a/file.wav" })
    {
        const auto id = hashSampleId (text);
        EXPECT_EQ (id.size(), 16u);
        // Only lowercase hex digits may appear.
        EXPECT_EQ (id.find_first_not_of ("0123456789abcdef"), std::string::npos);
    }
}

TEST (SampleIds, FileAndSliceIds)
{
    const juce::String path = "C:\\a.wav";
    EXPECT_EQ (makeFileSampleId (path), hashSampleId ("C:\\a.wav"));
    // The slice prefix is a version tag, the path's byte count and the path, each ended by '|';
    // C:\\a.wav is 8 bytes.
    EXPECT_EQ (makeSliceKeyPrefix (path), "VELDMORAN_SLICE_V1|8|C:\\a.wav|");
    EXPECT_EQ (makeSliceCacheKey (path, 0, 22050), "VELDMORAN_SLICE_V1|8|C:\\a.wav|0|22050");
    EXPECT_EQ (makeSliceSampleId (path, 0, 22050), hashSampleId ("VELDMORAN_SLICE_V1|8|C:\\a.wav|0|22050"));
    // The largest uint64 start is printed in full, with no wrap or sign.
    EXPECT_EQ (makeSliceCacheKey (path, 18446744073709551615ULL, 1), "VELDMORAN_SLICE_V1|8|C:\\a.wav|18446744073709551615|1");

    // Non-ASCII letters count their UTF-8 bytes: "/x/<a-umlaut>.wav" is 8 characters, 9 bytes.
    const juce::String umlaut = juce::String (juce::CharPointer_UTF8 ("/x/\xc3\xa4.wav"));
    EXPECT_EQ (umlaut.length(), 8);
    EXPECT_EQ (makeSliceKeyPrefix (umlaut), "VELDMORAN_SLICE_V1|9|/x/\xc3\xa4.wav|");
    EXPECT_EQ (makeFileSampleId (umlaut), hashSampleId ("/x/\xc3\xa4.wav"));

    // Letter case matters.
    EXPECT_NE (makeFileSampleId ("/s/Kick.wav"), makeFileSampleId ("/s/kick.wav"));
    // The byte count keeps one file's prefix from matching another file's keys.
    EXPECT_NE (makeSliceCacheKey ("/s/a", 0, 1).rfind (makeSliceKeyPrefix ("/s/a|0"), 0), 0u);
}

TEST (SampleNames, DisplayNames)
{
    struct Case
    {
        const char* name;
        const char* expected;
    };
    // Only the last extension goes: a leading-dot name stays whole, and a bare trailing dot is
    // removed.
    for (const auto& c : { Case { "kick.final.wav", "kick.final" }, Case { "noext", "noext" }, Case { ".hidden", ".hidden" },
                           Case { "snare.wav", "snare" }, Case { "a.", "a" } })
        EXPECT_EQ (makeFileDisplayName (folderPath (c.name)), juce::String (c.expected)) << c.name;
    EXPECT_EQ (makeFileDisplayName ("bare.wav"), "bare");

    const auto loop = folderPath ("loop.wav");
    // Slice numbers are padded to at least two digits, or to as many as the count has: 3 of 7
    // gives 03, and 1 of 100 gives 001.
    EXPECT_EQ (makeSliceDisplayName (loop, 3, 7), "loop " + middleDot + " 03");
    EXPECT_EQ (makeSliceDisplayName (loop, 12, 12), "loop " + middleDot + " 12");
    EXPECT_EQ (makeSliceDisplayName (loop, 1, 100), "loop " + middleDot + " 001");
    EXPECT_EQ (makeSliceDisplayName (loop, 100, 100), "loop " + middleDot + " 100");
}

TEST (PreparedSamples, BrightnessAndPunch)
{
    SoundFeatures f;
    f.centroidHz = 2500.0f;
    // 2,500 Hz maps to the middle, and results stay within 0.03 to 0.97, as the zero, negative and
    // huge centroids show.
    EXPECT_FLOAT_EQ (brightnessFromCentroid (f), 0.5f);
    f.centroidHz = 0.0f;
    EXPECT_FLOAT_EQ (brightnessFromCentroid (f), 0.03f);
    f.centroidHz = -5.0f;
    EXPECT_FLOAT_EQ (brightnessFromCentroid (f), 0.03f);
    f.centroidHz = 1e9f;
    EXPECT_FLOAT_EQ (brightnessFromCentroid (f), 0.97f);

    f.transientStrength = 1.0f;
    f.noisiness = 1.0f;
    // Punch follows transient strength and noisiness together over the same 0.03 to 0.97 range.
    EXPECT_FLOAT_EQ (punchFromFeatures (f), 0.97f);
    f.transientStrength = 0.0f;
    f.noisiness = 0.0f;
    EXPECT_FLOAT_EQ (punchFromFeatures (f), 0.03f);
    f.transientStrength = 0.5f;
    f.noisiness = 0.5f;
    EXPECT_FLOAT_EQ (punchFromFeatures (f), 0.5f);
}

TEST (PreparedSamples, PoolFloatsAndDeepCopy)
{
    PreparedSample s;
    // poolFloats counts channels times samples: 0 for an empty buffer, and 2 × 1000 = 2000 here.
    EXPECT_EQ (poolFloats (s), 0u);
    s.audio.setSize (2, 1000);
    s.audio.clear();
    s.audio.setSample (1, 10, 0.25f);
    s.id = "0000000000000001";
    EXPECT_EQ (poolFloats (s), 2000u);

    // Writes to the copy's id and audio must leave s unchanged.
    const auto copy = copyPreparedSample (s);
    copy->id = "0000000000000002";
    copy->audio.setSample (1, 10, 0.75f);
    EXPECT_EQ (s.id, "0000000000000001");
    EXPECT_EQ (s.audio.getSample (1, 10), 0.25f);
    EXPECT_EQ (copy->audio.getNumChannels(), 2);
    EXPECT_EQ (copy->audio.getNumSamples(), 1000);

    // A buffer that refers to outside samples is copied, not shared.
    float outside[4] = { 1, 2, 3, 4 };
    float* channels[1] = { outside };
    PreparedSample referring;
    // This buffer points at outside's memory instead of owning its own.
    referring.audio = juce::AudioBuffer<float> (channels, 1, 4);
    const auto deep = copyPreparedSample (referring);
    EXPECT_NE (deep->audio.getReadPointer (0), outside);
    EXPECT_EQ (deep->audio.getSample (0, 2), 3.0f);
}

TEST (LibrarySnapshot, EmptySnapshots)
{
    // The dedicated empty snapshot and a build from no entries must look the same.
    for (const auto& snapshot : { makeEmptyLibrarySnapshot(), std::shared_ptr<const SampleLibrarySnapshot> (buildLibrarySnapshot ({})) })
    {
        EXPECT_TRUE (snapshot->samples.empty());
        EXPECT_TRUE (snapshot->mapPositions.empty());
        EXPECT_TRUE (snapshot->byId.empty());
        // The id map keeps a load factor limit of 1.
        EXPECT_EQ (snapshot->byId.max_load_factor(), 1.0f);
        // The id looked up is hashSampleId of empty text, and even that key finds nothing.
        EXPECT_EQ (snapshot->findSample ("14650fb0739d0383"), nullptr);
    }
}

TEST (LibrarySnapshot, FirstSliceIsFoundUnderBothIds)
{
    const auto loop = folderPath ("loop.wav");
    const auto kick = folderPath ("kick.wav");
    const auto s0 = makeSound (loop, 0, 100, true, 500.0f);
    const auto s1 = makeSound (loop, 100, 250, true, 3000.0f);
    const auto k = makeSound (kick, 0, 80, false, 200.0f);
    // The null entry is dropped, leaving three sounds in their given order.
    const auto snapshot = buildLibrarySnapshot ({ s0, nullptr, s1, k });

    ASSERT_EQ (snapshot->samples.size(), 3u);
    EXPECT_EQ (snapshot->samples[1], s1);
    EXPECT_EQ (snapshot->findSample (s0->id), s0.get());
    // The loop's first slice also answers to the loop file's own id, which makes four ids for
    // three sounds.
    EXPECT_EQ (snapshot->findSample (makeFileSampleId (loop)), s0.get());
    EXPECT_EQ (snapshot->findSample (s1->id), s1.get());
    EXPECT_EQ (snapshot->findSample (k->id), k.get());
    EXPECT_EQ (snapshot->findSample ("ffffffffffffffff"), nullptr);
    EXPECT_EQ (snapshot->byId.size(), 4u);

    ASSERT_EQ (snapshot->mapPositions.size(), 3u);
    // Each sound gets one map position, with both coordinates within 0 to 1.
    for (const auto& [x, y] : snapshot->mapPositions)
    {
        EXPECT_GE (x, 0.0f);
        EXPECT_LE (x, 1.0f);
        EXPECT_GE (y, 0.0f);
        EXPECT_LE (y, 1.0f);
    }
}

TEST (LibrarySnapshot, EarlierSoundWinsAnId)
{
    const auto a = makeSound (folderPath ("a.wav"), 0, 10, false);
    auto copy = copyPreparedSample (*makeSound (folderPath ("b.wav"), 0, 20, false));
    // b is given a's id; both stay in samples, but lookups return the earlier a.
    copy->id = a->id;
    const std::shared_ptr<const PreparedSample> b = copy;
    const auto snapshot = buildLibrarySnapshot ({ a, b });
    EXPECT_EQ (snapshot->samples.size(), 2u);
    EXPECT_EQ (snapshot->findSample (a->id), a.get());

    // A whole-file id already taken by an earlier sound is not moved to a later first slice.
    const auto whole = makeSound (folderPath ("c.wav"), 0, 50, false);
    const auto firstSlice = makeSound (folderPath ("c.wav"), 0, 25, true);
    // whole keeps the file id, and firstSlice is found only under its slice id.
    const auto later = buildLibrarySnapshot ({ whole, firstSlice });
    EXPECT_EQ (later->findSample (makeFileSampleId (folderPath ("c.wav"))), whole.get());
    EXPECT_EQ (later->findSample (firstSlice->id), firstSlice.get());
}

TEST (LibrarySnapshot, RestoreOrder)
{
    const auto a = makeSound (folderPath ("a.wav"), 0, 10, false);
    const auto b = makeSound (folderPath ("b.wav"), 0, 20, false);
    const auto c = makeSound (folderPath ("c.wav"), 0, 30, false);

    LibraryEntries entries { a, b, c };
    Report report;
    // The identities name b then a. c, named by none, stays first, the named sounds follow in
    // saved order, and 3 entries are written to the report.
    orderLibraryEntries (entries, { identityOf (*b), identityOf (*a) }, report);
    EXPECT_EQ (entries, (LibraryEntries { c, b, a }));
    EXPECT_EQ (report.entryCount, 3);

    // No identities: nothing changes and the count is not written.
    LibraryEntries untouched { a, nullptr, b };
    Report unwritten;
    orderLibraryEntries (untouched, {}, unwritten);
    EXPECT_EQ (untouched, (LibraryEntries { a, nullptr, b }));
    EXPECT_EQ (unwritten.entryCount, -1);
}

TEST (LibrarySnapshot, RestoreOrderDropsWhatMatchesNoIdentity)
{
    const auto loop = folderPath ("loop.wav");
    const auto s0 = makeSound (loop, 0, 100, true);
    const auto s1 = makeSound (loop, 100, 200, true);
    const auto a = makeSound (folderPath ("a.wav"), 0, 10, false);

    struct Case
    {
        const char* what;
        std::vector<SampleIdentity> identities;
        LibraryEntries expected;
    };
    auto empty = [] (SampleIdentity i) { i.id.clear(); return i; };
    auto range = [] (SampleIdentity i, std::int64_t s, std::int64_t e) { i.sourceStartFrame = s; i.sourceEndFrame = e; return i; };
    // In these cases a sound is placed only when an identity matches its id, path and range
    // exactly, with a nonempty id, a nonempty range and a start of at least 0. Unmatched slices
    // and nulls are dropped, the whole-file a stays first, and a repeated identity places its
    // sound once.
    const Case cases[] = {
        { "both slices in saved order", { identityOf (*s1), identityOf (*s0) }, { a, s1, s0 } },
        { "a slice without identity is dropped", { identityOf (*s1) }, { a, s1 } },
        { "empty id", { empty (identityOf (*s0)), identityOf (*s1) }, { a, s1 } },
        { "empty range", { range (identityOf (*s0), 5, 5), identityOf (*s1) }, { a, s1 } },
        { "negative start", { range (identityOf (*s0), -1, 100), identityOf (*s1) }, { a, s1 } },
        { "range differs from the sound", { range (identityOf (*s0), 0, 99) }, { a } },
        { "repeated identity places once", { identityOf (*s0), identityOf (*s0) }, { a, s0 } },
        { "identity with an imported sound's id", { identityOf (*a), identityOf (*s0) }, { a, s0 } },
    };
    for (const auto& c : cases)
    {
        LibraryEntries entries { s0, nullptr, a, s1 };
        // This overload returns the count as an optional instead of writing a report; it must be
        // set and equal the number of kept entries.
        const auto count = orderLibraryEntries (entries, c.identities);
        EXPECT_EQ (entries, c.expected) << c.what;
        ASSERT_TRUE (count.has_value());
        EXPECT_EQ (*count, c.expected.size()) << c.what;
    }
}
