// What the threads that count into no open span allocate while spans are
// open: a model's pool kept from an earlier call or from its fit, a module's
// executor, an event loop's, a thread that runs its work in a context of its
// own, a thread started where threading's hook was not ours. None of them can
// be told apart from a measured call's own workers, so their arrays count
// into every span open while they live: a call may read more than its own,
// never less.
//
// numpy keeps one handler for every context that set none; while any span is
// open, that handler's functions are swapped for ones that note each block
// and hand it on to the functions found there (numpy's own, or a profiler's
// that swapped them before), which are put back when the last span ends if
// the functions there are still ours: a profiler that swapped them meanwhile
// keeps its own, and ours beneath it go on handing on to what they found. A
// counting handler whose spans have ended (a started thread's, a span's left
// in a context copied during it) notes its blocks here too, where it is the
// thread's own handler; a block handed down from a handler above is noted
// (or counted) once, by the handler on top. The notes are kept under a lock
// of their own, held only to note a block, never while Python code runs.
//
// A user's loop making arrays in a thread of its own, or another analysis's
// thread between its calls, would count into every call: every copy would
// get a call of its own, and a model whose output is not counted would be
// read as if it were. An analysis's watch keeps numpy's default handler
// noting from its first call to its last, so that a thread making arrays
// while none of its calls is open (given the interpreter's lock after each
// call to do so), or holding them past the ends of its calls, is found out
// and left out of its readings.
#include "allocation_span.hpp"

