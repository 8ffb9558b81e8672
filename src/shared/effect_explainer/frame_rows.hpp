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

// The rows `frame` handed to `model` as it was fitted (`vt::rows_as_fitted`),
// its values read as numbers where numpy would make objects of them (a bool
// column beside float ones).
inline py::object rows_for_model(py::handle model, py::handle frame) {
    py::object rows = vt::rows_as_fitted(model, frame);
    if (!rows.is(frame) && detail::dtype_kind(rows.attr("dtype")) == "O")
        return vt::frame_numbers(frame);
    return rows;
}

}  // namespace effect_explainer
