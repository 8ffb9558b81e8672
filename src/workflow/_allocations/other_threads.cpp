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
// and hand it on to numpy's own functions, and numpy's are put back when the
// last span ends. A counting handler whose spans have ended (a started
// thread's, a span's left in a context copied during it) notes its blocks
// here too. The notes are kept under a lock of their own, held only to note a
// block, never while Python code runs.
//
// A user's loop making arrays in a thread of its own, or another analysis's
// thread between its calls, would count into every call: every copy would
// get a call of its own, and a model whose output is not counted would be
// read as if it were. An analysis's watch keeps numpy's default handler
// noting from its first call to its last, so that a thread making arrays
// while none of its calls is open, or holding them past the ends of its
// calls, is found out and left out of its readings.
#include "allocation_span.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <mutex>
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

// numpy's handler of contexts that set none, and its functions as numpy
// made them
PyDataMem_Handler *plain = nullptr;
PyDataMemAllocator numpy_own{};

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

std::uint64_t thread_number() {
    if (this_thread == 0) this_thread = threads_so_far.fetch_add(1, std::memory_order_relaxed) + 1;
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
        each.live += bytes;
        if (each.live > each.highest) {
            count->highest += each.live - each.highest;
            each.highest = each.live;
        }
    }
}

void note_freed_locked(void *ptr) {
    if (notes->empty()) return;
    auto found = notes->find(ptr);
    if (found == notes->end()) return;
    const Note note = found->second;
    notes->erase(found);
    for (OtherThreads *count : *open_counts) {
        if (count->since >= note.made) continue;
        // a count begun before the block was made has its thread's entry
        count->threads[note.thread].live -= static_cast<std::int64_t>(note.size);
    }
}

void *watched_malloc(void *, std::size_t size) {
    void *ptr = numpy_own.malloc(numpy_own.ctx, size);
    if (ptr != nullptr) note_made(ptr, size);
    return ptr;
}

void *watched_calloc(void *, std::size_t count, std::size_t each) {
    void *ptr = numpy_own.calloc(numpy_own.ctx, count, each);
    if (ptr != nullptr) note_made(ptr, count * each);
    return ptr;
}

void *watched_realloc(void *, void *ptr, std::size_t size) {
    // noted as freed before numpy's realloc lets the block go, so that a
    // block another thread gets at the same address keeps its own note
    if (ptr != nullptr) note_freed(ptr);
    void *moved = numpy_own.realloc(numpy_own.ctx, ptr, size);
    if (moved != nullptr)
        note_made(moved, size);
    else if (ptr != nullptr)
        // a failed realloc leaves the old block: noted again, as new
        note_made(ptr, size);
    return moved;
}

void watched_free(void *, void *ptr, std::size_t size) {
    if (ptr != nullptr) note_freed(ptr);
    numpy_own.free(numpy_own.ctx, ptr, size);
}

template <typename F>
void store(F &field, F value) {
    __atomic_store_n(&field, value, __ATOMIC_RELEASE);
}

void watch_plain(bool on) {
    PyDataMemAllocator &allocator = plain->allocator;
    store(allocator.malloc, on ? watched_malloc : numpy_own.malloc);
    store(allocator.calloc, on ? watched_calloc : numpy_own.calloc);
    store(allocator.realloc, on ? watched_realloc : numpy_own.realloc);
    store(allocator.free, on ? watched_free : numpy_own.free);
}

// fork: the lock is taken around it, and the child starts with nothing open
// and numpy's own functions
void before_fork() {
    if (guard != nullptr) guard->lock();
}

void after_fork_in_parent() {
    if (guard != nullptr) guard->unlock();
}

void after_fork_in_child() {
    if (guard == nullptr) return;
    guard->unlock();
    open_counts->clear();
    open_watches->clear();
    notes->clear();
    open_now.store(0);
    if (plain != nullptr) watch_plain(false);
}

}  // namespace

void note_made(void *ptr, std::size_t size) {
    if (open_now.load(std::memory_order_acquire) == 0) return;
    const std::uint64_t thread = thread_number();
    std::lock_guard<std::mutex> lock(*guard);
    note_made_locked(ptr, size, thread);
}

void note_freed(void *ptr) {
    if (open_now.load(std::memory_order_acquire) == 0) return;
    std::lock_guard<std::mutex> lock(*guard);
    note_freed_locked(ptr);
}

void ready_other_threads(PyDataMem_Handler *handler) {
    if (guard != nullptr) return;
    plain = handler;
    numpy_own = handler->allocator;
    guard = new std::mutex();
    open_counts = new std::vector<OtherThreads *>();
    open_watches = new std::vector<Watch *>();
    notes = new std::unordered_map<void *, Note>();
    pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
}

bool watching_plain() {
    return plain != nullptr && __atomic_load_n(&plain->allocator.malloc, __ATOMIC_ACQUIRE) == watched_malloc;
}

PyDataMemAllocator handed_on(const PyDataMem_Handler *inner) {
    // numpy's default handler hands on to numpy's own functions, not to the
    // ones that note blocks for the other threads
    if (inner == plain) return numpy_own;
    return inner->allocator;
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
    // blocks made meanwhile are freed by numpy's own functions now
    notes->clear();
}

// At the end of one of a watch's calls: a thread holding arrays it made
// during the watch's calls at the ends of two calls in a row keeps them
// beyond a call, as a loop of its own does; a pool's worker lets go of its
// chunks within the call (a straggler of the last moment is let go of in
// the next call, and then forgiven).
void weigh_holders_locked(Watch *watch) {
    std::unordered_set<std::uint64_t> holding;
    for (const auto &entry : *notes) {
        const Note &note = entry.second;
        if (note.made > watch->start && !note.handed && watch->foreign.count(note.thread) == 0)
            holding.insert(note.thread);
    }
    for (auto it = watch->strikes.begin(); it != watch->strikes.end();)
        it = holding.count(it->first) == 0 ? watch->strikes.erase(it) : std::next(it);
    for (std::uint64_t thread : holding)
        if (++watch->strikes[thread] >= 2) {
            watch->foreign.insert(thread);
            watch->strikes.erase(thread);
        }
}

}  // namespace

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
