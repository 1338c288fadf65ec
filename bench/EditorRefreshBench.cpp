#include <benchmark/benchmark.h>

#include "DenseGroove.h"
#include "editor/VeldmoranAudioProcessorEditor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace veldmoran;
using veldmoran::bench::DenseGroove;

namespace
{
// The sound import worker held busy: it blocks reading a named pipe until the
// pipe's write end is opened and closed.
struct HeldImport
{
    juce::File pipe;

    explicit HeldImport (VeldmoranAudioProcessor& processor, const juce::File& folder)
        : pipe (folder.getChildFile ("held.wav"))
    {
        folder.createDirectory();
        ::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600);
        processor.importSamples ({ pipe.getFullPathName() });
    }

    ~HeldImport()
    {
        // Opening the write end meets the blocked reader; closing gives it end of file.
        const int fd = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY);
        if (fd >= 0)
            ::close (fd);
        pipe.deleteFile();
    }
};
} // namespace

// One 33 ms refresh of the window: snapshot, status line, texts, enabled
// states, and the snapshot moved into the view; dense groove, busy importer.
static void BM_EditorRefresh (benchmark::State& state)
{
    DenseGroove groove;
    const auto pipeFolder = juce::File::createTempFile ("kestravol-bench-pipe");
    std::unique_ptr<HeldImport> held;
    if (state.range (0) != 0)
        held = std::make_unique<HeldImport> (*groove.processor, pipeFolder);

    {
        VeldmoranAudioProcessorEditor editor (*groove.processor);
        editor.setControlTrayOpen (true);
        for (auto _ : state)
            editor.timerCallback();

        const auto& snapshot = editor.getView().getSnapshot();
        state.counters["hits"] = (double) snapshot.events.size();
        state.counters["workerBusy"] = snapshot.sampleAnalysisBusy ? 1.0 : 0.0;
        state.counters["progressShown"] = editor.getProgressBar().isVisible() ? 1.0 : 0.0;
    }
    held.reset();
    pipeFolder.deleteRecursively();
}
BENCHMARK (BM_EditorRefresh)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();
