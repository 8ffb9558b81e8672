// The rows handed to a fitted model, in the form it was fitted on.
//
// The engines accept a pandas DataFrame wherever they accept an array.  A
// scikit-learn model remembers whether it was fitted on named columns and
// warns when it is called the other way ("X has feature names, but ... was
// fitted without feature names", and the reverse), once per call.  So a
// model fitted on an array is called with the frame's values, and one
// fitted on names with the frame itself, which it reads by those names.
// Arrays are never given names here: a model fitted on names and called
// with an array says so itself, which is the caller's to hear.
//
// Header-only: every module that calls models compiles its own copy.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdio>
#include <string>

namespace vantrel {

namespace py = pybind11;

// A pandas DataFrame: rows by named columns.
inline bool is_frame(py::handle data) {
    return py::hasattr(data, "iloc") && py::hasattr(data, "to_numpy") && py::hasattr(data, "columns");
}

namespace detail {

// Names a library gives the columns of an array it is fitted on and keeps
// as feature_names_in_ (the EBM's feature_0000, ...; LightGBM 4.6's
// Column_0, ...): the model was fitted on an array all the same.
inline bool made_up_names(py::handle names) {
    py::ssize_t i = 0;
    bool ebm = true, lightgbm = true;
    for (py::handle name : names) {
        const std::string text = py::str(name);
        char expected[40];
        std::snprintf(expected, sizeof expected, "feature_%04ld", static_cast<long>(i));
        ebm = ebm && text == expected;
        std::snprintf(expected, sizeof expected, "Column_%ld", static_cast<long>(i));
        lightgbm = lightgbm && text == expected;
        if (!ebm && !lightgbm)
            return false;
        ++i;
    }
    return i > 0;
}

// Whether two sequences of names or labels read alike, as texts.
inline bool same_texts(py::handle a, py::handle b) {
    if (py::len(a) != py::len(b))
        return false;
    py::iterator ib = py::iter(b);
    for (py::handle x : a) {
        if (std::string(py::str(x)) != std::string(py::str(*ib)))
            return false;
        ++ib;
    }
    return true;
}

}  // namespace detail

// Whether `model` is to be called with `frame` as a frame: true unless the
// model reports that it was fitted without column names (scikit-learn's
// n_features_in_ without feature_names_in_, or only names made up for an
// array's columns that are not the frame's own).  A model that reports
// neither (a user's own class) gets the frame as it was given.
inline bool reads_frame(py::handle model, py::handle frame) {
    py::object names = py::getattr(model, "feature_names_in_", py::none());
    if (names.is_none())
        return !py::hasattr(model, "n_features_in_");
    return !detail::made_up_names(names) || detail::same_texts(names, frame.attr("columns"));
}

// Whether every column of `frame` is a numpy integer or float column, which
// numpy reads as one array of numbers in place.
inline bool plain_number_columns(py::handle frame) {
    py::object np_dtype = py::module_::import("numpy").attr("dtype");
    for (py::handle dtype : frame.attr("dtypes")) {
        const std::string kind = py::str(py::getattr(dtype, "kind", py::str("O")));
        if (!py::isinstance(dtype, np_dtype) || !(kind == "i" || kind == "u" || kind == "f"))
            return false;
    }
    return true;
}

// A frame's values as one new float64 array, bools as 0 and 1, a category
// column of numbers as its numbers, missing entries as NaN (numpy would make
// objects of a frame of several such column kinds).
inline py::object frame_numbers(py::handle frame) {
    py::object np = py::module_::import("numpy");
    return frame.attr("to_numpy")(py::arg("dtype") = np.attr("float64"), py::arg("na_value") = np.attr("nan"));
}

// `rows` as `model` is to be called with them: a frame as it is or as its
// values, anything else unchanged.
inline py::object rows_as_fitted(py::handle model, py::handle rows) {
    if (is_frame(rows) && !reads_frame(model, rows))
        return rows.attr("to_numpy")();
    return py::reinterpret_borrow<py::object>(rows);
}

// Whether the installed scikit-learn fails on a frame over read-only rows
// (a data set's rows are): 1.5.0 sets the WRITEABLE flag of the array behind
// any frame it is handed, which fails on a view of read-only memory; later
// releases do not.  Asked of scikit-learn's own check once per process, so
// that a frame over such rows holds a copy of them only where it must.
inline bool frames_need_writeable_rows() {
    static int known = -1;
    if (known < 0) {
        py::object np = py::module_::import("numpy");
        py::object rows = np.attr("zeros")(py::make_tuple(2, 2));
        rows.attr("flags").attr("writeable") = false;
        py::object frame = py::module_::import("pandas").attr("DataFrame")(rows, py::arg("copy") = false);
        try {
            py::module_::import("sklearn.utils").attr("check_array")(frame);
            known = 0;
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_ValueError))
                throw;
            known = 1;
        }
    }
    return known == 1;
}

}  // namespace vantrel
