#include <gtest/gtest.h>

#include "library/FeatureCache.h"
#include "library/SampleImportService.h"
#include "support/AudioFixtures.h"
#include "support/ImportRecorder.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace veldmoran;

namespace
{
// File names as the file system holds them. Those that are not UTF-8 come from archives and
// shares made on other systems (a lone UTF-16 surrogate, a value past U+10FFFF, an overlong
// form, a stray continuation byte); the others are unusual but well-formed.
struct NameCase
{
    const char* what;
    std::string name;
    bool utf8;
    bool loop = false; // long enough to be cut into slices, whose keys embed the path
};

const std::vector<NameCase> nameCases{
    {"accents", "caf\xC3\xA9 cr\xC3\xA8me.wav", true},
    {"unpaired surrogate", "snare \xED\xA0\x80.wav", false},
    {"Hangul", "\xED\x95\x9C\xEA\xB8\x80 kick.wav", true},
    {"above U+10FFFF", "kick \xF4\x90\x80\x80.wav", false},
    {"overlong slash", "hat \xE0\x80\xAF.wav", false},
    {"emoji", "\xF0\x9F\xA5\x81 drum.wav", true},
    {"lone continuation byte", "tom \x80.wav", false},
    {"loop under a surrogate name", "loop \xED\xB0\x80.wav", false, true},
    {"U+10FFFF", "edge \xF4\x8F\xBF\xBF.wav", true},
};

// What a drop hands the window on Linux: the file manager's file:// address, every byte
// outside plain ASCII escaped, decoded by the framework exactly as its X11 drop code does.
juce::String droppedPath (const std::string& nativePath)
{
    juce::String uri ("file://");
    for (const unsigned char c : nativePath)
    {
        if (c < 0x80 && (std::isalnum (c) != 0 || c == '/' || c == '.' || c == '-' || c == '_'))
            uri << juce::String::charToString ((juce::juce_wchar)c);
        else
            uri << "%" << juce::String::toHexString ((int)c).paddedLeft ('0', 2).toUpperCase ();
    }
    return juce::URL::removeEscapeChars (uri.replace ("+", "%2B").replace ("file://", juce::String (), true));
}

std::vector<std::string> keysIn (const std::vector<FeatureCacheRecord>& records)
{
    std::vector<std::string> keys;
    for (const auto& r : records)
        keys.push_back (r.key);
    std::sort (keys.begin (), keys.end ());
    return keys;
}

std::string shown (const std::string& bytes)
{
    std::string out;
    for (const unsigned char c : bytes)
    {
        if (c >= 0x20 && c < 0x7F)
        {
            out += (char)c;
            continue;
        }
        char hex[8];
        std::snprintf (hex, sizeof hex, "\\x%02X", c);
        out += hex;
    }
    return out;
}

// Removes the oddly named files by their bytes: the framework's own walk sees their names as text.
struct RawFiles
{
    std::vector<std::string> paths;
    ~RawFiles ()
    {
        for (const auto& p : paths)
            ::unlink (p.c_str ());
    }
};
} // namespace

// Each name goes in by its path, the way a drop or the chooser adds it, into a fresh service as
// after a restart. Whatever the name, the sound is imported and the cache file still loads with
// every record saved before it; well-formed names keep being cached, and the others are left
// out of the file and analysed again next time.
TEST (FeatureCacheNames, EveryNameAddedByPathLeavesALoadableCache)
{
    test::TempFolder temp;
    test::ImportRecorder recorder;
    const auto sounds = temp.child ("sounds");
    ASSERT_TRUE (sounds.createDirectory ());
    const auto cacheFile = temp.child ("cache").getChildFile ("feature-cache-v1.txt");
    const std::filesystem::path cachePath (cacheFile.getFullPathName ().toStdString ());
    const std::string folder = sounds.getFullPathName ().toStdString () + "/";
    RawFiles raw;

    const auto writeSound = [&] (const std::string& name, bool loop)
    {
        // Written under a plain name, then given its own bytes by the system, so the name on
        // disk is exactly those bytes.
        const auto incoming = sounds.getChildFile ("incoming.wav");
        const double seconds = loop ? 6.0 : 0.3, spacing = loop ? 0.5 : 1.0;
        EXPECT_TRUE (test::writeWav (incoming, 48000.0, 1, (juce::int64)(seconds * 48000.0),
                                     [&] (int c, juce::int64 i) { return test::drumLoopSample (48000.0, spacing, i, c); }));
        const auto path = folder + name;
        EXPECT_EQ (std::rename (incoming.getFullPathName ().toRawUTF8 (), path.c_str ()), 0) << shown (path);
        raw.paths.push_back (path);
        struct stat info {};
        EXPECT_EQ (::stat (path.c_str (), &info), 0) << shown (path);
        return path;
    };

    std::size_t delivered = 0;
    const auto addByPath = [&] (std::vector<juce::String> files)
    {
        SampleImportService service (&recorder, cacheFile.getFullPathName ());
        service.requestImport (std::move (files), nullptr, false, false, true, {});
        auto result = recorder.waitFor (++delivered);
        return std::make_pair (result, service.getAnalysedSoundCount ());
    };

    std::vector<std::string> expectedKeys;
    std::vector<juce::String> everyPath;
    {
        const auto first = writeSound ("first.wav", false);
        everyPath.push_back (droppedPath (first));
        ASSERT_EQ (addByPath ({everyPath.back ()}).first.report.message, "1 sounds ready");
        expectedKeys.push_back (first);
    }

    std::uint64_t analysedAgainNextTime = 0;
    for (const auto& c : nameCases)
    {
        SCOPED_TRACE (c.what);
        const auto path = writeSound (c.name, c.loop);
        const auto dropped = droppedPath (path);
        // The path reaches the import holding the file's own bytes.
        ASSERT_EQ (dropped.toStdString (), path) << shown (dropped.toStdString ());
        everyPath.push_back (dropped);

        const auto [result, analysed] = addByPath ({dropped});
        ASSERT_NE (result.snapshot, nullptr);
        const auto& report = result.report;
        EXPECT_TRUE (report.missingFiles.empty ());
        EXPECT_EQ (report.failedCount + report.skippedCount, 0);
        ASSERT_GE (report.entryCount, 1);
        if (c.loop)
            EXPECT_EQ (report.choppedFileCount, 1);
        else
            EXPECT_EQ (report.message, "1 sounds ready");
        EXPECT_EQ (result.snapshot->samples.back ()->sourcePath.toStdString (), path);

        if (c.utf8)
            expectedKeys.push_back (path);
        else
            analysedAgainNextTime += (std::uint64_t)report.entryCount;

        std::string error;
        const auto [records, ok] = loadFeatureCacheFile (cachePath, &error);
        ASSERT_TRUE (ok) << error;
        std::sort (expectedKeys.begin (), expectedKeys.end ());
        EXPECT_EQ (keysIn (records), expectedKeys);
    }

    // Everything again in one import after another restart: only the sounds left out of the
    // file are measured again.
    const auto [result, analysed] = addByPath (everyPath);
    ASSERT_NE (result.snapshot, nullptr);
    EXPECT_EQ (result.report.failedCount + result.report.skippedCount, 0);
    EXPECT_EQ (analysed, analysedAgainNextTime);
    std::string error;
    EXPECT_TRUE (loadFeatureCacheFile (cachePath, &error).second) << error;
}

