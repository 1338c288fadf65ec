/*
 * Times the view draining 256 queued hit notices over four timer ticks, with the clock under the
 * benchmark's control. The notices are built once from the dense groove's snapshot events.
 * Refilling the queue happens with timing paused, so only the ticks are measured. Five repetitions
 * report only aggregates, with a min statistic added.
 */
#include <benchmark/benchmark.h>

#include "DenseGroove.h"
#include "processor/VeldmoranAudioProcessor.h"
#include "view/VeldmoranView.h"

#include <algorithm>

using namespace veldmoran;
using veldmoran::bench::DenseGroove;
using veldmoran::bench::showGroove;

// 256 notices of the dense groove's hits waiting in the queue, drained by the
// view's timer (64 a tick) with every glow, ribbon and particle they start;
// argument: 0 GROOVE, 2 SOUNDS.
static void BM_DrainNoticesAndTick (benchmark::State& state)
{
    DenseGroove groove;
    VeldmoranView view (*groove.processor);
    showGroove (view, groove, (ViewMode) state.range (0));
    double clock = 1000.0;
    // The injected clock advances only by the loop's 16 per tick, so the animations see the same
    // time steps on every run.
    view.setUiClock ([&clock] { return clock; });

    const auto& events = view.getSnapshot().events;
    std::vector<HitTriggerNotice> notices (256);
    for (std::size_t i = 0; i < notices.size(); ++i)
    {
        // Indexing wraps, so fewer than 256 events are reused in turn; the snapshot needs at least
        // one event.
        const auto& e = events[i % events.size()];
        auto& n = notices[i];
        n.hitId = e.id;
        n.bar = e.bar;
        n.hasHit = 1;
        n.sampleIdPrefix = e.sampleId;
        n.role = e.role;
        n.gain = e.velocity;
        // Start times are 1 ms apart, from 0 to 0.255 seconds.
        n.startSeconds = n.blockStartSeconds = (double) i * 0.001;
    }

    auto& queue = groove.processor->getTriggerNoticeQueue();
    for (auto _ : state)
    {
        state.PauseTiming();
        for (const auto& n : notices)
            queue.push (n);
        state.ResumeTiming();
        // Four ticks at 64 notices each drain all 256 that were pushed.
        for (int tick = 0; tick < 4; ++tick)
        {
            clock += 16.0;
            view.timerCallback();
        }
        benchmark::DoNotOptimize (view.getParticlesSpawned());
    }
    state.counters["events"] = (double) events.size();
    // Drops are read once after all repetitions, so the counter covers pushes that did not fit
    // during the whole run.
    state.counters["drops"] = (double) queue.drops();
}
BENCHMARK (BM_DrainNoticesAndTick)->Arg (0)->Arg (2)->Unit (benchmark::kMicrosecond)->UseRealTime()->Repetitions (5)->ReportAggregatesOnly (true)
    ->ComputeStatistics ("min", [] (const std::vector<double>& v) { return *std::min_element (v.begin(), v.end()); });
