// vantrel.workflow._allocations: counts what numpy allocates while a model's
// call runs, in the calling thread, the threads it starts and the threads
// counting for no call, without tracing the process's memory.
// Private; the workflow's stacking of model calls uses it.
#include "allocation_span.hpp"

PYBIND11_MODULE(_allocations, m) {
    allocations::register_spans(m);
}
