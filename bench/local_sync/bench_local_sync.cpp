// The sync host of the real program on the headless backend, with a page that answers each frame at once:
// - a 64 MiB frame from a raw client to the page's event, and the page's 64 MiB reply (a Uint8Array, so its bytes
//   travel raw) back to the client; counters: payload throughput each way, measured to the moment the page is
//   handed the event (before the page turns the raw bytes into its array of numbers), and the peak resident memory
//   the exchange added (ru_maxrss of this fresh process against its value before the first frame), in MiB and as
//   a multiple of the frame plus the event's payload as it travels;
// - 10,000 frames of 100 bytes over one raw connection, each answered by the page from within its event handler;
//   median and 90th percentile per exchange.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <random>
#include <thread>

#include "platform/base/large_buffer.hpp"
#include "shell/bridge/byte_refs.hpp"
#include "src/local_sync/frame.hpp"
#include "tests/src/local_sync/sync_fixture.hpp"

namespace {

using namespace sync_test;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBig = 64u << 20;

long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The page: the arrival of every client frame event, and the size of its payload as it travelled.
struct Page {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Clock::time_point> arrivals;
  std::size_t last_event_size = 0;
  // Runs inside the page's handler, so the page answers before it returns.
  std::function<void()> answer;

  void arrived(std::size_t size) {
    const auto now = Clock::now();
    if (answer) answer();
    std::lock_guard lock(mutex);
    last_event_size = size;
    arrivals.push_back(now);
    changed.notify_all();
  }
  void attach(SyncApp& sync) {
    auto& desktop = sync.running().desktop();
    desktop.on_event([this](const std::string&, shell::headless::PageEvent& e) {
      if (e.event != "local_sync://client_frame") return false;
      arrived(e.payload.size());
      return true;  // taken: not kept
    });
    desktop.on_raw_event([this](const std::string&, const std::string& event, const shell::PageValue& value) {
      if (event != "local_sync://client_frame") return false;
      std::size_t size = value.json.size();
      for (const auto& b : value.bytes) size += b.size();
      arrived(size);
      return true;
    });
  }
  Clock::time_point next_arrival() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !arrivals.empty(); });
    auto t = arrivals.front();
    arrivals.pop_front();
    return t;
  }
};

struct Bench {
  SyncApp sync{vorlix_lib::local_sync::SyncTimings{}};
  Page page;
  std::uint16_t port = 0;
  Bench() {
    page.attach(sync);
    port = sync.start_host();
  }
};

Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  std::mt19937_64 random(1);
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    const auto v = random();
    std::memcpy(out.data() + i, &v, 8);
  }
  return out;
}

