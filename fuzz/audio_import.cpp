// libFuzzer target: any audio file dropped as a folder of one file goes through the real
// sample import (format choice by extension, decoding, slicing, analysis, the feature cache)
// and ends as sounds or as a skipped file, never as a crash, a hang or a leak. The first
// byte of the input chooses the extension; the rest is the file.
#include "library/SampleImportService.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace
{
const char* const extensions[] = {".wav", ".aiff", ".flac", ".ogg", ".mp3"};

struct Delivery final : veldmoran::SampleImportService::Listener
{
    void sampleImportFinished (std::shared_ptr<const veldmoran::SampleLibrarySnapshot> delivered,
                               const veldmoran::ImportReport& delivery) override
    {
        const std::lock_guard<std::mutex> l (mutex);
        snapshot = std::move (delivered);
        report = delivery;
        done = true;
        arrived.notify_all ();
    }

    std::mutex mutex;
    std::condition_variable arrived;
    bool done = false;
    std::shared_ptr<const veldmoran::SampleLibrarySnapshot> snapshot;
    veldmoran::ImportReport report;
};

Delivery* delivery = nullptr;
veldmoran::SampleImportService* service = nullptr;
juce::File dropped;
juce::int64 modified = 1000000000000;

// Far beyond what the import of any fuzz input takes, and far inside libFuzzer's
// own -timeout: a worker that has not delivered by then is in a loop that will not end, and
// waiting for it without a bound would never report the input.
constexpr auto importBound = std::chrono::seconds (30);

[[noreturn]] void reportHang (const std::uint8_t* data, std::size_t size)
{
    std::fprintf (stderr,
                  "==audio_import== HANG: the import of a %zu-byte input (as %s) has not delivered within %lld s;"
                  " first bytes:",
                  size, extensions[data[0] % 5], (long long)importBound.count ());
    for (std::size_t i = 1; i < size && i <= 16; ++i)
        std::fprintf (stderr, " %02x", data[i]);
    std::fprintf (stderr, "\n");
    // libFuzzer keeps the input as a crash.
    std::abort ();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // In memory where there is such a folder: every import writes the feature cache.
    char shm[] = "/dev/shm/kestravol-fuzz-XXXXXX";
    char tmp[] = "/tmp/kestravol-fuzz-XXXXXX";
    const char* folder = ::mkdtemp (shm);
    if (folder == nullptr)
        folder = ::mkdtemp (tmp);
    if (folder == nullptr)
        std::abort ();
    juce::MessageManager::getInstance ();
    const juce::File base (folder);
    dropped = base.getChildFile ("dropped");
    if (!dropped.createDirectory ())
        std::abort ();
    delivery = new Delivery ();
    // One worker for the whole run: a thread start per input would dominate. A pool of 16 MiB
    // keeps each input quick and still reaches the pool limit's path.
    service = new veldmoran::SampleImportService (
        delivery, base.getChildFile ("cache").getChildFile ("feature-cache-v1.txt").getFullPathName (), 1u << 22);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    dropped.deleteRecursively ();
    if (!dropped.createDirectory ())
        std::abort ();
    const auto file = dropped.getChildFile (juce::String ("sound") + extensions[data[0] % 5]);
    // Written whole, even when empty (the framework's replaceWithData deletes the file then).
    std::FILE* out = std::fopen (file.getFullPathName ().toRawUTF8 (), "wb");
    if (out == nullptr || std::fwrite (data + 1, 1, size - 1, out) != size - 1 || std::fclose (out) != 0)
        std::abort ();
    // A new modification time each time: the feature cache must not answer for new bytes.
    if (!file.setLastModificationTime (juce::Time (modified += 1000)))
        std::abort ();

    {
        const std::lock_guard<std::mutex> l (delivery->mutex);
        delivery->done = false;
        delivery->snapshot.reset ();
    }
    // Every input starts from an empty library, as a first drop does.
    service->clear ();
    service->requestImport ({dropped.getFullPathName ()}, nullptr, false, false, true, {});
    std::unique_lock<std::mutex> l (delivery->mutex);
    if (!delivery->arrived.wait_for (l, importBound, [] { return delivery->done; }))
        reportHang (data, size);

    const auto& report = delivery->report;
    const auto& snapshot = delivery->snapshot;
    if (snapshot == nullptr || report.fileCount != 1 || report.skippedCount != 0 || report.message.isEmpty ())
        std::abort ();
    if ((std::size_t)report.entryCount != snapshot->samples.size ())
        std::abort ();
    if (snapshot->samples.empty () && report.failedCount + report.poolLimitedCount != 1)
        std::abort (); // a file that gave no sound is counted once
    for (const auto& sound : snapshot->samples)
        if (sound == nullptr || sound->audio.getNumSamples () < 1 || sound->audio.getNumChannels () < 1 ||
            sound->audio.getNumChannels () > 2)
            std::abort ();
    delivery->snapshot.reset ();
    return 0;
}
