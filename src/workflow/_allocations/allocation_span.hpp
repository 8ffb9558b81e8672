// What numpy allocates in one thread's context, and in the threads it
// starts, over a span of code, counted by a numpy memory handler set in those
// contexts only.
#pragma once

#include <pybind11/pybind11.h>

#define NPY_NO_DEPRECATED_API NPY_2_0_API_VERSION
#define NPY_TARGET_VERSION NPY_2_0_API_VERSION
#include <numpy/ndarraytypes.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace allocations {

void register_spans(pybind11::module_ &m);

// numpy's handler of this thread's context (a new reference), and setting
// one (returns the one it replaced, a new reference)
PyObject *current_handler();
PyObject *set_handler(PyObject *capsule);
// whether a handler capsule is a counting handler (a span's or a started
// thread's), and whether it is a span's, the span not ended
bool is_counting(PyObject *capsule);
bool is_open_counting(PyObject *capsule);
// a counting handler handing its blocks on to the handler ``previous``
pybind11::object counting_over(const pybind11::object &previous);
// the open spans a handler counts into: its own span, or the spans of the
// thread it was handed to, and those of the handlers it hands its blocks to
std::vector<pybind11::object> spans_counting(PyObject *capsule);
// the handler of a thread started during ``spans``: its blocks go on to
// ``own`` (the thread's own handler), and its highest count is added to the
// spans' readings
pybind11::object started_counting(const pybind11::object &own, const std::vector<pybind11::object> &spans);

// The threads started while a span is open (started_threads.cpp). The hook
// is readied at a span's begin, before its handler is set; the spans' count,
// what each thread counts with and threading's hook follow the spans opened
// and closed without running Python code.
void watch_started_threads();
void span_opened(const pybind11::object &counting);
void span_closed(const pybind11::object &counting, const pybind11::object &previous);

// What the threads counting into no open span allocate (other_threads.cpp),
// counted for each span from its begin to its end, thread by thread: the
// bytes of the blocks each made meanwhile still alive, and the highest they
// reached; ``highest`` adds up every thread's highest, as a span adds up its
// started threads' (threads that held their arrays one after another in a
// short call may hold them side by side in a longer one). Read and written
// under the notes' lock.
// An analysis's calls, watched from its first to its last: a thread
// counting for no call that makes arrays while none of them is open, that
// works for another analysis open meanwhile (it measures that one's calls),
// or that holds an array made during them past the end of the next call
// (a loop of its own, not a pool waiting idle between calls) is someone
// else's, and drops out of the readings of the analysis's calls, those read
// already too. Read and written under the notes' lock.
struct Watch {
    std::uint64_t id = 0;
    // what was made before it opened is no evidence
    std::uint64_t start = 0;
    int spans_open = 0;
    bool open = false;
    // what had been made when its last call ended
    std::uint64_t last_end = 0;
    std::unordered_set<std::uint64_t> foreign;
    // the gaps after its calls in which a thread kept running throughout
    std::unordered_map<std::uint64_t, int> unsettled;
};

struct OtherThreads {
    struct Each {
        std::int64_t live = 0;
        std::int64_t highest = 0;
        // the kernel's id of the thread (0 where none is known)
        long tid = 0;
    };
    std::uint64_t since = 0;
    std::unordered_map<std::uint64_t, Each> threads;
    std::int64_t highest = 0;
    // the analysis the span measures a call of, if any
    Watch *watch = nullptr;
};
// readied with numpy's default handler, before any span begins
void ready_other_threads(PyDataMem_Handler *plain);
void open_other_threads(OtherThreads *count);
void close_other_threads(OtherThreads *count);
// after one of a watch's calls (``count`` its count, closed), called with
// the interpreter's lock held: lets go of the lock until the threads
// counting for no call that made arrays in it have made one more (found out)
// or are blocked
void after_call(Watch *watch, const OtherThreads *count);
// what the threads counting into no span held in a span's count, each one's
// highest added up, leaving out those found since to be someone else's
std::int64_t others_held(const OtherThreads *count);
// an analysis's watch opened and closed (numpy's default handler notes
// blocks while any is open); the calling thread works for it from a span's
// begin on
void open_watch(Watch *watch);
void close_watch(Watch *watch);
void working_for(const Watch *watch);
// whether the block at ``ptr`` (the array's own) was made by a thread
// counting for no call while ``count`` was open, that thread not found to be
// someone else's; the block is a call's output from then on, which the
// caller holds: no evidence against the thread that made it
bool output_noted(const OtherThreads *count, void *ptr);
// whether numpy's default handler runs the functions that note blocks now
bool watching_plain();
// what a counting handler over ``inner`` hands its blocks on to: the
// functions ``inner`` holds when each block comes, which note nothing of
// what the counting handler has in hand
PyDataMemAllocator handed_on(PyDataMem_Handler *inner);
// a block made or freed where no open span counts it (nothing while no span
// is open)
void note_made(void *ptr, std::size_t size);
void note_freed(void *ptr);
// a block's note taken out before a realloc, and put back as it was where
// the realloc fails and leaves the block
struct HeldNote {
    bool held = false;
    std::size_t size = 0;
    std::uint64_t made = 0;
    std::uint64_t thread = 0;
    bool handed = false;
};
HeldNote take_note(void *ptr);
void put_back_note(void *ptr, const HeldNote &held);

}  // namespace allocations
