// Data frames as users bring them to the effect explainers: bool columns,
// category columns of numbers and pandas' nullable columns beside the float
// ones.  numpy reads such a frame as an array of objects, which the outside
// routines take for text; the explainers read it as numbers instead, and
// call the model with the rows in the form it was fitted on.
#pragma once

#include <vantrel/model_rows.hpp>
#include <vantrel/vantrel.hpp>

#include <string>

namespace effect_explainer {

namespace py = pybind11;
namespace vt = vantrel;

namespace detail {

inline std::string dtype_kind(py::handle dtype) { return py::str(dtype.attr("kind")); }

inline bool number_kind(const std::string &kind) {
    return kind == "b" || kind == "i" || kind == "u" || kind == "f";
}

}  // namespace detail

// Whether every column of `frame` is a numpy integer or float column, which
// numpy reads as one array of numbers in place.
inline bool plain_number_columns(const vt::Call &c, py::handle frame) {
    py::object np_dtype = c.global("np").attr("dtype");
    for (py::handle dtype : frame.attr("dtypes")) {
        const std::string kind = detail::dtype_kind(dtype);
        if (!py::isinstance(dtype, np_dtype) || !(kind == "i" || kind == "u" || kind == "f"))
            return false;
    }
    return true;
}

// Whether a column of this dtype reads as numbers: bools as 0 and 1, the
// nullable kinds with their missing entries as NaN, a category column as the
// numbers it holds.  Text, objects and dates do not: a model would not read
// them as the numbers numpy could make of some of them.
inline bool number_dtype(py::handle dtype) {
    if (detail::number_kind(detail::dtype_kind(dtype)))
        return true;
    py::object categorical = py::module_::import("pandas").attr("CategoricalDtype");
    return py::isinstance(dtype, categorical) &&
           detail::number_kind(detail::dtype_kind(dtype.attr("categories").attr("dtype")));
}

// Every column of `frame` must read as numbers; the first that does not is
// named.
inline void require_number_columns(py::handle frame, const char *who) {
    py::object columns = frame.attr("columns");
    py::object dtypes = frame.attr("dtypes");
    const auto n = py::len(columns);
    for (size_t j = 0; j < n; ++j) {
        py::object dtype = dtypes.attr("iloc")[py::int_(j)];
        if (number_dtype(dtype))
            continue;
        py::object label = columns[py::int_(j)];
        const bool categorical = py::isinstance(dtype, py::module_::import("pandas").attr("CategoricalDtype"));
        throw py::value_error(
            "X column " + std::string(py::repr(label)) + " (dtype " + std::string(py::str(dtype)) + ") " +
            (categorical ? "has categories that are not numbers" : "is not a column of numbers") + "; " + who +
            " reads numbers, bools and category columns of numbers only: encode it as numbers first");
    }
}

// A frame of other than plain number columns as one float64 array of its
// values (a new array), missing entries as NaN.
inline py::object frame_numbers(const vt::Call &c, py::handle frame) {
    py::object np = c.global("np");
    return frame.attr("to_numpy")(py::arg("dtype") = np.attr("float64"), py::arg("na_value") = np.attr("nan"));
}

// The rows `frame` handed to `model` as it was fitted: the frame itself where
// it was fitted on names, else its values, read as numbers where numpy would
// make objects of them (a bool column beside float ones).
inline py::object rows_for_model(const vt::Call &c, py::handle model, py::handle frame) {
    if (!vt::is_frame(frame) || vt::reads_frame(model, frame))
        return py::reinterpret_borrow<py::object>(frame);
    py::object values = frame.attr("to_numpy")();
    if (detail::dtype_kind(values.attr("dtype")) == "O")
        return frame_numbers(c, frame);
    return values;
}

}  // namespace effect_explainer
