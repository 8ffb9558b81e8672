#pragma once

#include <vantrel/vantrel.hpp>

namespace machinery {

namespace py = pybind11;

void register_probes(py::module_ &m);
// numpy's default handler's functions swapped as a profiler does
void register_numpy_functions(py::module_ &m);

}  // namespace machinery
