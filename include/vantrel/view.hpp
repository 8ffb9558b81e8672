// Plain strided views of numeric buffers: what the native kernels take.
// No Python here, so kernel headers can include it.
#pragma once

#include <cstddef>

namespace vantrel {

// A strided read-only run of values (a vector, or one column of a matrix).
template <class T>
struct StridedView {
    const T *data = nullptr;
    std::ptrdiff_t size = 0;
    std::ptrdiff_t stride = 1;  // in elements
    const T &operator[](std::ptrdiff_t i) const { return data[i * stride]; }
};

using VecView = StridedView<double>;

}  // namespace vantrel
