// Data frames as users bring them to the effect explainers: bool columns,
// category columns of numbers and pandas' nullable columns beside the float
// ones, and columns of text or dates that the model reads itself.  numpy
// reads such a frame as an array of objects, which the outside routines
// take for text; the explainers read it as numbers instead, and call the
// model with the rows in the form it was fitted on.
#pragma once

#include <vantrel/model_rows.hpp>
#include <vantrel/vantrel.hpp>

#include <string>

namespace effect_explainer {

namespace py = pybind11;
namespace vt = vantrel;

namespace detail {

inline std::string dtype_kind(py::handle dtype) { return py::str(dtype.attr("kind")); }

inline py::object column_at(py::handle frame, py::ssize_t j) {
    return frame.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(j))];
}

}  // namespace detail

// Whether a column holding objects holds numbers only (missing entries
// aside), which numpy reads as the numbers they are.
inline bool objects_of_numbers(py::handle column) {
    if (detail::dtype_kind(column.attr("dtype")) != "O")
        return false;
    const std::string inferred = py::str(py::module_::import("pandas").attr("api").attr("types").attr(
        "infer_dtype")(column, py::arg("skipna") = true));
    return inferred == "floating" || inferred == "integer" || inferred == "mixed-integer-float" ||
           inferred == "decimal";
}

// What a column that does not read as numbers is, for the messages, with
// what it holds where that is neither text nor numbers: a column of objects
// (vt::objects_held), a category column what its categories hold
// (vt::held_not_numbers: pd.cut's intervals).  `dtype` is the column's as
// given, `read` the column read as its numpy kind (an arrow dictionary
// reads as a category).
inline std::string unreadable_column_text(py::handle label, py::handle dtype, py::handle read) {
    const bool category = vt::is_category_dtype(read.attr("dtype"));
    std::string held = category ? vt::held_not_numbers(read) : vt::objects_held(read);
    if (held == "text")
        held.clear();
    return "column " + std::string(py::repr(label)) + " (dtype " + std::string(py::str(dtype)) + ") " +
           (category ? "has categories that are not numbers" : "is not a column of numbers") +
           (held.empty() ? "" : " (it holds " + held + ")");
}

// The position of the first column of `frame` that does not read as
// numbers (`objects`: an object column of numbers does), or -1.
inline py::ssize_t first_unreadable_column(py::handle given, bool objects) {
    // each column as its numpy kind: objects of numbers or bools, nullable
    // and arrow numbers read as numbers, text of every storage does not
    py::object frame = vt::read_frame(given);
    py::object dtypes = frame.attr("dtypes");
    const auto n = static_cast<py::ssize_t>(py::len(dtypes));
    for (py::ssize_t j = 0; j < n; ++j) {
        py::object dtype = dtypes.attr("iloc")[py::int_(j)];
        if (vt::number_column(dtype))
            continue;
        py::object column = detail::column_at(frame, j);
        if (vt::bool_objects(column) || (objects && objects_of_numbers(column)))
            continue;
        return j;
    }
    return -1;
}

// `frame` as `fit` takes it for `model`: a model fitted on the frame reads
// its columns of text, dates or categories of text itself, and only the
// explained features must be numbers (explain says so of one that is not);
// a model fitted on an array is called with the frame's values as numbers,
// so every column must read as numbers, and the first that does not is
// named.
inline void require_readable_frame(py::handle model, py::handle frame, const char *who, bool objects) {
    if (vt::plain_number_columns(frame) || vt::reads_frame(model, frame))
        return;
    const py::ssize_t j = first_unreadable_column(frame, objects);
    if (j < 0)
        return;
    py::object read = detail::column_at(vt::read_frame(frame), j);
    throw py::value_error("X " + unreadable_column_text(frame.attr("columns")[py::int_(j)],
                                                        frame.attr("dtypes").attr("iloc")[py::int_(j)], read) +
                          "; the model was fitted on an array, so " + who +
                          " calls it with the frame's values as numbers: encode the column as numbers "
                          "first, or explain a model fitted on the frame");
}

// The explained columns of X (positions `columns`) as one new float64
// array, a frame's missing entries as NaN; a frame column that does not
// read as numbers is refused, named by its argument.  Arrays are read
// whole, as numeric_view reads them.
inline py::object explained_numbers(py::handle X, const py::list &columns, const py::object *given,
                                    const char *const *arguments, const char *who, bool objects) {
    py::object np = py::module_::import("numpy");
    py::object read = vt::read_frame(X);
    py::list parts;
    for (size_t k = 0; k < py::len(columns); ++k) {
        const auto j = columns[k].cast<py::ssize_t>();
        py::object column = detail::column_at(read, j);
        py::object dtype = detail::column_at(X, j).attr("dtype");
        if (!vt::read_number_column(column) && !(objects && objects_of_numbers(column)))
            throw py::value_error(std::string(arguments[k]) + "=" + std::string(py::repr(given[k])) +
                                  ": its " + unreadable_column_text(X.attr("columns")[py::int_(j)], dtype, column) +
                                  "; " + who +
                                  " sets it to numbers along a grid: encode it as numbers first (a "
                                  "category column by its codes, a date as a number of days)");
        parts.append(vt::column_numbers(column));
    }
    return np.attr("column_stack")(parts);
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