// The writer and the reader keep one rule: a record the reader would refuse is never written, and
// every record written is read back.
TEST (FeatureCacheNames, WriterLeavesOutWhatTheReaderRefuses)
{
    struct Case
    {
        const char* what;
        std::string key;
        float value;
        bool storable;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN ();
    const float inf = std::numeric_limits<float>::infinity ();
    const std::vector<Case> cases{
        {"plain", "/s/kick.wav", 1.0f, true},
        {"accents", "/s/caf\xC3\xA9.wav", 1.0f, true},
        {"Hangul", "/s/\xED\x95\x9C\xEA\xB8\x80.wav", 1.0f, true},
        {"emoji", "/s/\xF0\x9F\xA5\x81.wav", 1.0f, true},
        {"U+10FFFF", "/s/\xF4\x8F\xBF\xBF.wav", 1.0f, true},
        {"quote and backslash", "C:\\s\\\"q\".wav", 1.0f, true},
        {"tab and blank", "/s/a\tb c.wav", 1.0f, true},
        {"empty", "", 1.0f, true},
        {"slice key", "VELDMORAN_SLICE_V1|/s/\xC3\xA9.wav|0|10", 1.0f, true},
        {"unpaired surrogate", "/s/\xED\xA0\x80.wav", 1.0f, false},
        {"above U+10FFFF", "/s/\xF4\x90\x80\x80.wav", 1.0f, false},
        {"overlong slash", "/s/\xE0\x80\xAF.wav", 1.0f, false},
        {"lone continuation byte", "/s/\x80.wav", 1.0f, false},
        {"cut sequence", "/s/\xC3", 1.0f, false},
        {"slice of a surrogate name", "VELDMORAN_SLICE_V1|/s/\xED\xB0\x80.wav|0|10", 1.0f, false},
        {"line feed", "/s/a\nb.wav", 1.0f, false},
        {"not a number", "/s/nan.wav", nan, false},
        {"infinite", "/s/inf.wav", -inf, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SoundFeatures f;
        f.centroidHz = c.value;
        const std::vector<FeatureCacheRecord> records{{"/s/before.wav", 1, 2, {}}, {c.key, 3, 4, f}};
        EXPECT_EQ (isStorableFeatureCacheRecord (records[1]), c.storable);

        std::string error;
        const auto text = formatFeatureCache (records.data (), records.size ());
        const auto [parsed, ok] = parseFeatureCache (text, &error);
        EXPECT_TRUE (ok) << error;
        if (!ok)
            continue;
        ASSERT_EQ (parsed.size (), c.storable ? 2u : 1u);
        const auto found = [&] (const std::string& key)
        { return findCachedFeatures (parsed.data (), parsed.size (), key, key == c.key ? 3 : 1, key == c.key ? 4 : 2); };
        EXPECT_NE (found ("/s/before.wav"), nullptr);
        if (c.storable)
        {
            ASSERT_NE (found (c.key), nullptr);
            EXPECT_EQ (found (c.key)->features, f);
        }
    }

    // The reader refuses a written-out record under each key the writer leaves out.
    const std::string zeros18 = "\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0";
    for (const auto& c : cases)
    {
        if (c.storable || c.key.find ('\n') != std::string::npos || !std::isfinite (c.value))
            continue;
        SCOPED_TRACE (c.what);
        std::string error;
        const auto [parsed, ok] =
            parseFeatureCache ("VELDMORAN_FEATURE_CACHE\t1\nR\t\"" + c.key + "\"\t1\t2" + zeros18 + "\n", &error);
        EXPECT_FALSE (ok);
        EXPECT_EQ (error, "invalid feature cache record at line 2");
    }
}
