// The highest rise, over a span, of what the whole process holds: the
// allocator's bytes in use and the resident set, read by one sampling thread
// the process keeps for every open span (process_sampler.cpp).
#pragma once

#include <cstdint>

namespace allocations {

class ProcessSampler {
public:
    ProcessSampler() = default;
    ProcessSampler(const ProcessSampler &) = delete;
    ProcessSampler &operator=(const ProcessSampler &) = delete;
    ~ProcessSampler();

    // whether this process's memory can be read at all
    static bool can_read();
    // reads the values at begin and has the sampling thread read on
    void start();
    // stops this span's sampling and reads once more; final after it
    void finish();
    std::int64_t heap_rise() const { return heap_rise_; }
    std::int64_t resident_rise() const { return resident_rise_; }
    // how often the heap was read while the span was open, not counting its
    // ends
    std::int64_t samples() const { return samples_; }
    // the span's length in seconds, and the CPU seconds the calling thread,
    // and the process's other threads but the sampler, spent over it (-1
    // where not read)
    double seconds() const { return seconds_; }
    double own_cpu() const { return own_cpu_; }
    double others_cpu() const { return others_cpu_; }

    // written by the sampling thread under its lock while the span is open
    std::int64_t heap_begin_ = -1;
    std::int64_t resident_begin_ = -1;
    std::int64_t heap_rise_ = 0;
    std::int64_t resident_rise_ = 0;
    std::int64_t samples_ = 0;
    std::int64_t began_ns_ = 0;

private:
    bool watching_ = false;
    bool finished_ = false;
    std::int64_t high_water_begin_ = -1;
    std::int64_t process_cpu_begin_ = -1;
    std::int64_t thread_cpu_begin_ = -1;
    std::int64_t sampler_cpu_begin_ = -1;
    double seconds_ = -1;
    double own_cpu_ = -1;
    double others_cpu_ = -1;
};

}  // namespace allocations
