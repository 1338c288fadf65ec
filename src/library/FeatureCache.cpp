/*
 * Reads and writes the feature cache as text: a header line holding the tag and schema version 1,
 * then one tab-separated 'R' line per record with its quoted key, size, time and the 18 values in
 * featureFields order. formatFeatureCache sorts records by key, size and time and drops any record
 * that isStorableFeatureCacheRecord refuses. parseFeatureCache refuses the whole text at the first
 * bad line. loadFeatureCacheFile reads the file whole before parsing it. saveFeatureCacheFile
 * writes a temporary sibling durably and renames it over the path, holding a process-wide mutex
 * the whole time.
 */
#include "library/FeatureCache.h"

#include "platform/AtomicFile.h"
#include "platform/RegularFile.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iomanip>
#include <locale>
#include <mutex>
#include <sstream>

namespace veldmoran
{
namespace
{
// The header's first word, which the parser compares exactly.
constexpr std::string_view headerTag = "VELDMORAN_FEATURE_CACHE";
constexpr std::size_t featureCount = 18;

// The 18 values in their file order.
constexpr std::array<float SoundFeatures::*, featureCount> featureFields{
    &SoundFeatures::rms,
    &SoundFeatures::peak,
    &SoundFeatures::durationSeconds,
    &SoundFeatures::transientStrength,
    &SoundFeatures::centroidHz,
    &SoundFeatures::rolloffHz,
    &SoundFeatures::flatness,
    &SoundFeatures::lowRatio,
    &SoundFeatures::midRatio,
    &SoundFeatures::highRatio,
    &SoundFeatures::zeroCrossingRate,
    &SoundFeatures::attackSeconds,
    &SoundFeatures::decaySeconds,
    &SoundFeatures::noisiness,
    &SoundFeatures::tonality,
    &SoundFeatures::pitchHz,
    &SoundFeatures::dynamicRangeDb,
    &SoundFeatures::crestFactor,
};

// A null error pointer lets callers skip the reason.
void setError (std::string* error, std::string text)
{
    if (error != nullptr)
        *error = std::move (text);
}

// The all-or-nothing failure value: an empty vector and false.
std::pair<std::vector<FeatureCacheRecord>, bool> failure (std::string* error, std::string text)
{
    setError (error, std::move (text));
    return {{}, false};
}

// A function-local static, so it is constructed on first use and every save in the process shares
// it.
std::mutex& cacheFileMutex ()
{
    static std::mutex m;
    return m;
}
} // namespace

bool isFeatureCacheKey (std::string_view key) noexcept
{
    // A line feed would split its record; a key that is not UTF-8 is not a path we can hold
    // as text (a name made elsewhere: a lone surrogate, an overlong form, a stray byte).
    return key.find ('\n') == std::string_view::npos && isValidUtf8 (key);
}

bool isStorableFeatureCacheRecord (const FeatureCacheRecord& record) noexcept
{
    return isFeatureCacheKey (record.key)
        && std::all_of (featureFields.begin (), featureFields.end (),
                        [&] (auto field) { return std::isfinite (record.features.*field); });
}

bool compareFeatureCacheRecords (const FeatureCacheRecord& a, const FeatureCacheRecord& b)
{
    // std::string compares bytes as unsigned values, a proper prefix first.
    if (const int c = a.key.compare (b.key); c != 0)
        return c < 0;
    if (a.fileSize != b.fileSize)
        return a.fileSize < b.fileSize;
    return a.modifiedNanos < b.modifiedNanos;
}

std::string formatFeatureCache (const FeatureCacheRecord* records, std::size_t count)
{
    std::vector<const FeatureCacheRecord*> sorted;
    sorted.reserve (count);
    for (std::size_t i = 0; i < count; ++i)
        sorted.push_back (records + i);
    // The stable sort keeps records that are equal in key, size and time in their input order, so
    // the first of them stays first after a save and a load.
    std::stable_sort (sorted.begin (), sorted.end (),
                      [] (const FeatureCacheRecord* a, const FeatureCacheRecord* b)
                      { return compareFeatureCacheRecords (*a, *b); });

    std::ostringstream out;
    // The classic locale gives a '.' decimal point and no digit grouping whatever the global
    // locale is; the parser reads with the same locale.
    out.imbue (std::locale::classic ());
    // Nine significant digits are enough for every float to read back to the same value.
    out << std::setprecision (9);
    out << headerTag << '\t' << 1 << '\n';
    for (const auto* r : sorted)
    {
        // Skipped rather than written, since the parser would refuse the whole file over it.
        if (!isStorableFeatureCacheRecord (*r))
            continue;
        // std::quoted wraps the key in double quotes and escapes quotes and backslashes, so a path
        // with tabs or spaces stays one field.
        out << 'R' << '\t' << std::quoted (r->key) << '\t' << r->fileSize << '\t' << r->modifiedNanos;
        for (auto field : featureFields)
            out << '\t' << r->features.*field;
        out << '\n';
    }
    return out.str ();
}

std::pair<std::vector<FeatureCacheRecord>, bool> parseFeatureCache (std::string_view text, std::string* error)
{
    // Cleared first, so a successful parse leaves the error empty.
    setError (error, {});
    // Empty text fails, but a header followed by no records is a valid, empty cache.
    if (text.empty ())
        return failure (error, "feature cache is empty");

    std::vector<FeatureCacheRecord> records;
    std::size_t lineStart = 0;
    std::uint64_t lineNumber = 0;
    while (lineStart < text.size () || lineNumber == 0)
    {
        // find gives npos when no line feed follows, and min clamps that to the text end, so a
        // last line without a line feed is still read.
        const auto lineEnd = std::min (text.find ('\n', lineStart), text.size ());
        const std::string line (text.substr (lineStart, lineEnd - lineStart));
        // This can pass the end by one, which ends the loop, so a final line feed adds no empty
        // line.
        lineStart = lineEnd + 1;
        ++lineNumber;

        std::istringstream in (line);
        in.imbue (std::locale::classic ());

        // The header is split on any whitespace, so a tab or spaces both separate the tag from the
        // version.
        if (lineNumber == 1)
        {
            std::string word;
            std::uint32_t version = 0;
            if (!(in >> word >> version) || word != headerTag)
                return failure (error, "feature cache has an invalid header");
            std::string extra;
            // Any further word after the version fails the header.
            if (in >> extra)
                return failure (error, "feature cache header contains trailing data");
            if (version != 1)
                return failure (error, "unsupported feature cache schema version " + std::to_string (version));
            continue;
        }

        // Only a truly empty line is skipped; a line holding just spaces fails the tag read below.
        if (line.empty ())
            continue;

        const auto invalid = [&]
        { return failure (error, "invalid feature cache record at line " + std::to_string (lineNumber)); };
        char tag = 0;
        FeatureCacheRecord record;
        if (!(in >> tag) || tag != 'R')
            return invalid ();
        // A key written without quotes is read as one whitespace-delimited word.
        if (!(in >> std::quoted (record.key) >> record.fileSize >> record.modifiedNanos))
            return invalid ();
        for (auto field : featureFields)
            if (!(in >> record.features.*field))
                return invalid ();
        // The same rule the writer applies, so a record the writer would drop refuses the whole
        // file here.
        if (!isStorableFeatureCacheRecord (record))
            return invalid ();
        in >> std::ws;
        // After skipping whitespace only end of line may remain, so a nineteenth value fails the
        // record.
        if (!in.eof ())
            return failure (error, "trailing data in feature cache record at line " + std::to_string (lineNumber));
        records.push_back (std::move (record));
    }
    return {std::move (records), true};
}

std::pair<std::vector<FeatureCacheRecord>, bool> loadFeatureCacheFile (const std::filesystem::path& path,
                                                                       std::string* error)
{
    setError (error, {});
    // A read error must end as a text, not an exception (a stream buffer iterator throws), and
    // a pipe at the cache path must not hold the worker.
    std::string text;
    switch (readWholeRegularFile (path.c_str (), text))
    {
    case WholeFileRead::ok:
        break;
    case WholeFileRead::cannotOpen:
        return failure (error, "cannot open feature cache");
    case WholeFileRead::readFailed:
        return failure (error, "failed while reading feature cache");
    }
    // The parse sets the error again with its own result.
    return parseFeatureCache (text, error);
}

bool saveFeatureCacheFile (const std::filesystem::path& path, const FeatureCacheRecord* records, std::size_t count,
                           std::string* error)
{
    setError (error, {});
    // Refused before taking the lock or touching the disk.
    if (path.empty ())
    {
        setError (error, "feature cache path is empty");
        return false;
    }

    // Held through the rename, so two saves never interleave their writes to the one temporary
    // path.
    const std::lock_guard<std::mutex> lock (cacheFileMutex ());

    std::error_code ec;
    if (path.has_parent_path ())
    {
        // With an error code this does not throw, and a directory that already exists is no error.
        std::filesystem::create_directories (path.parent_path (), ec);
        if (ec)
        {
            setError (error, "cannot create feature cache directory: " + ec.message ());
            return false;
        }
    }

    // Appends to the file name itself, for example cache.txt becomes cache.txt.tmp.
    auto temporary = path;
    temporary += ".tmp";
    // Clears a temporary left by an earlier save that did not finish.
    std::filesystem::remove (temporary, ec);

    AtomicWriteError writeError;
    // The whole text is formatted before anything is written.
    if (!writeFileDurably (temporary, formatFeatureCache (records, count), &writeError))
    {
        setError (error, writeError.step == AtomicWriteStep::createTemporary
                             ? "cannot open temporary feature cache for writing"
                             : "failed while writing temporary feature cache");
        return false;
    }
    if (!replaceFileAtomically (temporary, path, &writeError))
    {
        setError (error, "cannot atomically replace feature cache: " + writeError.systemText ());
        return false;
    }
    return true;
}

// A linear scan that returns the first match in array order, the same record
// FeatureCacheStore::find chooses.
const FeatureCacheRecord* findCachedFeatures (const FeatureCacheRecord* records, std::size_t count,
                                              std::string_view key, std::uint64_t fileSize, std::int64_t modifiedNanos)
{
    for (std::size_t i = 0; i < count; ++i)
        if (records[i].key == key && records[i].fileSize == fileSize && records[i].modifiedNanos == modifiedNanos)
            return records + i;
    return nullptr;
}
} // namespace veldmoran
