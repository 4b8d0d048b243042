// Pictures per second and latency from sample delivery to finished JPEG, for one
// camera of the substitute SDK (704x576 MJPEG at 25 frames per second) with 1, 4
// and 16 concurrent requesters, each asking for the next picture at once.
//
//   mod_marvik_bench [seconds per run] [size index]
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dvrsim/class_factory.h"
#include "mod_marvik/mk_client.h"
#include "mod_marvik/mod_marvik_server.h"

namespace {

// The scenario is written to a temporary file whose path goes into DVRSIM_SCENARIO before the
// module starts. The module is constructed with the same "bench", 5000, "bench", "bench" as the
// server address and user given here.
const char kWorld[] =
    "server name=\"Bench\" id=BENCH address=bench:5000\n"
    "user name=bench password=bench cameras=*\n"
    "camera id=CAM name=\"Bench\" codec=mjpeg size=704x576 fps=25\n";
const wchar_t kCamera[] = L"{BENCH-CAM}";

double Seconds(LONGLONG ticks) {
  // The counter frequency is read once, on the first call. Seconds divides a tick difference by
  // it; for example, 400000 ticks at 10000000 ticks per second give 0.04 s.
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  return ticks / frequency;
}

LONGLONG Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

struct CResult {
  size_t pictures = 0;
  size_t failures = 0;
  std::vector<double> latencies;  // ms
  size_t bytes = 0;
};

// Each requester keeps its own counters and merges them into result under the lock only after
// stop, so the request loop takes no lock. The lambda captures result, lock and stop by reference,
// which is sound only because every thread is joined before Run returns.
CResult Run(mod_marvik::CMkClientT& client, int requesters, double seconds, int resolution) {
  CResult result;
  std::mutex lock;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < requesters; ++t) {
    threads.emplace_back([&] {
      std::vector<double> latencies;
      size_t pictures = 0, failures = 0, bytes = 0;
      std::vector<unsigned char> body;
      // A requester asks again as soon as GetFrame returns, with no pacing. Both a false return
      // and an empty body count as one failure.
      while (!stop) {
        body.clear();
        int width = 0, height = 0;
        LONGLONG arrival = 0;
        if (client.GetFrame(kCamera, resolution, width, height, body, &arrival) && !body.empty()) {
          // Latency runs from the arrival tick that GetFrame reports to the counter value now,
          // converted to milliseconds.
          latencies.push_back(Seconds(Now() - arrival) * 1000.0);
          ++pictures;
          bytes += body.size();
        } else {
          ++failures;
        }
      }
      std::lock_guard<std::mutex> guard(lock);
      result.pictures += pictures;
      result.failures += failures;
      result.bytes += bytes;
      result.latencies.insert(result.latencies.end(), latencies.begin(), latencies.end());
    });
  }
  // The sleep is the measuring window. stop is checked only between requests, so each thread first
  // finishes the GetFrame it is in, and the run can last a little longer than seconds.
  Sleep(static_cast<DWORD>(seconds * 1000));
  stop = true;
  for (std::thread& thread : threads) thread.join();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // Without arguments a run lasts 5 s at size index 1; atof and atoi give 0 for text that is not a
  // number.
  double seconds = argc > 1 ? atof(argv[1]) : 5.0;
  int resolution = argc > 2 ? atoi(argv[2]) : 1;
  // COM is set up multithreaded before the class objects are registered. RevokeClassObjects and
  // then CoUninitialize undo both at the end.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(dvrsim::RegisterClassObjects())) {
    fprintf(stderr, "the substitute SDK could not be registered\n");
    return 1;
  }
  wchar_t folder[MAX_PATH], path[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  // With a unique value of 0, GetTempFileNameW creates the file itself; the scenario text is then
  // written into it.
  GetTempFileNameW(folder, L"scn", 0, path);
  if (FILE* file = _wfopen(path, L"wb")) {
    fputs(kWorld, file);
    fclose(file);
  }
  // The variable is set before the module is constructed and started.
  _wputenv_s(L"DVRSIM_SCENARIO", path);

  int status = 0;
  {
    mod_marvik::CModMarvikServer module("bench", 5000, "bench", "bench");
    module.Start();
    mod_marvik::CMkClientT& client = module.GetClient();
    // This waits up to 500 × 10 ms = 5 s for the controller to know the camera. After that the
    // runs start whether or not it was found.
    for (int i = 0; i < 500; ++i) {
      mod_marvik::CDVRMarvikControllerPtr controller = client.GetController();
      if (controller && controller->FindCameraById(kCamera)) break;
      Sleep(10);
    }
    // Warm-up: the camera starts and the encoder is made.
    Run(client, 1, 1.0, resolution);
    printf(
        "picture throughput, one 704x576 MJPEG camera at 25 fps, size index %d, %.1f s per run\n",
        resolution, seconds);
    printf("%-10s %12s %12s %12s %12s %12s\n", "requesters", "pictures/s", "lat mean ms",
           "lat p50 ms", "lat p95 ms", "unanswered");
    // The three runs share one client and follow one another, each after the previous one's
    // threads have joined.
    for (int requesters : {1, 4, 16}) {
      CResult r = Run(client, requesters, seconds, resolution);
      std::sort(r.latencies.begin(), r.latencies.end());
      double mean = 0;
      for (double l : r.latencies) mean += l;
      if (!r.latencies.empty()) mean /= r.latencies.size();
      // Percentiles take the element at index floor(q·(n−1)) of the sorted latencies. With 101
      // samples, p95 is index 95; with one sample, every percentile is that sample.
      auto at = [&](double q) {
        return r.latencies.empty() ? 0.0
                                   : r.latencies[static_cast<size_t>(q * (r.latencies.size() - 1))];
      };
      printf("%-10d %12.1f %12.2f %12.2f %12.2f %12zu\n", requesters, r.pictures / seconds, mean,
             at(0.5), at(0.95), r.failures);
      // The exit status becomes 1 if any run received no picture at all.
      if (r.pictures == 0) status = 1;
    }
  }
  dvrsim::RevokeClassObjects();
  DeleteFileW(path);
  CoUninitialize();
  return status;
}
