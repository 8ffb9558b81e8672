#pragma once

#include <vantrel/vantrel.hpp>

namespace machinery {

namespace py = pybind11;

void register_probes(py::module_ &m);
// numpy's default handler's functions swapped as a profiler does

}  // namespace machinery
