// What the whole process held over a span: one thread, started at the first
// span and kept, reads the allocator's bytes in use (glibc's mallinfo2) and
// the resident set (/proc/self/statm) while any span is open, and keeps, for
// each open span, the highest rise of each above its value at the span's
// begin. It sees what the calling thread's numpy count does not: the threads
// a model's call hands its work to, whether started in the call or kept from
// before (a pool kept from the fit, a module-level executor), however they
// were started, and memory not held in numpy arrays. It also sees what other
// threads hold meanwhile, which makes a stacked call smaller, never larger.
//
// A short-lived peak may fall between two readings, and a loaded machine may
// leave the thread waiting for a core: it reads without pause for a span's
// first milliseconds (a call of one copy is short), then every 100 us, then
// every 500 us. mallinfo2 walks every free block of every arena under that
// arena's lock (1 ms in a process of many freed small arrays, 7 us in a
// fresh one), which the model's own threads then wait for: past a span's
// first milliseconds the heap is read no more often than at ten times what
// its last reading took, the resident set (12 us, no lock a model takes) at
// every turn. Each span keeps how often
// the heap was read during it, so that its reader can tell a reading that
// kept up from one that did not.
// The resident high-water mark (VmHWM), read at both ends, gives a peak that
// was a new high for the process exactly, however short.
//
// The thread runs no Python code; its lock is held only to note spans and
// their readings, never while user code runs.
#include "process_sampler.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
#include <malloc.h>
#define VANTREL_HEAP_IN_USE 1
#endif

namespace allocations {
namespace {

constexpr std::int64_t dense_for_ns = 5000000;
constexpr auto short_interval = std::chrono::microseconds(100);
constexpr std::int64_t slow_after_ns = 30000000;
constexpr auto long_interval = std::chrono::microseconds(500);

std::int64_t clock_ns(clockid_t clock) {
    timespec now{};
    if (clock_gettime(clock, &now) != 0) return -1;
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::int64_t page_bytes() {
    static const std::int64_t bytes = [] {
        long size = sysconf(_SC_PAGESIZE);
        return size > 0 ? static_cast<std::int64_t>(size) : 4096;
    }();
    return bytes;
}

std::int64_t heap_now() {
#ifdef VANTREL_HEAP_IN_USE
    struct mallinfo2 info = mallinfo2();
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
#else
    return -1;
#endif
}

std::int64_t resident_now() {
    int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[128];
    ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    ::close(fd);
    if (got <= 0) return -1;
    text[got] = '\0';
    char *rest = nullptr;
    std::strtoll(text, &rest, 10);  // the program's size; the resident pages follow
    return static_cast<std::int64_t>(std::strtoll(rest, nullptr, 10)) * page_bytes();
}

// The resident high-water mark in bytes, -1 where it cannot be read.
std::int64_t resident_high_water() {
    std::FILE *file = std::fopen("/proc/self/status", "re");
    if (file == nullptr) return -1;
    char line[256];
    std::int64_t found = -1;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) {
            found = std::strtoll(line + 6, nullptr, 10) * 1024;
            break;
        }
    }
    std::fclose(file);
    return found;
}

// heap < -1: not read this time
void note(ProcessSampler &span, std::int64_t heap, std::int64_t resident) {
    if (heap >= 0 && span.heap_begin_ >= 0) {
        span.heap_rise_ = std::max(span.heap_rise_, heap - span.heap_begin_);
        ++span.samples_;
    }
    if (resident >= 0 && span.resident_begin_ >= 0)
        span.resident_rise_ = std::max(span.resident_rise_, resident - span.resident_begin_);
}

// The sampling thread and the spans it reads for. Never freed: the thread
// may still wait on them while the process exits.
struct Sampler {
    std::mutex lock;
    std::condition_variable woken;
    std::vector<ProcessSampler *> open;
    pid_t owner = 0;
    pthread_t thread{};
    bool running = false;

    void run() {
        std::int64_t heap_next = 0;
        bool dense = true;
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            woken.wait(held, [this] { return !open.empty(); });
            held.unlock();
            std::int64_t heap = -2;
            const std::int64_t before = clock_ns(CLOCK_MONOTONIC);
            // a span's first milliseconds read the heap back to back: a
            // short call's peak is there or nowhere, and the model's threads
            // wait on the arenas' locks for a few milliseconds at most
            if (before >= heap_next || dense) {
                heap = heap_now();
                const std::int64_t took = clock_ns(CLOCK_MONOTONIC) - before;
                heap_next = before + 10 * took;
            }
            const std::int64_t resident = resident_now();
            const std::int64_t now = clock_ns(CLOCK_MONOTONIC);
            held.lock();
            std::int64_t youngest = slow_after_ns;
            for (ProcessSampler *span : open) {
                note(*span, heap, resident);
                youngest = std::min(youngest, now - span->began_ns_);
            }
            dense = youngest < dense_for_ns;
            if (dense) {
                held.unlock();
                std::this_thread::yield();
                held.lock();
            } else {
                woken.wait_for(held, youngest < slow_after_ns ? short_interval : long_interval);
            }
        }
    }
};

