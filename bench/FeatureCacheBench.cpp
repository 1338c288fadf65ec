#include <benchmark/benchmark.h>

#include "library/FeatureCacheStore.h"
#include "library/PreparedSample.h"

#include <string>
#include <vector>

using namespace veldmoran;

namespace
{
std::string pathOf (std::size_t i)
{
    return "/Users/someone/Music/Samples/Library " + std::to_string (i / 500) + "/one-shot-" + std::to_string (i) +
           ".wav";
}

// What the import does for one unchanged file: the lookup of its sound, then its records replaced.
void reimportOneFile (FeatureCacheStore& store, const std::string& path)
{
    std::vector<FeatureCacheRecord> fresh{{path, 48000, 1700000000000000000, {}}};
    if (const auto* cached = store.find (path, 48000, 1700000000000000000))
        fresh.front ().features = cached->features;
    store.replaceFileRecords (path, std::move (fresh));
}
} // namespace

// A cache of N records (one chopped file of four slices in every ten), one file re-imported per
// iteration: the cost must not grow with N.
static void BM_FeatureCacheLookupAndReplace (benchmark::State& state)
{
    const auto records = (std::size_t)state.range (0);
    std::vector<FeatureCacheRecord> initial;
    initial.reserve (records);
    std::vector<std::string> paths;
    for (std::size_t i = 0; initial.size () < records; ++i)
    {
        paths.push_back (pathOf (i));
        if (i % 10 == 0)
            for (std::uint64_t s = 0; s < 4 && initial.size () < records; ++s)
                initial.push_back ({makeSliceCacheKey (paths.back (), s * 1000, s * 1000 + 1000), 48000,
                                    1700000000000000000, {}});
        else
            initial.push_back ({paths.back (), 48000, 1700000000000000000, {}});
    }
    FeatureCacheStore store (std::move (initial));
    // The first change after loading makes room for the growing list once; that is not per file.
    reimportOneFile (store, paths.front ());

    std::size_t next = 1;
    for (auto _ : state)
    {
        reimportOneFile (store, paths[next]);
        next = (next + 1) % paths.size ();
    }
    benchmark::DoNotOptimize (store.size ());
}

BENCHMARK (BM_FeatureCacheLookupAndReplace)->Arg (10000)->Arg (100000)->Arg (1000000);
