// A span installs, in the calling thread's context, a numpy memory handler
// that hands every request on to the handler it found there (numpy's own, or
// an enclosing span's) and counts the bytes of the arrays made under it that
// are still alive, keeping the highest count reached. The threads the span's
// code starts get the same handler (started_threads.cpp). Arrays made before
// the span and freed during it are not counted, nor those other spans count.
// What threads counting into no open span make meanwhile (a pool the model
// kept, a thread the hand-over missed) counts into every span open
// (other_threads.cpp): a span reads its own, and what may be its own.
//
// Nothing here starts or stops tracemalloc, whose stop races with threads
// that report numpy's allocations without the interpreter lock (seen on
// CPython 3.11; CPython's changelog has it mended in 3.12.9 and 3.13.2).
#include "allocation_span.hpp"

#include <numpy/arrayobject.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace allocations {
namespace {

constexpr const char *handler_capsule_name = "mem_handler";
constexpr const char *span_capsule_name = "vantrel.workflow._allocations.span";
constexpr const char *watch_capsule_name = "vantrel.workflow._allocations.watch";

// Each block carries its requested size in front of it, so that a realloc
// (whose old size numpy does not pass) and a free count exactly what was
// counted when it was made. Sixteen bytes keep malloc's alignment.
constexpr std::size_t header_bytes = 16;

struct CountingHandler {
    // first, so that the capsule's pointer is the handler numpy reads
    PyDataMem_Handler handler;
    // keeps the handler that blocks go on to alive
    py::object inner_capsule;
    PyDataMemAllocator inner;
    // blocks freed after the span ended still come back here: these counts
    // live as long as the handler, i.e. as long as any array made under it
    std::atomic<std::int64_t> live{0};
    std::atomic<std::int64_t> highest{0};
    // until its span ends: threads started meanwhile count here too
    std::atomic<bool> open{true};
    // A span's handler: the handlers of the threads started during the span,
    // whose highest counts its reading adds to its own (workers that run
    // apart in a call of one copy run side by side in a longer call), let go
    // when the span ends. A started thread's handler: the spans it adds to.
    std::vector<py::object> workers;
    std::vector<py::object> adds_to;
    // the handlers of adds_to, read where no lock of the interpreter's is held
    std::vector<CountingHandler *> adds_to_handlers;

    void add(std::int64_t bytes) {
        const std::int64_t now = live.fetch_add(bytes, std::memory_order_relaxed) + bytes;
        std::int64_t seen = highest.load(std::memory_order_relaxed);
        while (now > seen && !highest.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
        }
    }