#include <pthread.h>
#ifdef __linux__
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace allocations {
namespace {

struct Note {
    std::size_t size;
    // the order of its making: the counts begun before it counted it
    std::uint64_t made;
    // the thread that made it, whose count its free lowers
    std::uint64_t thread;
    // a call's output, which its caller holds, not the thread that made it
    bool handed = false;
};

// numpy's handler of contexts that set none
PyDataMem_Handler *plain = nullptr;

// What the default handler held each time ours were set there over
// something else: the first is what the first span found; one more for each
// time ours were found beneath another's (a profiler's, which hands its
// blocks on to ours) and set on top again. Ours reached again through
// another's, in the same thread, hand on to the one found beneath it.
// Written with the notes' lock held, read without it.
constexpr int most_found = 16;
PyDataMemAllocator found[most_found];
std::atomic<int> found_count{0};
// per thread: how deep the calls of our noting functions are nested, and
// whether a handler above the one called has the block in hand already
thread_local int watched_depth = 0;
thread_local int handed_down = 0;

struct HandedDown {
    HandedDown() { ++handed_down; }
    ~HandedDown() { --handed_down; }
    HandedDown(const HandedDown &) = delete;
    HandedDown &operator=(const HandedDown &) = delete;
};

struct Watched {
    int depth;
    PyDataMemAllocator next;
    Watched() : depth(watched_depth++) {
        const int count = found_count.load(std::memory_order_acquire);
        next = found[std::max(0, count - 1 - depth)];
    }
    ~Watched() { --watched_depth; }
    Watched(const Watched &) = delete;
    Watched &operator=(const Watched &) = delete;
};

// Made once and never freed, as the module is never unloaded. A fork takes
// the lock around it, so that a child never starts with it held.
std::mutex *guard = nullptr;
std::vector<OtherThreads *> *open_counts = nullptr;
std::vector<Watch *> *open_watches = nullptr;
std::uint64_t watches_so_far = 0;
std::unordered_map<void *, Note> *notes = nullptr;
std::uint64_t made_so_far = 0;
// read without the lock: whether any count is open
std::atomic<int> open_now{0};

// A thread's number, given at its first noted block and never given again
// (a thread's ident may be reused once it ended; its number is not).
std::atomic<std::uint64_t> threads_so_far{0};
thread_local std::uint64_t this_thread = 0;
// the watch of the analysis whose calls this thread measured last
thread_local std::uint64_t works_for = 0;

// the kernel's id of this thread, by which the scheduler's state of it is
// read
thread_local long this_tid = 0;

// where the kernel gives no thread ids (not Linux), 0: no thread is waited
// for after a call
long kernel_tid() {
#ifdef __linux__
    return static_cast<long>(syscall(SYS_gettid));
#else
    return 0;
#endif
}

std::uint64_t thread_number() {
    if (this_thread == 0) {
        this_thread = threads_so_far.fetch_add(1, std::memory_order_relaxed) + 1;
        this_tid = kernel_tid();
    }
    return this_thread;
}

bool watch_open(std::uint64_t id) {
    for (const Watch *watch : *open_watches)
        if (watch->id == id) return true;
    return false;
}

// A block made where no span counts it: its thread is someone else's for
// the analyses none of whose calls is open, and for every analysis but the
// one it measures calls of.
void find_out_locked(std::uint64_t thread) {
    const bool measuring = works_for != 0 && watch_open(works_for);
    for (Watch *watch : *open_watches) {
        if (watch->id == works_for || watch->foreign.count(thread) != 0) continue;
        if (watch->spans_open == 0 || measuring) watch->foreign.insert(thread);
    }
}

void note_made_locked(void *ptr, std::size_t size, std::uint64_t thread) {
    if (!open_watches->empty()) find_out_locked(thread);
    if (open_counts->empty()) return;
    const std::uint64_t made = ++made_so_far;
    notes->insert_or_assign(ptr, Note{size, made, thread, false});
    const auto bytes = static_cast<std::int64_t>(size);
    for (OtherThreads *count : *open_counts) {
        OtherThreads::Each &each = count->threads[thread];
        each.tid = this_tid;
        each.live += bytes;
        if (each.live > each.highest) {
            count->highest += each.live - each.highest;
            each.highest = each.live;
        }
    }
}

void unnote_locked(const Note &note) {
    for (OtherThreads *count : *open_counts) {
        if (count->since >= note.made) continue;
        // a count begun before the block was made has its thread's entry
        count->threads[note.thread].live -= static_cast<std::int64_t>(note.size);
    }
}

void note_freed_locked(void *ptr) {
    if (notes->empty()) return;
    auto at = notes->find(ptr);
    if (at == notes->end()) return;
    const Note note = at->second;
    notes->erase(at);
    unnote_locked(note);
}

void leave_if_closed();

void *watched_malloc(void *, std::size_t size) {
    leave_if_closed();
    void *ptr;
    {
        Watched here;
        HandedDown down;
        ptr = here.next.malloc(here.next.ctx, size);
    }
    if (ptr != nullptr) note_made(ptr, size);
    return ptr;
}

void *watched_calloc(void *, std::size_t count, std::size_t each) {
    leave_if_closed();
    void *ptr;
    {
        Watched here;
        HandedDown down;
        ptr = here.next.calloc(here.next.ctx, count, each);
    }
    if (ptr != nullptr) note_made(ptr, count * each);
    return ptr;
}

void *watched_realloc(void *, void *ptr, std::size_t size) {
    leave_if_closed();
    // the note is taken before the realloc lets the block go, so that a
    // block another thread gets at the same address keeps its own note, and
    // put back as it was where the realloc fails and the old block stays
    const HeldNote held = ptr != nullptr ? take_note(ptr) : HeldNote{};
    void *moved;
    {
        Watched here;
        HandedDown down;
        moved = here.next.realloc(here.next.ctx, ptr, size);
    }
    if (moved != nullptr)
        note_made(moved, size);
    else
        put_back_note(ptr, held);
    return moved;
}

void watched_free(void *, void *ptr, std::size_t size) {
    leave_if_closed();
    if (ptr != nullptr) note_freed(ptr);
    Watched here;
    HandedDown down;
    here.next.free(here.next.ctx, ptr, size);
}

// A counting handler over another hands its blocks on through these: the
// handler beneath (numpy's default, whatever functions it holds at the
// time, or an ended span's) neither notes nor counts for other threads what
// the one above has in hand.
void *down_malloc(void *ctx, std::size_t size) {
    auto *handler = static_cast<PyDataMem_Handler *>(ctx);
    HandedDown down;
    return handler->allocator.malloc(handler->allocator.ctx, size);
}

void *down_calloc(void *ctx, std::size_t count, std::size_t each) {
    auto *handler = static_cast<PyDataMem_Handler *>(ctx);
    HandedDown down;
    return handler->allocator.calloc(handler->allocator.ctx, count, each);
}

void *down_realloc(void *ctx, void *ptr, std::size_t size) {
    auto *handler = static_cast<PyDataMem_Handler *>(ctx);
    HandedDown down;
    return handler->allocator.realloc(handler->allocator.ctx, ptr, size);
}

void down_free(void *ctx, void *ptr, std::size_t size) {
    auto *handler = static_cast<PyDataMem_Handler *>(ctx);
    HandedDown down;
    handler->allocator.free(handler->allocator.ctx, ptr, size);
}

template <typename F>
void store(F &field, F value) {
    __atomic_store_n(&field, value, __ATOMIC_RELEASE);
}

template <typename F>
F load(const F &field) {
    return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}

bool ours_on_top() {
    const PyDataMemAllocator &allocator = plain->allocator;
    return load(allocator.malloc) == watched_malloc && load(allocator.calloc) == watched_calloc &&
           load(allocator.realloc) == watched_realloc && load(allocator.free) == watched_free;
}

// Ours are set over what the default handler holds, unless they are there
// already; they are taken out only while they are still there, on top.
void watch_plain(bool on) {
    PyDataMemAllocator &allocator = plain->allocator;
    const bool on_top = ours_on_top();
    const int count = found_count.load(std::memory_order_relaxed);
    if (on) {
        if (on_top || count == most_found) return;
        found[count] = PyDataMemAllocator{load(allocator.ctx), load(allocator.malloc), load(allocator.calloc),
                                          load(allocator.realloc), load(allocator.free)};
        found_count.store(count + 1, std::memory_order_release);
        store(allocator.malloc, watched_malloc);
        store(allocator.calloc, watched_calloc);
        store(allocator.realloc, watched_realloc);
        store(allocator.free, watched_free);
        return;
    }
    if (!on_top || count == 0) return;
    const PyDataMemAllocator &before = found[count - 1];
    store(allocator.malloc, before.malloc);
    store(allocator.calloc, before.calloc);
    store(allocator.realloc, before.realloc);
    store(allocator.free, before.free);
    found_count.store(count - 1, std::memory_order_release);
}

// Ours set back on top with no span open (by a profiler that put back what
// it found when it took itself out) are taken out at the next block.
void leave_if_closed() {
    if (open_now.load(std::memory_order_acquire) != 0 || !ours_on_top()) return;
    std::lock_guard<std::mutex> lock(*guard);
    if (open_counts->empty() && open_watches->empty()) watch_plain(false);
}

// fork: the lock is taken around it, and the child starts with nothing open
// and the functions ours found
void before_fork() {
    if (guard != nullptr) guard->lock();
}

void after_fork_in_parent() {
    if (guard != nullptr) guard->unlock();
}

void after_fork_in_child() {
    if (guard == nullptr) return;
    guard->unlock();
    if (this_tid != 0) this_tid = kernel_tid();
    open_counts->clear();
    open_watches->clear();
    notes->clear();
    open_now.store(0);
    if (plain != nullptr) watch_plain(false);
}

}  // namespace

void note_made(void *ptr, std::size_t size) {
    if (handed_down > 0 || open_now.load(std::memory_order_acquire) == 0) return;
    const std::uint64_t thread = thread_number();
    std::lock_guard<std::mutex> lock(*guard);
    note_made_locked(ptr, size, thread);
}

void note_freed(void *ptr) {
    if (handed_down > 0 || open_now.load(std::memory_order_acquire) == 0) return;
    std::lock_guard<std::mutex> lock(*guard);
    note_freed_locked(ptr);
}

HeldNote take_note(void *ptr) {
    HeldNote held;
    if (handed_down > 0 || open_now.load(std::memory_order_acquire) == 0) return held;
    std::lock_guard<std::mutex> lock(*guard);
    if (notes->empty()) return held;
    auto at = notes->find(ptr);
    if (at == notes->end()) return held;
    const Note note = at->second;
    notes->erase(at);
    unnote_locked(note);
    return HeldNote{true, note.size, note.made, note.thread, note.handed};
}

void put_back_note(void *ptr, const HeldNote &held) {
    if (!held.held || ptr == nullptr) return;
    std::lock_guard<std::mutex> lock(*guard);
    // the counts closed meanwhile let go of every note
    if (open_counts->empty()) return;
    (*notes)[ptr] = Note{held.size, held.made, held.thread, held.handed};
    const auto bytes = static_cast<std::int64_t>(held.size);
    for (OtherThreads *count : *open_counts) {
        if (count->since >= held.made) continue;
        OtherThreads::Each &each = count->threads[held.thread];
        each.live += bytes;
        if (each.live > each.highest) {
            count->highest += each.live - each.highest;
            each.highest = each.live;
        }
    }
}

void ready_other_threads(PyDataMem_Handler *handler) {
    if (guard != nullptr) return;
    plain = handler;
    found[0] = handler->allocator;
    guard = new std::mutex();
    open_counts = new std::vector<OtherThreads *>();
    open_watches = new std::vector<Watch *>();
    notes = new std::unordered_map<void *, Note>();
    pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
}

bool watching_plain() {
    return plain != nullptr && __atomic_load_n(&plain->allocator.malloc, __ATOMIC_ACQUIRE) == watched_malloc;
}

PyDataMemAllocator handed_on(PyDataMem_Handler *inner) {
    // read at each block: numpy's default handler holds ours only while a
    // span is open, and whatever a profiler sets there meanwhile
    return PyDataMemAllocator{inner, down_malloc, down_calloc, down_realloc, down_free};
}

namespace {

bool anything_open() { return !open_counts->empty() || !open_watches->empty(); }

void start_noting() {
    open_now.store(1, std::memory_order_release);
    watch_plain(true);
}

void stop_noting() {
    watch_plain(false);
    open_now.store(0, std::memory_order_release);
    // blocks made meanwhile are freed by the functions ours found now
    notes->clear();
}

// At the end of one of a watch's calls: a thread still holding an array it
// made during the watch's calls before the previous one ended keeps arrays
// past a whole call, as a loop or a cache of its own does. A pool's worker
// lets go of its chunks within the call; on a busy machine a worker may be
// set aside between handing its chunk over and dropping its own reference
// to it, so that the chunk outlives the call's end, but it drops it before
// it takes the next call's work, so a chunk does not outlive the next call.
void weigh_holders_locked(Watch *watch) {
    if (watch->last_end > watch->start)
        for (const auto &entry : *notes) {
            const Note &note = entry.second;
            if (!note.handed && note.made > watch->start && note.made <= watch->last_end)
                watch->foreign.insert(note.thread);
        }
    watch->last_end = made_so_far;
}

}  // namespace

namespace {

// Whether the scheduler has the thread running or waiting to run (not
// blocked, not ended).
bool running(long tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/stat", tid);
    std::FILE *file = std::fopen(path, "r");
    if (file == nullptr) return false;
    char text[512];
    const std::size_t read = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[read] = '\0';
    // the state follows the name, in parentheses, which may hold any
    // character but none of the numbers after the state does
    const char *name_end = std::strrchr(text, ')');
    return name_end != nullptr && name_end[1] == ' ' && name_end[2] == 'R';
}

constexpr auto gap_step = std::chrono::microseconds(250);
constexpr auto gap_most = std::chrono::milliseconds(50);
constexpr int gaps_unsettled = 2;

}  // namespace

// Between two of a watch's calls the analysis's thread holds the
// interpreter's lock, so that a thread of the user's making arrays in a
// loop beside makes them only while the calls run, and its arrays, made and
// freed within each call, would read as a pool's. After a call in which
// such threads made arrays, the lock is let go until each of them has made
// an array (and is found out: no call of the watch is open) or is blocked,
// as a pool waits idle for its next work; a thread still running after
// ``gap_most`` (a long computation of its own, or a machine too busy to run
// it) is waited for no more than ``gaps_unsettled`` times, and counts on.
void after_call(Watch *watch, const OtherThreads *count) {
    std::vector<std::pair<std::uint64_t, long>> suspects;
    {
        std::lock_guard<std::mutex> lock(*guard);
        if (!watch->open || watch->spans_open != 0) return;
        for (const auto &entry : count->threads) {
            if (entry.second.highest <= 0 || entry.second.tid == 0 || watch->foreign.count(entry.first) != 0)
                continue;
            auto unsettled = watch->unsettled.find(entry.first);
            if (unsettled != watch->unsettled.end() && unsettled->second >= gaps_unsettled) continue;
            suspects.emplace_back(entry.first, entry.second.tid);
        }
    }
    if (suspects.empty()) return;
    // Letting go of the lock wakes a thread waiting for it: from then on the
    // scheduler has it running (it makes its next array, or goes back to
    // its own work without the lock) until it blocks on something else.
    pybind11::gil_scoped_release free;
    const auto start = std::chrono::steady_clock::now();
    while (true) {
        {
            std::lock_guard<std::mutex> lock(*guard);
            suspects.erase(std::remove_if(suspects.begin(), suspects.end(),
                                          [&](const std::pair<std::uint64_t, long> &suspect) {
                                              return watch->foreign.count(suspect.first) != 0;
                                          }),
                           suspects.end());
        }
        if (suspects.empty()) return;
        bool any_running = false;
        for (const auto &suspect : suspects)
            if (running(suspect.second)) {
                any_running = true;
                break;
            }
        if (!any_running) return;
        if (std::chrono::steady_clock::now() - start >= gap_most) break;
        std::this_thread::sleep_for(gap_step);
    }
    std::lock_guard<std::mutex> lock(*guard);
    for (const auto &suspect : suspects)
        if (watch->foreign.count(suspect.first) == 0 && running(suspect.second)) ++watch->unsettled[suspect.first];
}

void open_other_threads(OtherThreads *count) {
    std::lock_guard<std::mutex> lock(*guard);
    count->since = made_so_far;
    count->threads.clear();
    count->highest = 0;
    const bool first = !anything_open();
    open_counts->push_back(count);
    if (count->watch != nullptr) ++count->watch->spans_open;
    if (first) start_noting();
}

void close_other_threads(OtherThreads *count) {
    std::lock_guard<std::mutex> lock(*guard);
    auto found = std::find(open_counts->begin(), open_counts->end(), count);
    if (found == open_counts->end()) return;
    open_counts->erase(found);
    if (count->watch != nullptr) {
        --count->watch->spans_open;
        weigh_holders_locked(count->watch);
    }
    if (!anything_open()) stop_noting();
}

std::int64_t others_held(const OtherThreads *count) {
    std::lock_guard<std::mutex> lock(*guard);
    if (count->watch == nullptr) return count->highest;
    std::int64_t held = 0;
    for (const auto &entry : count->threads)
        if (count->watch->foreign.count(entry.first) == 0) held += entry.second.highest;
    return held;
}

void open_watch(Watch *watch) {
    std::lock_guard<std::mutex> lock(*guard);
    if (watch->open) return;
    const bool first = !anything_open();
    watch->id = ++watches_so_far;
    watch->start = made_so_far;
    watch->open = true;
    open_watches->push_back(watch);
    if (first) start_noting();
}

void close_watch(Watch *watch) {
    std::lock_guard<std::mutex> lock(*guard);
    auto found = std::find(open_watches->begin(), open_watches->end(), watch);
    if (found == open_watches->end()) return;
    open_watches->erase(found);
    watch->open = false;
    if (!anything_open()) stop_noting();
}

void working_for(const Watch *watch) { works_for = watch == nullptr ? 0 : watch->id; }

bool output_noted(const OtherThreads *count, void *ptr) {
    std::lock_guard<std::mutex> lock(*guard);
    auto found = notes->find(ptr);
    if (found == notes->end()) return false;
    found->second.handed = true;
    if (found->second.made <= count->since) return false;
    return count->watch == nullptr || count->watch->foreign.count(found->second.thread) == 0;
}

}  // namespace allocations