void BM_Frame64MiB(benchmark::State& state) {
  Bench bench;
  const Bytes request = [] {
    auto payload = random_bytes(kBig);
    return *vorlix_lib::local_sync::encode_frame(1, payload);
  }();
  const Bytes reply = *vorlix_lib::local_sync::encode_frame(2, random_bytes(kBig - 5));
  const std::string reply_args = R"({"replyFrame":)" + shell::bridge::bytes_reference(0) + "}";
  Peer peer(bench.port, std::chrono::seconds(60));
  Bytes received(reply.size(), 1);  // the client's own buffer, touched before the clock runs
  const long rss_before = max_rss_kib();
  double to_page = 0, to_client = 0;
  std::size_t event_size = 0;
  long rss_peak = 0;
  for (auto _ : state) {
    std::vector<Bytes> buffers(1);  // what the page's Uint8Array is, before it is sent
    buffers[0] = reply;
    const auto start = Clock::now();
    std::thread sender([&] { peer.send(request); });
    const auto arrived = bench.page.next_arrival();
    sender.join();
    to_page += std::chrono::duration<double>(arrived - start).count();
    event_size = bench.page.last_event_size;
    const auto answer_start = Clock::now();
    auto answered =
        bench.sync.running().desktop().invoke_raw("main", "local_sync_host_reply", reply_args, std::move(buffers));
    const bool whole = peer.read_into(received);
    const auto done = Clock::now();
    to_client += std::chrono::duration<double>(done - answer_start).count();
    rss_peak = std::max(rss_peak, max_rss_kib());
    if (!whole || received != reply || !test_support::wait(std::move(answered)).ok) {
      state.SkipWithError("the reply did not arrive whole");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(done - start).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["to_page_MBps"] = kBig / (to_page / n) / 1e6;
  state.counters["to_client_MBps"] = kBig / (to_client / n) / 1e6;
  state.counters["event_MiB"] = static_cast<double>(event_size) / (1 << 20);
  state.counters["peak_added_MiB"] = static_cast<double>(rss_peak - rss_before) / 1024.0;
  state.counters["peak_vs_frame_plus_event"] =
      static_cast<double>(rss_peak - rss_before) * 1024.0 / static_cast<double>(kBig + event_size);
}
BENCHMARK(BM_Frame64MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_SmallFrames(benchmark::State& state) {
  Bench bench;
  const Bytes request = frame(1, std::string(95, 'q'));  // 100 bytes on the wire
  const Bytes reply = frame(2, std::string(95, 'r'));
  const std::string reply_args = R"({"replyFrame":)" + json_bytes(reply) + "}";
  auto& desktop = bench.sync.running().desktop();
  bench.page.answer = [&] { (void)desktop.invoke("main", "local_sync_host_reply", reply_args); };
  Peer peer(bench.port);
  std::vector<double> micros;
  micros.reserve(10'000);
  for (auto _ : state) {
    for (int i = 0; i < 10'000; ++i) {
      const auto start = Clock::now();
      peer.send(request);
      if (peer.read(reply.size()).size() != reply.size()) {
        state.SkipWithError("no reply");
        break;
      }
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }
  peer.close();
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p90_us"] = micros[micros.size() * 9 / 10];
  }
}
BENCHMARK(BM_SmallFrames)->Unit(benchmark::kMillisecond)->Iterations(1);

// Plain programs doing the same on this machine under its present load, to read the figures above against:
// blocking sockets on loopback, one thread per side.
struct LoopbackPair {
  int server = -1, client = -1;
  LoopbackPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    server = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    const int one = 1;
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~LoopbackPair() {
    ::close(server);
    ::close(client);
  }
};

bool send_all(int fd, const std::uint8_t* data, std::size_t n) {
  for (std::size_t done = 0; done < n;) {
    const auto r = ::send(fd, data + done, n - done, MSG_NOSIGNAL);
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}
bool recv_all(int fd, std::uint8_t* data, std::size_t n) {
  for (std::size_t done = 0; done < n;) {
    const auto r = ::recv(fd, data + done, n - done, 0);
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

// 64 MiB sent straight from a fresh buffer, read 8 KiB at a time into a fresh buffer.
void BM_PlainLoopback64MiB(benchmark::State& state) {
  const Bytes source = random_bytes(kBig);
  for (auto _ : state) {
    LoopbackPair pair;
    Bytes fresh = source;
    const auto start = Clock::now();
    std::thread sender([&] { send_all(pair.client, fresh.data(), fresh.size()); });
    Bytes body;
    body.reserve(kBig);
    platform::map_for_writing(body.data(), kBig);
    std::uint8_t chunk[8192];
    while (body.size() < kBig) {
      const auto r = ::recv(pair.server, chunk, sizeof chunk, 0);
      if (r <= 0) break;
      body.insert(body.end(), chunk, chunk + r);
    }
    sender.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["MBps"] = benchmark::Counter(static_cast<double>(kBig), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PlainLoopback64MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

// 100 bytes there and back, the answering thread handing each one to a second thread and back first (as the host
// hands a frame to the main thread and gets the page's answer back).
void BM_PlainExchange100B(benchmark::State& state) {
  LoopbackPair pair;
  std::mutex mutex;
  std::condition_variable changed;
  int handed = 0;  // 1: to the second thread, 2: back
  std::atomic<bool> stop{false};
  std::thread second([&] {
    std::unique_lock lock(mutex);
    while (!stop) {
      changed.wait(lock, [&] { return handed == 1 || stop; });
      if (stop) break;
      handed = 2;
      changed.notify_all();
    }
  });
  std::thread answering([&] {
    std::uint8_t buffer[100];
    while (recv_all(pair.server, buffer, sizeof buffer)) {
      {
        std::unique_lock lock(mutex);
        handed = 1;
        changed.notify_all();
        changed.wait(lock, [&] { return handed == 2; });
        handed = 0;
      }
      if (!send_all(pair.server, buffer, sizeof buffer)) break;
    }
  });
  std::vector<double> micros;
  std::uint8_t buffer[100] = {};
  for (auto _ : state) {
    for (int i = 0; i < 10'000; ++i) {
      const auto start = Clock::now();
      if (!send_all(pair.client, buffer, sizeof buffer) || !recv_all(pair.client, buffer, sizeof buffer)) break;
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }
  ::shutdown(pair.client, SHUT_RDWR);
  answering.join();
  {
    std::lock_guard lock(mutex);
    stop = true;
    changed.notify_all();
  }
  second.join();
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) state.counters["median_us"] = micros[micros.size() / 2];
}
BENCHMARK(BM_PlainExchange100B)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
