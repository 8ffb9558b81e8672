// What numpy allocates in one thread's context over a span of code, counted
// by a numpy memory handler set in that context only, and what the whole
// process held meanwhile (process_sampler.hpp).
#pragma once

#include <pybind11/pybind11.h>

#include "process_sampler.hpp"

namespace allocations {

void register_spans(pybind11::module_ &m);

// a counting handler handing its blocks on to the handler ``previous``
pybind11::object counting_over(const pybind11::object &previous);

}  // namespace allocations