    // Whether a span open now counts the blocks made here: the handler's
    // own span, or one a started thread's handler adds to. Blocks made where
    // none does are noted with the other threads' (a worker kept after the
    // call that started it, a context copied during a span), where this
    // handler is the thread's own; a block handed down to it by a handler
    // above is that handler's to count or note.
    bool counted() const {
        if (adds_to_handlers.empty()) return open.load(std::memory_order_relaxed);
        for (const CountingHandler *span : adds_to_handlers)
            if (span->open.load(std::memory_order_relaxed)) return true;
        return false;
    }
};

static_assert(std::is_standard_layout<CountingHandler>::value,
              "numpy reads the handler at the start of the counting handler");

CountingHandler *from_ctx(void *ctx) { return static_cast<CountingHandler *>(ctx); }

CountingHandler *counting_of(const py::object &capsule) {
    return static_cast<CountingHandler *>(PyCapsule_GetPointer(capsule.ptr(), handler_capsule_name));
}

void *mark(void *raw, std::size_t size) {
    std::memcpy(raw, &size, sizeof size);
    return static_cast<char *>(raw) + header_bytes;
}

void *start_of(void *ptr) { return static_cast<char *>(ptr) - header_bytes; }

std::size_t size_of(void *raw) {
    std::size_t size;
    std::memcpy(&size, raw, sizeof size);
    return size;
}

void *counting_malloc(void *ctx, std::size_t size) {
    CountingHandler *self = from_ctx(ctx);
    if (size > std::numeric_limits<std::size_t>::max() - header_bytes) return nullptr;
    void *raw = self->inner.malloc(self->inner.ctx, size + header_bytes);
    if (raw == nullptr) return nullptr;
    self->add(static_cast<std::int64_t>(size));
    void *ptr = mark(raw, size);
    if (!self->counted()) note_made(ptr, size);
    return ptr;
}

void *counting_calloc(void *ctx, std::size_t count, std::size_t each) {
    CountingHandler *self = from_ctx(ctx);
    if (each != 0 && count > (std::numeric_limits<std::size_t>::max() - header_bytes) / each) return nullptr;
    const std::size_t size = count * each;
    void *raw = self->inner.calloc(self->inner.ctx, size + header_bytes, 1);
    if (raw == nullptr) return nullptr;
    self->add(static_cast<std::int64_t>(size));
    void *ptr = mark(raw, size);
    if (!self->counted()) note_made(ptr, size);
    return ptr;
}

void *counting_realloc(void *ctx, void *ptr, std::size_t size) {
    CountingHandler *self = from_ctx(ctx);
    if (ptr == nullptr) return counting_malloc(ctx, size);
    if (size > std::numeric_limits<std::size_t>::max() - header_bytes) return nullptr;
    void *raw = start_of(ptr);
    const std::size_t old = size_of(raw);
    const HeldNote held = take_note(ptr);
    void *moved = self->inner.realloc(self->inner.ctx, raw, size + header_bytes);
    // a failed realloc leaves the old block, its count and its note as they
    // were
    if (moved == nullptr) {
        put_back_note(ptr, held);
        return nullptr;
    }
    self->add(static_cast<std::int64_t>(size) - static_cast<std::int64_t>(old));
    void *marked = mark(moved, size);
    if (!self->counted()) note_made(marked, size);
    return marked;
}

void counting_free(void *ctx, void *ptr, std::size_t) {
    CountingHandler *self = from_ctx(ctx);
    if (ptr == nullptr) return;
    void *raw = start_of(ptr);
    const std::size_t size = size_of(raw);
    self->add(-static_cast<std::int64_t>(size));
    note_freed(ptr);
    self->inner.free(self->inner.ctx, raw, size + header_bytes);
}

// numpy frees a handler's capsule once no array made under it is left
void destroy_handler(PyObject *capsule) {
    delete static_cast<CountingHandler *>(PyCapsule_GetPointer(capsule, handler_capsule_name));
}

// What a span holds: nothing before begin(); from begin() to end(), the
// counting handler's capsule and the handler the context had before it.
// The span is made before the code it guards and begun inside it, so that
// whatever interrupts that code (a signal between two lines) finds a span
// that end() can close. A span dropped without its end is not ended when it
// is freed: that may happen in another thread, whose context it must not
// change; the handler left in the span's context only counts.
struct Span {
    py::object counting;
    py::object previous;
    bool ended = false;
    // what the span's own handler held at its highest, and the threads
    // started during the span, each one's highest added up; what threads
    // counting into no span held is read from ``others`` when asked, as
    // threads found out later drop out of it
    std::int64_t own = 0;
    std::int64_t started = 0;
    OtherThreads others;
    // the watch of the analysis whose call the span measures, if any
    py::object watch;

    ~Span() {
        // a span never ended lets go of its workers' handlers, which refer
        // back to it, and of the other threads' count
        if (counting && !ended) {
            counting_of(counting)->workers.clear();
            close_other_threads(&others);
        }
    }
};

Span *span_of(const py::capsule &handle) {
    const char *name = handle.name();
    if (name == nullptr || std::strcmp(name, span_capsule_name) != 0)
        throw py::type_error("takes a span span() made");
    return handle.get_pointer<Span>();
}

Watch *watch_of(const py::capsule &handle) {
    const char *name = handle.name();
    if (name == nullptr || std::strcmp(name, watch_capsule_name) != 0)
        throw py::type_error("takes a watch watch() made");
    return handle.get_pointer<Watch>();
}

}  // namespace

CountingHandler *counting_handler(PyObject *capsule);

py::object counting_over(const py::object &found) {
    // A counting handler no open span counts into any more (a span's left in
    // a context copied during it) is passed over: the blocks go on to the
    // handler beneath it, which frees them as it made them.
    py::object previous = found;
    for (CountingHandler *ended = counting_handler(previous.ptr()); ended != nullptr && !ended->counted();
         ended = counting_handler(previous.ptr()))
        previous = ended->inner_capsule;
    auto *inner = static_cast<PyDataMem_Handler *>(PyCapsule_GetPointer(previous.ptr(), handler_capsule_name));
    if (inner == nullptr) throw py::error_already_set();
    auto counting_handler = std::make_unique<CountingHandler>();
    CountingHandler *self = counting_handler.get();
    std::memset(&self->handler, 0, sizeof self->handler);
    std::strncpy(self->handler.name, "vantrel_counting", sizeof self->handler.name - 1);
    self->handler.version = 1;
    self->handler.allocator = {self, counting_malloc, counting_calloc, counting_realloc, counting_free};
    self->inner = handed_on(inner);
    self->inner_capsule = previous;
    py::object counting =
        py::reinterpret_steal<py::object>(PyCapsule_New(&self->handler, handler_capsule_name, destroy_handler));
    if (!counting) throw py::error_already_set();
    counting_handler.release();
    return counting;
}

