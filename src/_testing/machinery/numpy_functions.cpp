// A stand-in for a profiler that swaps the functions of numpy's default
// handler for its own, which count the blocks made and hand every request
// on to the functions they replaced.
#include "probes.hpp"

#define NPY_NO_DEPRECATED_API NPY_2_0_API_VERSION
#define NPY_TARGET_VERSION NPY_2_0_API_VERSION
#include <numpy/arrayobject.h>

#include <atomic>
#include <cstddef>
#include <string>

namespace machinery {
namespace {

PyDataMem_Handler *plain = nullptr;
// numpy's functions as they were when this module was imported
PyDataMemAllocator at_import{};
// what the probe found, and hands on to
PyDataMemAllocator beneath{};
std::atomic<long> made{0};

void *probe_malloc(void *, std::size_t size) {
    made.fetch_add(1, std::memory_order_relaxed);
    return beneath.malloc(beneath.ctx, size);
}

void *probe_calloc(void *, std::size_t count, std::size_t each) {
    made.fetch_add(1, std::memory_order_relaxed);
    return beneath.calloc(beneath.ctx, count, each);
}

void *probe_realloc(void *, void *ptr, std::size_t size) {
    made.fetch_add(1, std::memory_order_relaxed);
    return beneath.realloc(beneath.ctx, ptr, size);
}

void probe_free(void *, void *ptr, std::size_t size) { beneath.free(beneath.ctx, ptr, size); }

void swap_in() {
    if (plain->allocator.malloc == probe_malloc) throw py::value_error("the probe is set already");
    beneath = plain->allocator;
    plain->allocator.malloc = probe_malloc;
    plain->allocator.calloc = probe_calloc;
    plain->allocator.realloc = probe_realloc;
    plain->allocator.free = probe_free;
}

// the probe takes itself out, putting back what it found, whatever that was
void swap_out() {
    if (plain->allocator.malloc != probe_malloc) throw py::value_error("the probe is not on top");
    plain->allocator = beneath;
}

std::string on_top() {
    const auto top = plain->allocator.malloc;
    if (top == probe_malloc) return "probe";
    if (top == at_import.malloc) return "numpy";
    return "other";
}

int import_numpy() {
    import_array1(-1);
    return 0;
}

}  // namespace

void register_numpy_functions(py::module_ &m) {
    if (import_numpy() < 0) throw py::error_already_set();
    plain = static_cast<PyDataMem_Handler *>(PyCapsule_GetPointer(PyDataMem_DefaultHandler, "mem_handler"));
    if (plain == nullptr) throw py::error_already_set();
    at_import = plain->allocator;
    m.def("swap_numpy_functions", &swap_in,
          "Set, over the functions numpy's default handler holds, ones that count the blocks made.");
    m.def("unswap_numpy_functions", &swap_out, "Put back the functions the counting ones found.");
    m.def("numpy_functions", &on_top,
          "Whose functions numpy's default handler holds: 'numpy' (as at import), 'probe' or 'other'.");
    m.def("probe_blocks", [] { return made.load(); }, "How many blocks the probe's functions made.");
}

}  // namespace machinery
