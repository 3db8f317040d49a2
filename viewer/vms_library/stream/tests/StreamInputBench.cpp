// Throughput of one site buffer: four producer threads (and, for comparison, one) push 1080p H.264 access
// units (refuse mode, retrying when refused, so every byte comes out again) while one consumer pops them,
// compared with a plain memcpy of the same bytes on one thread.

#include "H264Clip.h"
#include "viewer/vms_library/stream/StreamInput.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int kRounds = 8; // each producer pushes the clip this many times

const std::vector<testclip::Packet>& Units() {
    static const auto units = testclip::LoadAccessUnits("hd.h264");
    return units;
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// One pass: all producers push everything, the consumer pops until all of it came out.
double BufferPass(int producerCount, size_t* bytesOut) {
    const auto& units = Units();
    StreamInput in;
    in.SetBufferMode(0);
    std::atomic<int> producersLeft{producerCount};
    size_t totalBytes = 0;
    const auto start = std::chrono::steady_clock::now();
    std::thread consumer([&] {
        std::vector<uint8_t> area(524288);
        StreamPacketHeader h;
        for (;;) {
            if (in.PopStreamPacket(0, &h, area.data(), area.size()) == 0) {
                totalBytes += static_cast<size_t>(h.payloadSize);
                benchmark::DoNotOptimize(area.data());
            } else if (producersLeft.load() == 0 && in.PendingBytes(0) == 0) {
                break;
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < producerCount; ++p) {
        producers.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) {
                for (const auto& u : units) {
                    StreamPacketHeader h;
                    h.payloadSize = static_cast<int>(u.size());
                    while (in.PushStreamPacket(0, h, u.data()) != 0) {
                        std::this_thread::yield();
                    }
                }
            }
            --producersLeft;
        });
    }
    for (auto& t : producers) {
        t.join();
    }
    consumer.join();
    *bytesOut = totalBytes;
    return Seconds(std::chrono::steady_clock::now() - start);
}

// The same bytes copied once, one packet after the other, into a buffer of the site buffer's size.
double MemcpyPass(int producerCount, size_t* bytesOut) {
    const auto& units = Units();
    static std::vector<uint8_t> target(StreamBuffer::kCapacityBytes);
    size_t total = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int p = 0; p < producerCount * kRounds; ++p) {
        size_t at = 0;
        for (const auto& u : units) {
            if (at + u.size() > target.size()) {
                at = 0;
            }
            std::memcpy(target.data() + at, u.data(), u.size());
            benchmark::DoNotOptimize(target.data());
            at += u.size();
            total += u.size();
        }
    }
    *bytesOut = total;
    return Seconds(std::chrono::steady_clock::now() - start);
}

void BM_SiteBuffer(benchmark::State& state) {
    const int producerCount = static_cast<int>(state.range(0));
    double bufferSeconds = 0;
    double memcpySeconds = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        size_t b = 0;
        double s = BufferPass(producerCount, &b);
        state.SetIterationTime(s);
        bufferSeconds += s;
        bytes += b;
        size_t m = 0;
        memcpySeconds += MemcpyPass(producerCount, &m);
    }
    const double mb = static_cast<double>(bytes) / 1e6;
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["buffer_MBps"] = mb / bufferSeconds;
    state.counters["memcpy_MBps"] = mb / memcpySeconds;
    state.counters["slowdown_vs_memcpy"] = bufferSeconds / memcpySeconds;
    state.counters["packets"] = static_cast<double>(Units().size());
}
BENCHMARK(BM_SiteBuffer)
    ->ArgName("producers")
    ->Arg(4)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// The buffer's own cost without thread hand-over: one thread pushes a packet and pops it again.
void BM_SiteBufferPushPopOneThread(benchmark::State& state) {
    const auto& units = Units();
    StreamInput in;
    std::vector<uint8_t> area(524288);
    double bufferSeconds = 0;
    double memcpySeconds = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        StreamPacketHeader h;
        for (const auto& u : units) {
            h.payloadSize = static_cast<int>(u.size());
            in.PushStreamPacket(0, h, u.data());
            in.PopStreamPacket(0, &h, area.data(), area.size());
            benchmark::DoNotOptimize(area.data());
            bytes += u.size();
        }
        bufferSeconds += Seconds(std::chrono::steady_clock::now() - start);
        start = std::chrono::steady_clock::now();
        for (const auto& u : units) {
            std::memcpy(area.data(), u.data(), u.size());
            benchmark::DoNotOptimize(area.data());
        }
        memcpySeconds += Seconds(std::chrono::steady_clock::now() - start);
    }
    const double mb = static_cast<double>(bytes) / 1e6;
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["buffer_MBps"] = mb / bufferSeconds;
    state.counters["memcpy_MBps"] = mb / memcpySeconds;
    state.counters["slowdown_vs_memcpy"] = bufferSeconds / memcpySeconds;
}
BENCHMARK(BM_SiteBufferPushPopOneThread)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
