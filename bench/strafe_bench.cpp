// The counter-strafe monitor's cost per input event. The path with the monitor off runs for every
// key and click of the whole desktop, so it must stay far below a microsecond.
// Each runs five times; the median is the figure to read.
#include <benchmark/benchmark.h>

#include <array>

#include "app/strafe/strafe.h"
#include "platform/linux/raw_input.h"

namespace {

using platform::InputKind;

// Time per event rather than per loop pass, for passes that deliver `n` events.
void per_event(benchmark::State& state, double n) {
    state.counters["per_event"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_EventWithMonitorOff(benchmark::State& state) {
    app::StrafeMonitor& monitor = app::init_strafe_state();  // the listener's own path
    const std::array<InputKind, 4> kinds{InputKind::APress, InputKind::ARelease, InputKind::LeftPress,
                                         InputKind::Other};
    std::size_t i = 0;
    for (auto _ : state) monitor.on_input_event(kinds[i++ & 3]);
    per_event(state, 1);
}
BENCHMARK(BM_EventWithMonitorOff)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_KeyPressAndReleaseWithMonitorOn(benchmark::State& state) {
    app::StrafeMonitor monitor([](const std::string&, const core::Json&) {});
    monitor.strafe_start();
    for (auto _ : state) {
        monitor.on_input_event(InputKind::APress);
        monitor.on_input_event(InputKind::ARelease);
    }
    per_event(state, 2);
}
BENCHMARK(BM_KeyPressAndReleaseWithMonitorOn)->Repetitions(5)->ReportAggregatesOnly(true);

// A measured click with 200 kept samples: the snapshot, and its text for each of the two events.
void BM_MeasuredClickWith200Samples(benchmark::State& state) {
    app::StrafeMonitor monitor(
        [](const std::string&, const core::Json& payload) { benchmark::DoNotOptimize(payload.dump()); });
    monitor.strafe_start();
    monitor.on_input_event(InputKind::DPress);  // held: every A press is a switch
    auto switch_once = [&] {
        monitor.on_input_event(InputKind::APress);
        monitor.on_input_event(InputKind::ARelease);
    };
    for (int i = 0; i < 200; ++i) {
        switch_once();
        monitor.on_input_event(InputKind::LeftPress);
    }
    for (auto _ : state) {
        state.PauseTiming();
        switch_once();
        state.ResumeTiming();
        monitor.on_input_event(InputKind::LeftPress);
    }
    per_event(state, 1);
}
BENCHMARK(BM_MeasuredClickWith200Samples)->Repetitions(5)->ReportAggregatesOnly(true);

// The listener's turn of one raw event into the monitor's event.
void BM_RawEventToKind(benchmark::State& state) {
    platform::MovementKeys keys;
    keys.by_code[38] = platform::MovementKeys::KeyA;
    keys.by_code[40] = platform::MovementKeys::KeyD;
    struct Raw {
        platform::RawType type;
        int detail;
    };
    const std::array<Raw, 8> raws{{{platform::RawType::Press, 38},
                                   {platform::RawType::Release, 38},
                                   {platform::RawType::Press, 40},
                                   {platform::RawType::Release, 40},
                                   {platform::RawType::Press, 24},
                                   {platform::RawType::Button, 1},
                                   {platform::RawType::Button, 3},
                                   {platform::RawType::Release, 24}}};
    std::size_t i = 0;
    for (auto _ : state) {
        const Raw& r = raws[i++ & 7];
        benchmark::DoNotOptimize(platform::raw_input_kind(r.type, r.detail, keys));
    }
    per_event(state, 1);
}
BENCHMARK(BM_RawEventToKind)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