namespace {

py::capsule new_span() {
    return py::capsule(new Span{}, span_capsule_name, [](void *held) { delete static_cast<Span *>(held); });
}

void begin(const py::capsule &handle, const py::object &watched) {
    Span *span = span_of(handle);
    if (span->counting || span->ended) throw py::value_error("the span has begun already");
    Watch *watch = nullptr;
    if (!watched.is_none()) {
        watch = watch_of(watched.cast<py::capsule>());
        if (!watch->open) throw py::value_error("the watch is closed");
        span->watch = watched;
    }
    span->others.watch = watch;
    working_for(watch);
    watch_started_threads();
    py::object previous = py::reinterpret_steal<py::object>(PyDataMem_GetHandler());
    if (!previous) throw py::error_already_set();
    py::object counting = counting_over(previous);
    // From here on nothing runs Python code, so that no signal can come
    // between setting the handler and noting it in the span.
    py::object replaced = py::reinterpret_steal<py::object>(PyDataMem_SetHandler(counting.ptr()));
    if (!replaced) throw py::error_already_set();
    span->counting = counting;
    span->previous = previous;
    span_opened(counting);
    open_other_threads(&span->others);
}

std::int64_t end(const py::capsule &handle) {
    Span *span = span_of(handle);
    if (!span->counting) return 0;
    CountingHandler *self = counting_of(span->counting);
    if (!span->ended) {
        std::int64_t started = 0;
        for (const py::object &worker : self->workers) started += counting_of(worker)->highest.load();
        close_other_threads(&span->others);
        span->own = self->highest.load();
        span->started = started;
        py::object counting = py::reinterpret_steal<py::object>(PyDataMem_SetHandler(span->previous.ptr()));
        if (!counting) throw py::error_already_set();
        span->ended = true;
        self->open.store(false);
        span_closed(span->counting, span->previous);
        span->previous = py::none();
        std::vector<py::object> workers;
        workers.swap(self->workers);
        if (span->others.watch != nullptr) after_call(span->others.watch, &span->others);
    }
    // no other thread notes into the count once it is closed
    return span->own + span->started + others_held(&span->others);
}

std::int64_t started(const py::capsule &handle) {
    Span *span = span_of(handle);
    return span->ended ? span->started + others_held(&span->others) : 0;
}

std::int64_t others(const py::capsule &handle) {
    Span *span = span_of(handle);
    return span->ended ? others_held(&span->others) : 0;
}

bool counts_into(PyObject *capsule, const py::object &counting) {
    for (PyObject *link = capsule; link != nullptr;) {
        if (link == counting.ptr()) return true;
        CountingHandler *handler = counting_handler(link);
        if (handler == nullptr) return false;
        for (const py::object &span : handler->adds_to)
            if (span.is(counting)) return true;
        link = handler->inner_capsule.ptr();
    }
    return false;
}

bool counted(const py::capsule &handle, const py::object &output) {
    Span *span = span_of(handle);
    if (!span->counting || span->ended) throw py::value_error("takes a span begun and not ended");
    if (!PyArray_Check(output.ptr())) return false;
    // the array that owns the memory: a view's bases, down to the first
    // that owns its data; memory owned by something else than an array
    // (a library's buffer) was made where the count does not see
    auto *owner = reinterpret_cast<PyArrayObject *>(output.ptr());
    while (!PyArray_CHKFLAGS(owner, NPY_ARRAY_OWNDATA)) {
        PyObject *base = PyArray_BASE(owner);
        if (base == nullptr || !PyArray_Check(base)) return false;
        owner = reinterpret_cast<PyArrayObject *>(base);
    }
    PyObject *handler = PyArray_HANDLER(owner);
    if (handler == nullptr) return false;
    if (counts_into(handler, span->counting)) {
        output_noted(&span->others, PyArray_DATA(owner));
        return true;
    }
    return output_noted(&span->others, PyArray_DATA(owner));
}

py::capsule new_watch() {
    auto *watch = new Watch{};
    open_watch(watch);
    return py::capsule(watch, watch_capsule_name, [](void *held) {
        auto *watch = static_cast<Watch *>(held);
        close_watch(watch);
        delete watch;
    });
}

void close(const py::capsule &handle) { close_watch(watch_of(handle)); }

// how many counting handlers this thread's context hands its blocks through
int counting_depth() {
    py::object handler = py::reinterpret_steal<py::object>(PyDataMem_GetHandler());
    if (!handler) throw py::error_already_set();
    int depth = 0;
    for (PyObject *link = handler.ptr(); link != nullptr;) {
        CountingHandler *counting = counting_handler(link);
        if (counting == nullptr) break;
        ++depth;
        link = counting->inner_capsule.ptr();
    }
    return depth;
}

int import_numpy() {
    import_array1(-1);
    return 0;
}

}  // namespace

