// The two built-in per-sample scores, made as callables at run time so that
// a module's namespace holds only what its set-up binds.  Both flatten label
// and prediction and check nothing: numpy's own errors pass through.  They
// are registered closures, so that an engine holding one pickles.
#pragma once

#include <vantrel/vantrel.hpp>

#include <string>

namespace vantrel {
namespace slicing {

// Called once by the set-up of each module that uses the scores.
inline void register_scores(py::module_ &m) {
    // (label - pred) ** 2, one entry per sample: the regressor score.
    register_closure(m, "squared_error_score", "squared_error_score", {"label", "pred"},
                     [](Call &c) -> py::object {
                         py::object np = c.global("np");
                         py::object diff = np.attr("ravel")(c.arg("label")) - np.attr("ravel")(c.arg("pred"));
                         return diff * diff;
                     });
    // 1 where label equals pred, else 0, as integers: the classifier score.
    register_closure(m, "equality_score", "equality_score", {"label", "pred"},
                     [](Call &c) -> py::object {
                         py::object np = c.global("np");
                         py::object label = np.attr("ravel")(c.arg("label"));
                         py::object pred = np.attr("ravel")(c.arg("pred"));
                         PyObject *eq = PyObject_RichCompare(label.ptr(), pred.ptr(), Py_EQ);
                         if (!eq)
                             throw py::error_already_set();
                         py::object same = py::reinterpret_steal<py::object>(eq);
                         return same.attr("astype")(c.global("int"));
                     });
}

inline py::object make_squared_error_score(py::handle module_globals) {
    return make_registered_closure(module_globals, "squared_error_score");
}

inline py::object make_equality_score(py::handle module_globals) {
    return make_registered_closure(module_globals, "equality_score");
}

}  // namespace slicing
}  // namespace vantrel
