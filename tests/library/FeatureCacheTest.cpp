/*
 * Tests the text feature cache end to end. formatFeatureCache writes a version header and then one
 * line per record, sorted, holding a quoted key, a size, a time and 18 features; parseFeatureCache
 * reads that text back and names the failing line in its error. findCachedFeatures looks a record
 * up by key, size and time together. saveFeatureCacheFile and loadFeatureCacheFile move the text
 * to and from disk through a temporary file next to the target, whose failures must leave the old
 * file untouched.
 */
#include <gtest/gtest.h>

#include "library/FeatureCache.h"
#include "support/ScopedGlobalLocale.h"
#include "support/TempFolder.h"

#include <fstream>
#include <sstream>

using namespace veldmoran;

namespace
{
// Each slot holds a different value, so a mix-up between slots shows up; featuresFrom (0.25f)
// gives 0.25, 1.25, 2.25 and so on.
SoundFeatures featuresFrom (float first)
{
    std::array<float, SoundFeatures::count> v{};
    for (size_t i = 0; i < v.size (); ++i)
        v[i] = first + (float)i;
    return SoundFeatures::fromArray (v);
}

FeatureCacheRecord record (std::string key, std::uint64_t size, std::int64_t modified, SoundFeatures f = {})
{
    return {std::move (key), size, modified, f};
}

// Binary mode keeps the bytes exactly as written, so they can be compared with
// formatFeatureCache's output.
std::string readFile (const std::filesystem::path& p)
{
    std::ifstream in (p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf ();
    return s.str ();
}

std::string recordLine (const std::string& tail)
{
    return "VELDMORAN_FEATURE_CACHE\t1\n" + tail;
}

// The 18 feature fields of a record with default features, each after a tab, as the golden text
// below writes them.
const std::string zeros18 = "\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0";
} // namespace

TEST (FeatureCache, GoldenTextWithQuotedKeysInSortedOrder)
{
    std::array<float, SoundFeatures::count> values{};
    values[0] = 0.1f;
    values[1] = 1e-07f;
    values[4] = 440.0f;
    values[15] = -2.5f;
    const auto f = SoundFeatures::fromArray (values);

    const std::vector<FeatureCacheRecord> records{
        record ("C:\\drums\\snare \"dry\".wav", 20, -5),
        record ("C:\\drums\\kick.wav", 1000, 1700000000000000000, f),
        record ("C:\\drums\\kick.wav", 999, 7),
        record ("C:\\drums\\kick.wav", 999, 3),
    };
    // Records are sorted by key bytes, then size, then time, so the three kick records come first
    // (999/3, 999/7, 1000) and the snare last. Backslashes and quotes inside keys are escaped.
    // Floats carry enough digits to read back the same value: 0.1f is written as 0.100000001.
    const std::string expected =
        "VELDMORAN_FEATURE_CACHE\t1\n"
        "R\t\"C:\\\\drums\\\\kick.wav\"\t999\t3" +
        zeros18 +
        "\n"
        "R\t\"C:\\\\drums\\\\kick.wav\"\t999\t7" +
        zeros18 +
        "\n"
        "R\t\"C:\\\\drums\\\\kick.wav\"\t1000\t1700000000000000000\t0.100000001\t1.00000001e-07\t0\t0\t440"
        "\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t-2.5\t0\t0\n"
        "R\t\"C:\\\\drums\\\\snare \\\"dry\\\".wav\"\t20\t-5" +
        zeros18 + "\n";
    const auto text = formatFeatureCache (records.data (), records.size ());
    EXPECT_EQ (text, expected);

    // Another in-memory order writes the same file.
    const std::vector<FeatureCacheRecord> reversed (records.rbegin (), records.rend ());
    EXPECT_EQ (formatFeatureCache (reversed.data (), reversed.size ()), expected);

    // The error is preset so that the test can see a successful parse clear it.
    std::string error = "stale";
    const auto [parsed, ok] = parseFeatureCache (text, &error);
    ASSERT_TRUE (ok);
    EXPECT_EQ (error, "");
    // Parsed records keep file order, which is the sorted order: index 2 is the 1000-byte kick and
    // index 3 is the snare.
    ASSERT_EQ (parsed.size (), 4u);
    EXPECT_EQ (parsed[3].key, "C:\\drums\\snare \"dry\".wav");
    EXPECT_EQ (parsed[3].modifiedNanos, -5);
    EXPECT_EQ (parsed[2].features, f);
    EXPECT_EQ (parsed[2].fileSize, 1000u);
    // Formatting the parsed records again gives the same bytes, so the format round-trips.
    EXPECT_EQ (formatFeatureCache (parsed.data (), parsed.size ()), expected);
}

// A host that installs the user's locale as the C++ global locale changes nothing in the file.
TEST (FeatureCache, SameBytesUnderAUserLocaleWithADecimalComma)
{
    std::array<float, SoundFeatures::count> values{};
    values[0] = 0.1f;
    values[4] = 12345.5f;
    values[5] = 1234567.0f;
    const std::vector<FeatureCacheRecord> records{
        record ("/drums/kick.wav", 1234567, 1700000000000000000, SoundFeatures::fromArray (values)),
    };
    const auto classic = formatFeatureCache (records.data (), records.size ());
    // Under the classic locale, numbers are written with a point and no digit grouping.
    ASSERT_NE (classic.find ("\t12345.5\t1234567\t"), std::string::npos);

    // The locale uses a comma for decimals and a point for grouping, which would corrupt both
    // numbers if the writer used it.
    test::ScopedGlobalLocale scope (test::commaDecimalLocale ('.'));
    std::ostringstream probe;
    probe << 12345.5;
    ASSERT_EQ (probe.str (), "12.345,5"); // the locale is in effect for ordinary streams
    EXPECT_EQ (formatFeatureCache (records.data (), records.size ()), classic);
    // A null error pointer is allowed.
    const auto [parsed, ok] = parseFeatureCache (classic, nullptr);
    ASSERT_TRUE (ok);
    ASSERT_EQ (parsed.size (), 1u);
    EXPECT_EQ (parsed[0].features, records[0].features);
    EXPECT_EQ (parsed[0].fileSize, 1234567u);
}

TEST (FeatureCache, KeysCompareAsUnsignedBytesWithPrefixesFirst)
{
    // A key that is a prefix sorts before longer keys, and bytes compare unsigned, so 0xC3 sorts
    // after 'z'.
    EXPECT_TRUE (compareFeatureCacheRecords (record ("ab", 9, 9), record ("abc", 1, 1)));
    EXPECT_TRUE (compareFeatureCacheRecords (record ("z", 1, 1), record ("\xc3\xa9", 1, 1)));
    // Size is compared before time: size 1 sorts first even though its time 5 is larger than -5.
    // Time compares as a signed value.
    EXPECT_TRUE (compareFeatureCacheRecords (record ("a", 1, 5), record ("a", 2, -5)));
    EXPECT_TRUE (compareFeatureCacheRecords (record ("a", 1, -5), record ("a", 1, 5)));
    // Equal records are not less than each other, as a strict ordering requires.
    EXPECT_FALSE (compareFeatureCacheRecords (record ("a", 1, 5), record ("a", 1, 5)));
}

TEST (FeatureCache, ParseErrorsNameTheirLine)
{
    // A full record line without its line feed; dropping its last two characters removes one "\t0"
    // and leaves 17 features.
    const std::string good = "R\t\"k\"\t1\t2" + zeros18;
    struct Case
    {
        std::string text, error;
    };
    const std::vector<Case> cases{
        {"", "feature cache is empty"},
        {"\n", "feature cache has an invalid header"},
        {"VELDMORAN_FEATURE_CACHE\n", "feature cache has an invalid header"},
        {"VELDMORAN_FEATURE_CACHEX\t1\n", "feature cache has an invalid header"},
        {"VELDMORAN_FEATURE_CACHE\tone\n", "feature cache has an invalid header"},
        {"VELDMORAN_FEATURE_CACHE\t1\tmore\n", "feature cache header contains trailing data"},
        {"VELDMORAN_FEATURE_CACHE\t2\n", "unsupported feature cache schema version 2"},
        {recordLine (good + "\n\n" + good.substr (0, good.size () - 2) + "\n"),
         "invalid feature cache record at line 4"},
        {recordLine (good + "\t0\n"), "trailing data in feature cache record at line 2"},
        {recordLine (good + "\n   \n"), "invalid feature cache record at line 3"},
        {recordLine ("X\t\"k\"\t1\t2" + zeros18 + "\n"), "invalid feature cache record at line 2"},
        {recordLine ("R\t\"k\"\tbig\t2" + zeros18 + "\n"), "invalid feature cache record at line 2"},
        {recordLine ("R\t\"k\"\t1\t2\tnan" + zeros18.substr (2) + "\n"), "invalid feature cache record at line 2"},
        {recordLine ("R\t\"k\"\t1\t2\t1e39" + zeros18.substr (2) + "\n"), "invalid feature cache record at line 2"},
    };
    for (const auto& c : cases)
    {
        std::string error;
        const auto [records, ok] = parseFeatureCache (c.text, &error);
        EXPECT_FALSE (ok) << c.text;
        // Even when earlier lines were good, a failed parse returns no records at all.
        EXPECT_TRUE (records.empty ()) << c.text;
        EXPECT_EQ (error, c.error) << c.text;
    }
}

TEST (FeatureCache, AcceptedShapes)
{
    struct Case
    {
        std::string text;
        size_t records;
    };
    // Blanks may stand in for tabs, trailing blanks are ignored, the final line feed may be
    // missing, and a key may be unquoted. Duplicate keys are all kept.
    const std::vector<Case> cases{
        {"VELDMORAN_FEATURE_CACHE\t1\n", 0},
        {"VELDMORAN_FEATURE_CACHE 1", 0},
        {recordLine ("R\t\"k\"\t1\t2" + zeros18 + "\n\nR \"k\" 1 2" + zeros18 + "   \n"),
         2},                                              // blank line; equal keys kept
        {recordLine ("R\tplainKey\t1\t-2" + zeros18), 1}, // no final LF, unquoted key
    };
    for (const auto& c : cases)
    {
        std::string error = "x";
        const auto [records, ok] = parseFeatureCache (c.text, &error);
        EXPECT_TRUE (ok) << c.text << error;
        EXPECT_EQ (error, "");
        EXPECT_EQ (records.size (), c.records) << c.text;
    }
    // The error argument can be left out.
    EXPECT_EQ (parseFeatureCache (recordLine ("R\tplainKey\t1\t-2" + zeros18)).first.at (0).key, "plainKey");
}

TEST (FeatureCache, LookupNeedsKeySizeAndTime)
{
    const std::vector<FeatureCacheRecord> records{
        record ("/a.wav", 100, 5000000, featuresFrom (1.0f)),
        record ("/a.wav", 100, 7000000, featuresFrom (2.0f)),
        record ("/a.wav", 100, 7000000, featuresFrom (3.0f)),
    };
    // Two records match size and time here; the lookup returns the first one in list order.
    const auto* hit = findCachedFeatures (records.data (), records.size (), "/a.wav", 100, 7000000);
    ASSERT_NE (hit, nullptr);
    EXPECT_EQ (hit, &records[1]); // the first match in list order
    EXPECT_EQ (findCachedFeatures (records.data (), records.size (), "/a.wav", 101, 5000000), nullptr);
    EXPECT_EQ (findCachedFeatures (records.data (), records.size (), "/a.wav", 100, 5000000 + 1000000), nullptr);
    EXPECT_EQ (findCachedFeatures (records.data (), records.size (), "/a.wa", 100, 5000000), nullptr);
    // The key must match in full length: a trailing NUL byte makes it a different key.
    EXPECT_EQ (findCachedFeatures (records.data (), records.size (), std::string_view ("/a.wav\0", 7), 100, 5000000),
               nullptr);
    // A null array with a count of zero finds nothing.
    EXPECT_EQ (findCachedFeatures (nullptr, 0, "/a.wav", 100, 5000000), nullptr);
}

TEST (FeatureCache, SaveCreatesFoldersAndLoadsBack)
{
    test::TempFolder temp;
    // Two folders are missing, and one name contains a blank; saving has to create them.
    const auto path = std::filesystem::path (temp.get ().getFullPathName ().toStdString ()) / "Veldmoran Drums" /
                      "deep" / "feature-cache-v1.txt";
    const std::vector<FeatureCacheRecord> records{record ("C:\\x\\\"q\".wav", 7, -3, featuresFrom (0.25f)),
                                                  record ("b", 1, 1)};

    std::string error = "stale";
    ASSERT_TRUE (saveFeatureCacheFile (path, records.data (), records.size (), &error)) << error;
    EXPECT_EQ (error, "");
    EXPECT_EQ (readFile (path), formatFeatureCache (records.data (), records.size ()));
    // A successful save leaves no temporary file behind.
    EXPECT_FALSE (std::filesystem::exists (path.string () + ".tmp"));

    const auto [loaded, ok] = loadFeatureCacheFile (path, &error);
    ASSERT_TRUE (ok) << error;
    ASSERT_EQ (loaded.size (), 2u);
    EXPECT_EQ (loaded[0].key, "C:\\x\\\"q\".wav");
    EXPECT_EQ (loaded[0].features, featuresFrom (0.25f));
    EXPECT_EQ (loaded[0].modifiedNanos, -3);

    // A stale temporary file from an interrupted save is replaced.
    {
        // A leftover temporary file does not stop the next save, which writes only the first
        // record.
        std::ofstream (path.string () + ".tmp") << "junk";
    }
    ASSERT_TRUE (saveFeatureCacheFile (path, records.data (), 1, &error));
    EXPECT_EQ (loadFeatureCacheFile (path).first.size (), 1u);
}

TEST (FeatureCache, LoadAndSaveFailures)
{
    test::TempFolder temp;
    const std::filesystem::path root = temp.get ().getFullPathName ().toStdString ();
    std::string error;

    EXPECT_FALSE (loadFeatureCacheFile (root / "missing.txt", &error).second);
    EXPECT_EQ (error, "cannot open feature cache");

    {
        std::ofstream (root / "empty.txt");
    }
    EXPECT_FALSE (loadFeatureCacheFile (root / "empty.txt", &error).second);
    EXPECT_EQ (error, "feature cache is empty");

    const std::vector<FeatureCacheRecord> records{record ("k", 1, 1)};
    // An empty path is refused with its own message.
    EXPECT_FALSE (saveFeatureCacheFile ({}, records.data (), 1, &error));
    EXPECT_EQ (error, "feature cache path is empty");

    // A file where a parent folder should be.
    {
        // A plain file stands where a folder should be, so folder creation fails; the message
        // carries a reason after its fixed prefix.
        std::ofstream (root / "blocker") << "x";
    }
    EXPECT_FALSE (saveFeatureCacheFile (root / "blocker" / "cache.txt", records.data (), 1, &error));
    EXPECT_EQ (error.rfind ("cannot create feature cache directory: ", 0), 0u) << error;
    EXPECT_GT (error.size (), std::string ("cannot create feature cache directory: ").size ());
}

TEST (FeatureCache, FailedSaveKeepsTheOldFile)
{
    test::TempFolder temp;
    const std::filesystem::path root = temp.get ().getFullPathName ().toStdString ();
    const auto path = root / "feature-cache-v1.txt";
    const std::vector<FeatureCacheRecord> old{record ("old", 1, 1)};
    const std::vector<FeatureCacheRecord> fresh{record ("new", 2, 2)};
    ASSERT_TRUE (saveFeatureCacheFile (path, old.data (), 1));
    const auto oldText = readFile (path);

    // The temporary name is taken by a folder that cannot be removed.
    std::filesystem::create_directories (root / "feature-cache-v1.txt.tmp" / "inside");
    std::string error;
    EXPECT_FALSE (saveFeatureCacheFile (path, fresh.data (), 1, &error));
    // The temporary file cannot be opened because a folder holding a file has its name, and the
    // cache file keeps its old bytes.
    EXPECT_EQ (error, "cannot open temporary feature cache for writing");
    EXPECT_EQ (readFile (path), oldText);
    std::filesystem::remove_all (root / "feature-cache-v1.txt.tmp");

    // The rename cannot replace the target (here a folder holding a file):
    // the target stays as it was and the temporary file is left in place.
    const auto blocked = root / "blocked.txt";
    // The target is a folder that is not empty, so the final rename fails after the temporary file
    // was written in full. That folder remains, and the temporary file is left holding the new
    // text.
    std::filesystem::create_directories (blocked / "keep");
    EXPECT_FALSE (saveFeatureCacheFile (blocked, fresh.data (), 1, &error));
    EXPECT_EQ (error.rfind ("cannot atomically replace feature cache: ", 0), 0u) << error;
    EXPECT_GT (error.size (), std::string ("cannot atomically replace feature cache: ").size ());
    EXPECT_TRUE (std::filesystem::is_directory (blocked / "keep"));
    EXPECT_EQ (readFile (root / "blocked.txt.tmp"), formatFeatureCache (fresh.data (), 1));
}
