#include <benchmark/benchmark.h>

#include "DenseGroove.h"
#include "editor/VeldmoranAudioProcessorEditor.h"

#include "export/ExportSettings.h"

using namespace veldmoran;
using veldmoran::bench::DenseGroove;

// One 33 ms refresh of the window: snapshot, status line, texts, enabled
// states, and the snapshot moved into the view; dense groove, with (argument 1)
// the export worker busy rendering a long arrangement on its own thread.
static void BM_EditorRefresh (benchmark::State& state)
{
    DenseGroove groove;
    const auto exportFolder = juce::File::createTempFile ("kestravol-bench-export");
    exportFolder.createDirectory();
    {
        VeldmoranAudioProcessorEditor editor (*groove.processor);
        editor.setControlTrayOpen (true);
        if (state.range (0) != 0)
        {
            ExportSettings settings;
            settings.baseName = "Bench";
            groove.processor->getParameterTree().getParameter ("bars")->setValueNotifyingHost (0.8f); // 256 bars
            groove.processor->handleUpdateNowIfNeeded();
            editor.getExportService().startExport (groove.processor->captureExportSnapshot(), settings, exportFolder);
        }
        for (auto _ : state)
            editor.timerCallback();

        state.counters["hits"] = (double) editor.getView().getSnapshot().events.size();
        state.counters["exportBusyAtEnd"] = editor.getExportService().isBusy() ? 1.0 : 0.0;
        state.counters["progressShown"] = editor.getProgressBar().isVisible() ? 1.0 : 0.0;
    }
    exportFolder.deleteRecursively();
}
BENCHMARK (BM_EditorRefresh)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();
