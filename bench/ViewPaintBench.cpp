#include <benchmark/benchmark.h>

#include "DenseGroove.h"
#include "view/VeldmoranView.h"

using namespace veldmoran;
using veldmoran::bench::DenseGroove;
using veldmoran::bench::showGroove;

// The whole groove view at its default size painted by the software renderer,
// with the dense groove's snapshot; argument: 0 GROOVE, 1 EDIT, 2 SOUNDS.
static void BM_PaintView (benchmark::State& state)
{
    DenseGroove groove;
    VeldmoranView view (*groove.processor);
    showGroove (view, groove, (ViewMode) state.range (0));
    const auto hits = view.getSnapshot().events.size();

    juce::Image image (juce::Image::ARGB, 1040, 600, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (image);
        view.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelAt (520, 300));
    }
    state.counters["hits"] = (double) hits;
}
BENCHMARK (BM_PaintView)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond)->UseRealTime();

// A forced hit layout of the dense groove's snapshot: visible list, order, stacks,
// scatter and radii; argument: 0 GROOVE, 1 EDIT.
static void BM_HitLayout (benchmark::State& state)
{
    DenseGroove groove;
    VeldmoranView view (*groove.processor);
    showGroove (view, groove, (ViewMode) state.range (0));

    for (auto _ : state)
    {
        view.layoutGrooveHits (true);
        benchmark::DoNotOptimize (view.getVisibleHits().data());
    }
    state.counters["events"] = (double) view.getSnapshot().events.size();
    state.counters["organism"] = (double) view.getVisibleHits().size();
}
BENCHMARK (BM_HitLayout)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond)->UseRealTime();