Sampler &sampler() {
    static Sampler *kept = new Sampler();
    return *kept;
}

// With the sampler's lock held: a thread of this process samples.
bool ensure_thread(Sampler &s) {
    const pid_t pid = ::getpid();
    // a child forked while it ran has no such thread
    if (s.running && s.owner == pid) return true;
    s.running = false;
    s.open.clear();
    try {
        std::thread started([&s] { s.run(); });
        s.thread = started.native_handle();
        started.detach();
    } catch (const std::system_error &) {
        return false;
    }
    s.owner = pid;
    s.running = true;
    return true;
}

std::int64_t sampler_cpu(Sampler &s) {
    clockid_t clock;
    if (!s.running || pthread_getcpuclockid(s.thread, &clock) != 0) return -1;
    return clock_ns(clock);
}

}  // namespace

bool ProcessSampler::can_read() {
#ifdef VANTREL_HEAP_IN_USE
    return true;
#else
    return resident_now() >= 0;
#endif
}

void ProcessSampler::start() {
    Sampler &s = sampler();
    process_cpu_begin_ = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
    thread_cpu_begin_ = clock_ns(CLOCK_THREAD_CPUTIME_ID);
    high_water_begin_ = resident_high_water();
    heap_begin_ = heap_now();
    resident_begin_ = resident_now();
    began_ns_ = clock_ns(CLOCK_MONOTONIC);
    {
        std::lock_guard<std::mutex> held(s.lock);
        if (ensure_thread(s)) {
            sampler_cpu_begin_ = sampler_cpu(s);
            s.open.push_back(this);
            watching_ = true;
        }
    }
    s.woken.notify_all();
}

void ProcessSampler::finish() {
    if (finished_) return;
    Sampler &s = sampler();
    const std::int64_t process_cpu_end = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
    const std::int64_t thread_cpu_end = clock_ns(CLOCK_THREAD_CPUTIME_ID);
    const std::int64_t ended = clock_ns(CLOCK_MONOTONIC);
    std::int64_t sampler_cpu_end = -1;
    {
        std::lock_guard<std::mutex> held(s.lock);
        if (watching_) {
            auto found = std::find(s.open.begin(), s.open.end(), this);
            if (found != s.open.end()) s.open.erase(found);
            watching_ = false;
            sampler_cpu_end = sampler_cpu(s);
        }
    }
    // the end is read too, not counted as a reading taken meanwhile
    const std::int64_t taken = samples_;
    note(*this, heap_now(), resident_now());
    samples_ = taken;
    const std::int64_t high_water = resident_high_water();
    // a new high during the span: its peak exactly, however short
    if (high_water > high_water_begin_ && high_water_begin_ >= 0 && resident_begin_ >= 0)
        resident_rise_ = std::max(resident_rise_, high_water - resident_begin_);
    if (began_ns_ >= 0 && ended >= 0) seconds_ = (ended - began_ns_) * 1e-9;
    if (process_cpu_begin_ >= 0 && process_cpu_end >= 0 && thread_cpu_begin_ >= 0 && thread_cpu_end >= 0) {
        own_cpu_ = (thread_cpu_end - thread_cpu_begin_) * 1e-9;
        std::int64_t others = process_cpu_end - process_cpu_begin_ - (thread_cpu_end - thread_cpu_begin_);
        // the sampler's own time is no one's work
        if (sampler_cpu_begin_ >= 0 && sampler_cpu_end >= 0) others -= sampler_cpu_end - sampler_cpu_begin_;
        others_cpu_ = std::max<std::int64_t>(0, others) * 1e-9;
    }
    finished_ = true;
}

ProcessSampler::~ProcessSampler() {
    if (!watching_) return;
    Sampler &s = sampler();
    std::lock_guard<std::mutex> held(s.lock);
    auto found = std::find(s.open.begin(), s.open.end(), this);
    if (found != s.open.end()) s.open.erase(found);
}

}  // namespace allocations
