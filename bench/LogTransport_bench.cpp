// The cost of one log call on the calling thread: the transport's pipe connection with a viewer
// reading (an in-process server that drains the channel) and with none listening, against
// spdlog's asynchronous logger (overrun-oldest, so that it never blocks either) writing the same
// lines to a file and to a null sink. Calls are timed in batches of 8; each benchmark reports the
// median and the 99th percentile per call, and the end prints their ratios.
//   logtransport_bench [google benchmark options]
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>
#include <string>
#include <thread>
#include <vector>

#include "lib/diagnostics/uLogTransport.h"
#include "lib/host/uHostPipe.h"
#include "lib/host/uHostProcess.h"
#include "lib/platform/uPlatformText.h"

namespace {

using TClock = std::chrono::steady_clock;
// Calls per timed sample: each sample is the batch's elapsed time divided by 8, so two clock
// readings are spread over eight calls.
constexpr int kBatch = 8;

struct TFigures {
  double Median = 0;
  double P99 = 0;
};
// Keyed by the name given to Measure; main reads it after every benchmark has run, printing the
// names in sorted order.
std::map<std::string, TFigures> Results;

// A viewer stand-in: accepts clients and reads everything they send.
class TDrain {
 public:
  // Without a server from Listen the accept thread ends at once; otherwise each accepted client
  // gets its own thread reading 64 KiB chunks until Read returns 0 or less.
  explicit TDrain(std::u16string name) : FServer(THostPipeServer::Listen(name, nullptr)) {
    FThread = std::thread([this] {
      while (FServer) {
        std::unique_ptr<THostPipe> pipe = FServer->Accept();
        if (!pipe) return;
        FReaders.emplace_back([p = std::move(pipe)] {
          std::vector<char> buffer(1 << 16);
          while (p->Read(buffer.data(), buffer.size()) > 0) {
          }
        });
      }
    });
  }
  // Close comes first so the accept loop can end; the join comes before any use of FReaders, which
  // the accept thread appends to; readers are detached, so the destructor does not wait on them.
  ~TDrain() {
    if (FServer) FServer->Close();
    FThread.join();
    for (auto& reader : FReaders) reader.detach();
  }

 private:
  std::unique_ptr<THostPipeServer> FServer;
  std::thread FThread;
  std::vector<std::thread> FReaders;
};

// Each benchmark iteration times kBatch calls with a running index, so items processed is
// iterations times 8; with 1000 sorted samples the median is sample 500 and the p99 sample 990.
template <typename TCall>
void Measure(benchmark::State& state, const std::string& name, TCall call) {
  std::vector<double> perCall;
  perCall.reserve(1 << 20);
  int64_t i = 0;
  for (auto _ : state) {
    const auto start = TClock::now();
    for (int k = 0; k < kBatch; ++k) call(i++);
    const auto end = TClock::now();
    // Samples stop once the reserved capacity of at least 1 << 20 is full, so push_back never
    // reallocates inside the timed loop.
    if (perCall.size() < perCall.capacity()) {
      perCall.push_back(std::chrono::duration<double, std::nano>(end - start).count() / kBatch);
    }
  }
  state.SetItemsProcessed(i);
  std::sort(perCall.begin(), perCall.end());
  // No iteration means no samples: no counters and no Results entry, so main's ratio skips any
  // pair that needs this name.
  if (perCall.empty()) return;
  TFigures figures{perCall[perCall.size() / 2], perCall[perCall.size() * 99 / 100]};
  state.counters["median_ns"] = figures.Median;
  state.counters["p99_ns"] = figures.P99;
  Results[name] = figures;
}

std::u16string Line(int64_t i) {
  return u"Extracting file " + TextFromUtf8(std::to_string(i)) +
         u" of the payload to C:\\Program Files\\Vardeno";
}
std::string LineUtf8(int64_t i) {
  return "Extracting file " + std::to_string(i) + " of the payload to C:\\Program Files\\Vardeno";
}

std::u16string BenchPipe() {
  return u"vardeno-bench-" + TextFromUtf8(std::to_string(HostProcessId()));
}

// Timing starts only once the transport reports a connected pipe to the drain, polled every 5 ms;
// the dropped counter reads PipeDropped after the measurement.
void TransportViewer(benchmark::State& state) {
  TDrain drain(BenchPipe());
  TLogTransport transport;
  transport.SetApplicationName(u"Setup.exe");
  transport.SetPipeName(BenchPipe());
  transport.SetConnectionText(u"pipe(async.enabled=\"true\")");
  auto main = transport.AddSession(u"Main");
  transport.SetEnabled(true);
  while (!transport.Counts().PipeConnected)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Measure(state, "transport, viewer", [&](int64_t i) { main->Message(Line(i)); });
  state.counters["dropped"] = static_cast<double>(transport.Counts().PipeDropped);
}

// The suffixed name has no server, so every call measures the unconnected path while the
// connection text asks to retry every second.
void TransportNoViewer(benchmark::State& state) {
  TLogTransport transport;
  transport.SetApplicationName(u"Setup.exe");
  transport.SetPipeName(BenchPipe() + u"-nobody");
  transport.SetConnectionText(u"pipe(reconnect=true, reconnect.interval=1s)");
  auto main = transport.AddSession(u"Main");
  transport.SetEnabled(true);
  Measure(state, "transport, no viewer", [&](int64_t i) { main->Message(Line(i)); });
}

// One worker thread and a queue of 8192; create_async_nb overruns the oldest entry instead of
// blocking, and drop_all releases the logger before its file is removed.
void SpdlogFile(benchmark::State& state) {
  const auto file = std::filesystem::temp_directory_path() / "vardeno-bench-spdlog.log";
  spdlog::init_thread_pool(8192, 1);
  auto logger =
      spdlog::create_async_nb<spdlog::sinks::basic_file_sink_mt>("bench-file", file.string(), true);
  Measure(state, "spdlog async, file", [&](int64_t i) { logger->info(LineUtf8(i)); });
  spdlog::drop_all();
  std::filesystem::remove(file);
}

void SpdlogNull(benchmark::State& state) {
  spdlog::init_thread_pool(8192, 1);
  auto logger = spdlog::create_async_nb<spdlog::sinks::null_sink_mt>("bench-null");
  Measure(state, "spdlog async, null sink", [&](int64_t i) { logger->info(LineUtf8(i)); });
  spdlog::drop_all();
}

BENCHMARK(TransportViewer)->UseRealTime();
BENCHMARK(TransportNoViewer)->UseRealTime();
BENCHMARK(SpdlogFile)->UseRealTime();
BENCHMARK(SpdlogNull)->UseRealTime();

}  // namespace

// Prints each name's median and p99, then ratios; ratio returns silently when either name is
// missing, for instance when a filter skipped it; 300 ns against 100 ns prints 3.00x.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nns per call on the calling thread (median / p99):\n");
  for (const auto& [name, figures] : Results) {
    std::printf("  %-26s %8.1f / %8.1f\n", name.c_str(), figures.Median, figures.P99);
  }
  const auto ratio = [](const char* a, const char* b) {
    if (!Results.count(a) || !Results.count(b)) return;
    std::printf("  %s against %s: median %.2fx, p99 %.2fx\n", a, b,
                Results[a].Median / Results[b].Median, Results[a].P99 / Results[b].P99);
  };
  ratio("transport, viewer", "spdlog async, file");
  ratio("transport, no viewer", "spdlog async, null sink");
  return 0;
}
