// What writing a frame costs ndi-track's output thread: the csv and jsonl
// lines of a 12-tool frame, against the floor of copying the same bytes into
// a buffer that already has room (what any writer must at least do). Heap
// allocations are counted at malloc itself, since Qt allocates there and
// not through operator new.
//
//   bench_outputs [--benchmark_repetitions=3]
//
// After Google Benchmark's own output, a table per format: ns per frame for
// ours and the floor, their ratio, allocations per frame, and what ours costs
// as a share of one core at 400 frames a second.
#include "FramePrinter.h"

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
}

namespace {
std::atomic<bool> g_counting{false};
std::atomic<std::uint64_t> g_allocations{0};

void counted()
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* malloc(std::size_t size)
{
    counted();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size)
{
    counted();
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size)
{
    counted();
    return __libc_realloc(p, size);
}
}

namespace {

ndi_track::Frame twelveTools()
{
    auto data = std::make_shared<Velantor::TrackingStreamData>();
    data->timestamp = 1796774400123;
    for (int k = 0; k < 12; ++k) {
        const std::string id = "0" + std::to_string(10 + k);
        Velantor::TrackingInstrument i(Velantor::TrackerID(id, "610065", "Tool " + id), true);
        Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
        pose.topLeftCorner<3, 3>() =
            Eigen::AngleAxisd(0.1 * k + 0.05, Eigen::Vector3d(1, 2, 3).normalized())
                .toRotationMatrix();
        pose.block<3, 1>(0, 3) = Eigen::Vector3d(12.345 * k, -40.125 + k, -250.0 - 3.3 * k);
        i.matrix = pose;
        i.quality = 0.0731 + 0.001 * k;
        i.timestamp = data->timestamp;
        data->instruments.push_back(i);
    }
    return {123456, data};
}

struct Result {
    double ns = 0;
    double allocations = 0;
};
std::map<std::string, Result> g_results;

void printFrames(benchmark::State& state, ndi_track::OutputFormat format, const char* name)
{
    const ndi_track::FramePrinter printer(format);
    const ndi_track::Frame frame = twelveTools();
    g_allocations = 0;
    g_counting = true;
    for (auto _ : state) {
        std::string lines = printer.lines(frame);
        benchmark::DoNotOptimize(lines.data());
    }
    g_counting = false;
    state.counters["allocs/frame"] = benchmark::Counter(static_cast<double>(g_allocations.load()) /
                                                        static_cast<double>(state.iterations()));
    g_results[name].allocations =
        static_cast<double>(g_allocations.load()) / static_cast<double>(state.iterations());
}

void copyFloor(benchmark::State& state, ndi_track::OutputFormat format)
{
    const std::string lines = ndi_track::FramePrinter(format).lines(twelveTools());
    std::vector<char> buffer(lines.size());
    for (auto _ : state) {
        std::memcpy(buffer.data(), lines.data(), lines.size());
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
}

void csvLines(benchmark::State& s) { printFrames(s, ndi_track::OutputFormat::Csv, "csv"); }
void jsonlLines(benchmark::State& s) { printFrames(s, ndi_track::OutputFormat::Jsonl, "jsonl"); }
void csvFloor(benchmark::State& s) { copyFloor(s, ndi_track::OutputFormat::Csv); }
void jsonlFloor(benchmark::State& s) { copyFloor(s, ndi_track::OutputFormat::Jsonl); }

BENCHMARK(csvLines);
BENCHMARK(csvFloor);
BENCHMARK(jsonlLines);
BENCHMARK(jsonlFloor);

// Keeps each run's time per frame (the median of repetitions when asked).
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            if (aggregate && run.aggregate_name != "median") continue;
            if (!aggregate && repetitions > 1) continue;
            m_ns[run.run_name.function_name] = run.GetAdjustedCPUTime();
        }
    }
    int repetitions = 1;
    std::map<std::string, double> m_ns;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    Collector collector;
    for (int k = 1; k < argc; ++k)
        if (std::strncmp(argv[k], "--benchmark_repetitions=", 24) == 0)
            collector.repetitions = std::atoi(argv[k] + 24);
    benchmark::RunSpecifiedBenchmarks(&collector);

    std::printf("\n%-8s %14s %14s %8s %14s %18s\n", "format", "ours ns/frame", "floor ns/frame",
                "ratio", "allocs/frame", "% core at 400 Hz");
    for (const char* format : {"csv", "jsonl"}) {
        const double ours = collector.m_ns[std::string(format) + "Lines"];
        const double floor = collector.m_ns[std::string(format) + "Floor"];
        std::printf("%-8s %14.0f %14.0f %8.1f %14.1f %18.2f\n", format, ours, floor,
                    floor > 0 ? ours / floor : 0.0, g_results[format].allocations,
                    ours * 400 / 1e9 * 100);
    }
    return 0;
}