CountingHandler *counting_handler(PyObject *capsule) {
    auto *handler = static_cast<PyDataMem_Handler *>(PyCapsule_GetPointer(capsule, handler_capsule_name));
    if (handler == nullptr) {
        PyErr_Clear();
        return nullptr;
    }
    if (handler->allocator.malloc != counting_malloc) return nullptr;
    return static_cast<CountingHandler *>(handler->allocator.ctx);
}

std::vector<py::object> spans_counting(PyObject *capsule) {
    std::vector<py::object> spans;
    // the handler and the ones it hands its blocks on to
    for (PyObject *link = capsule; link != nullptr;) {
        CountingHandler *counting = counting_handler(link);
        if (counting == nullptr) break;
        if (counting->adds_to.empty()) {
            if (counting->open.load()) spans.push_back(py::reinterpret_borrow<py::object>(link));
        } else {
            for (const py::object &span : counting->adds_to)
                if (counting_of(span)->open.load()) spans.push_back(span);
        }
        link = counting->inner_capsule.ptr();
    }
    return spans;
}

py::object started_counting(const py::object &own, const std::vector<py::object> &spans) {
    py::object started = counting_over(own);
    CountingHandler *self = counting_of(started);
    // a started thread's handler never opens spans of its own
    self->open.store(false);
    for (const py::object &span : spans) {
        if (std::find_if(self->adds_to.begin(), self->adds_to.end(),
                         [&](const py::object &seen) { return seen.is(span); }) != self->adds_to.end())
            continue;
        self->adds_to.push_back(span);
        self->adds_to_handlers.push_back(counting_of(span));
        counting_of(span)->workers.push_back(started);
    }
    return started;
}

bool is_counting(PyObject *capsule) { return counting_handler(capsule) != nullptr; }

bool is_open_counting(PyObject *capsule) {
    CountingHandler *counting = counting_handler(capsule);
    return counting != nullptr && counting->open.load();
}

PyObject *current_handler() { return PyDataMem_GetHandler(); }

PyObject *set_handler(PyObject *capsule) { return PyDataMem_SetHandler(capsule); }

void register_spans(py::module_ &m) {
    if (import_numpy() < 0) throw py::error_already_set();
    auto *plain = static_cast<PyDataMem_Handler *>(PyCapsule_GetPointer(PyDataMem_DefaultHandler, handler_capsule_name));
    if (plain == nullptr) throw py::error_already_set();
    ready_other_threads(plain);
    m.def("span", &new_span, "A span not yet begun: begin(span) inside the code that end(span) closes.");
    m.def("begin", &begin, py::arg("span"), py::arg("watch") = py::none(),
          "Start counting, in this thread's context and in the threads it starts until end(span), the "
          "bytes of the numpy arrays made; ``watch``: the watch of the analysis the span measures a "
          "call of.");
    m.def("watch", &new_watch,
          "An analysis's watch, open until close(watch): threads counting for no call found to be "
          "someone else's (making arrays while none of its spans is open, measuring another open "
          "analysis's calls, holding an array made in its calls past the end of the next call) "
          "drop out of its spans' readings, those ended already too.");
    m.def("close", &close, py::arg("watch"), "Close an analysis's watch (once closed, it stays so).");
    m.def("counted", &counted, py::arg("span"), py::arg("output"),
          "Whether the memory of the array ``output`` (of its base that owns it) was counted by the "
          "span, which has begun and not ended: made under its handler, in a thread it started, or by "
          "a thread counting for no call not found to be someone else's.");
    m.def("others", &others, py::arg("span"),
          "Of an ended span's reading, what the threads counting into no span held, read now.");
    m.def("end", &end, py::arg("span"),
          "Stop the span's counting (if it began and has not ended) and return the highest bytes its "
          "arrays held alive at once, plus those of each thread started during it and those the "
          "threads counting into no span held at once meanwhile (read again at each end(span): "
          "threads its analysis's watch finds out later drop out).");
    m.def("started", &started, py::arg("span"),
          "Of an ended span's reading, what the threads started during it and the threads counting "
          "into no span held (0 for a span not ended), read now.");
    m.def("_counting_depth", &counting_depth,
          "How many counting handlers the blocks made in this thread's context go through.");
    m.def("_watching", &watching_plain,
          "Whether numpy's default handler notes the blocks of threads counting into no span (only "
          "while some span is open).");
}

}  // namespace allocations
