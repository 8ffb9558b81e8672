// What numpy allocates in one thread's context over a span of code, counted
// by a numpy memory handler set in that context only.
#pragma once

#include <pybind11/pybind11.h>

namespace allocations {

void register_spans(pybind11::module_ &m);

}  // namespace allocations
