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

namespace detail {

inline bool numpy_kind(py::handle dtype, py::handle np_dtype) {
    return py::isinstance(dtype, np_dtype) && std::string(py::str(dtype.attr("kind"))) != "O";
}

// A column kind the shared reader hands back as it is: numpy's own but
// objects, a category of such numbers or dates, dates with a time zone.
inline bool read_as_it_is(py::handle dtype, py::handle np_dtype, py::handle pd) {
    if (numpy_kind(dtype, np_dtype))
        return true;
    if (py::isinstance(dtype, pd.attr("CategoricalDtype")))
        return numpy_kind(dtype.attr("categories").attr("dtype"), np_dtype);
    return py::isinstance(dtype, pd.attr("DatetimeTZDtype"));
}

inline py::object shared_reader() { return py::module_::import("vantrel._columns"); }

}  // namespace detail

// Whether every column of `frame` is of one of numpy's own kinds other than
// objects (bools, numbers, dates, durations), a category of such values or
// dates with a time zone, which read as they are.
inline bool numpy_kinds(py::handle frame) {
    py::object np_dtype = py::module_::import("numpy").attr("dtype");
    py::object pd = py::module_::import("pandas");
    for (py::handle dtype : frame.attr("dtypes"))
        if (!detail::read_as_it_is(dtype, np_dtype, pd))
            return false;
    return true;
}

// `frame` with every column as the numpy kind it stands for, as every module
// reads a column (vantrel._columns): pandas' nullable and arrow numbers and
// bools, objects holding numbers or bools among None and pd.NA, text of every
// storage and arrow dictionaries become numpy's numbers, bools, text objects
// with NaN and categories.  A column without a numpy kind (periods,
// intervals, arrow lists) is kept as it comes, as the engines took it before:
// refused by name where an engine reads it as numbers, left to a model that
// reads it itself elsewhere.  A frame of numpy kinds only is handed back
// itself, the reader not even imported, so that the engines' common case
// costs nothing.
inline py::object read_frame(py::handle frame) {
    if (numpy_kinds(frame))
        return py::reinterpret_borrow<py::object>(frame);
    return detail::shared_reader().attr("read_frame")(frame, py::arg("keep_unread") = true);
}

// Whether a column of objects holds bools only (missing entries aside), as a
// True/False column with blanks reads: its bools read as 0 and 1.
inline bool bool_objects(py::handle column) {
    if (std::string(py::str(column.attr("dtype").attr("kind"))) != "O")
        return false;
    return std::string(py::str(py::module_::import("pandas").attr("api").attr("types").attr("infer_dtype")(
               column, py::arg("skipna") = true))) == "boolean";
}

// What a column of objects holds that is not numbers and not text, in words
// ("complex numbers", "bytes", "dates", "periods", ...), for a refusal to say;
// empty for text, numbers and any column not of objects.
inline std::string objects_held(py::handle column) {
    if (std::string(py::str(py::getattr(column.attr("dtype"), "kind", py::str("")))) != "O")
        return "";
    py::object held = detail::shared_reader().attr("objects_held")(column);
    if (held.is_none())
        return "";
    const std::string words = py::str(held);
    return words == "text" ? "" : words;
}

// What a column (as the shared reader reads it, or of a kind it keeps
// unread) holds that cannot be read as numbers, in words for a refusal
// ("periods", "intervals", "complex numbers", "dates", "text", ...; a
// category column what its categories hold, as pd.cut's intervals); empty
// for numbers, bools and numpy's own kinds.
inline std::string held_not_numbers(py::handle column) {
    py::object held = detail::shared_reader().attr("held_not_numbers")(column);
    return held.is_none() ? "" : std::string(py::str(held));
}

// A frame's values as one new float64 array, bools as 0 and 1, a category
// column of numbers as its numbers, missing entries as NaN (numpy would make
// objects of a frame of several such column kinds), each column read as its
// numpy kind first (read_frame).
inline py::object frame_numbers(py::handle frame) {
    py::object np = py::module_::import("numpy");
    return read_frame(frame).attr("to_numpy")(py::arg("dtype") = np.attr("float64"),
                                              py::arg("na_value") = np.attr("nan"));
}

namespace detail {

inline bool number_kind(py::handle dtype) {
    const std::string kind = py::str(py::getattr(dtype, "kind", py::str("O")));
    return kind == "i" || kind == "u" || kind == "f" || kind == "b";
}

}  // namespace detail

// Whether a column of this dtype is a pandas category column.
inline bool is_category_dtype(py::handle dtype) {
    return py::isinstance(dtype, py::module_::import("pandas").attr("CategoricalDtype"));
}

// Whether a frame column of this dtype reads as numbers: numpy's and pandas'
// integer, float and bool columns (nullable ones too, pd.NA as NaN) and a
// category column whose categories are numbers.  Text, dates and categories
// of text do not.
inline bool number_column(py::handle dtype) {
    if (is_category_dtype(dtype))
        return detail::number_kind(dtype.attr("categories").attr("dtype"));
    return detail::number_kind(dtype);
}

// Whether a column of this dtype holds pandas' nullable numbers or bools
// (Int64, Float64, boolean), which numpy reads as objects, pd.NA among them.
inline bool nullable_number_column(py::handle dtype) {
    return !py::isinstance(dtype, py::module_::import("numpy").attr("dtype")) && !is_category_dtype(dtype) &&
           number_column(dtype);
}

// A pandas column's values as a new float64 array, missing entries as NaN:
// a column of numpy's numbers or bools as numpy reads it, any other as the
// shared reader reads its numbers (vantrel._columns.numbers), which refuses
// text, dates and categories of text with a ValueError naming the column.
inline py::object column_numbers(py::handle column) {
    py::object np = py::module_::import("numpy");
    py::object dtype = column.attr("dtype");
    if (detail::numpy_kind(dtype, np.attr("dtype")) && detail::number_kind(dtype))
        return column.attr("to_numpy")(py::arg("dtype") = np.attr("float64"), py::arg("na_value") = np.attr("nan"));
    return detail::shared_reader().attr("numbers")(column, column.attr("name"));
}

// Whether a column read as its numpy kind (read_frame) reads as numbers:
// number_column of its dtype, or objects of bools with missing entries.
inline bool read_number_column(py::handle column) {
    return number_column(column.attr("dtype")) || bool_objects(column);
}

// Whether every column of `frame`, read as its numpy kinds (read_frame),
// reads as numbers (read_number_column).
inline bool number_columns(py::handle read) {
    py::slice all{py::none(), py::none(), py::none()};
    py::ssize_t j = 0;
    for (py::handle dtype : read.attr("dtypes")) {
        if (!number_column(dtype) &&
            (std::string(py::str(py::getattr(dtype, "kind", py::str("")))) != "O" ||
             !bool_objects(read.attr("iloc")[py::make_tuple(all, j)])))
            return false;
        ++j;
    }
    return true;
}

// A frame's values as one array, as an array of the same values would be
// given: as numpy reads them where they are one numeric type; else each
// column read as its numpy kind (read_frame), then as frame_numbers where
// every column reads as numbers (numpy would make objects of them, pd.NA
// among them, which no model reads as NaN), else as numpy reads them
// (objects, for a model that reads the text itself).
inline py::object frame_values(py::handle frame) {
    if (plain_number_columns(frame))
        return frame.attr("to_numpy")();
    py::object read = read_frame(frame);
    if (number_columns(read)) {
        py::object np = py::module_::import("numpy");
        return read.attr("to_numpy")(py::arg("dtype") = np.attr("float64"), py::arg("na_value") = np.attr("nan"));
    }
    return read.attr("to_numpy")();
}

// The levels behind the codes of each category column of `frame` whose
// categories are not numbers (a pandas Index), None for every other column.
// Kept from the rows a model of the engine's own is fitted on, so that the
// rows it is asked about later read their levels by the same codes.
inline py::list coded_levels(py::handle frame) {
    py::list levels;
    py::object dtypes = read_frame(frame).attr("dtypes");
    for (py::handle dtype : dtypes) {
        if (is_category_dtype(dtype) && !number_column(dtype))
            levels.append(dtype.attr("categories"));
        else
            levels.append(py::none());
    }
    return levels;
}

// A frame's values as one float64 array, as frame_numbers reads them, with
// each column that has levels (coded_levels of the frame the codes were
// first taken from) read as the position of its value among those levels:
// a category column's codes where its categories are those levels, mapped by
// level where they differ, NaN where the value is missing or not one of
// them.  A column that reads neither way (text, dates) is refused by name,
// `what` naming the argument and `fix` what to do instead.
inline py::object frame_numbers_by_levels(py::handle given, py::handle levels, const std::string &what,
                                          const std::string &fix) {
    py::object np = py::module_::import("numpy");
    py::object frame = read_frame(given);
    py::object dtypes = frame.attr("dtypes");
    const auto width = py::len(frame.attr("columns"));
    bool plain = true;
    for (size_t j = 0; j < width; ++j)
        plain = plain && levels[py::int_(j)].is_none() && number_column(dtypes.attr("iloc")[py::int_(j)]);
    if (plain)
        return plain_number_columns(frame) ? frame.attr("to_numpy")() : frame_numbers(frame);
    py::object given_dtypes = given.attr("dtypes");

    py::object nan = np.attr("nan");
    py::object float64 = np.attr("float64");
    const auto rows = py::len(frame);
    py::object out = np.attr("empty")(py::make_tuple(rows, width), py::arg("dtype") = float64);
    py::object iloc = frame.attr("iloc");
    py::slice all{py::none(), py::none(), py::none()};
    for (size_t j = 0; j < width; ++j) {
        py::object column = iloc[py::make_tuple(all, j)];
        py::object dtype = column.attr("dtype");
        py::handle level = levels[py::int_(j)];
        py::object values;
        if (level.is_none()) {
            // Dates would read as nanoseconds; text as numbers only where
            // every entry is one.
            const std::string kind = py::str(py::getattr(dtype, "kind", py::str("O")));
            std::string why = kind == "M" || kind == "m" ? "it holds dates or durations" : "";
            if (why.empty()) {
                try {
                    values = column_numbers(column);
                } catch (py::error_already_set &e) {
                    if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError))
                        throw;
                    why = std::string(py::str(e.value()));
                }
            }
            if (!why.empty())
                throw py::value_error(what + " column " + std::string(py::str(py::repr(column.attr("name")))) +
                                      " (dtype " + std::string(py::str(given_dtypes.attr("iloc")[py::int_(j)])) +
                                      ") cannot be read as numbers (" +
                                      why + "): " + fix);
        } else {
            py::object positions;
            if (is_category_dtype(dtype)) {
                // Each category's position among the levels, read through
                // the codes.  A missing value's code, -1, reads the -1 put
                // after the last category, which is there even where the
                // column has no category at all.
                py::object codes = column.attr("cat").attr("codes").attr("to_numpy")();
                if (py::cast<bool>(dtype.attr("categories").attr("equals")(level))) {
                    positions = codes;
                } else {
                    py::object of_category = level.attr("get_indexer")(dtype.attr("categories"));
                    positions = np.attr("append")(of_category, -1)[codes];
                }
            } else {
                positions = level.attr("get_indexer")(column);
            }
            values = positions.attr("astype")(float64);
            values[positions.attr("__lt__")(0)] = nan;
        }
        out[py::make_tuple(all, j)] = values;
    }
    return out;
}

// A frame whose values go to a model fitted on an array, which reads them as
// numbers: a column that cannot be (periods, intervals, arrow lists, objects
// holding complex numbers or dates) is refused naming it and what it holds,
// where numpy or the model would fail on its first value naming nothing.
// Text and bytes are left to the model (numpy reads digits of either).
// `read` is the frame as read_frame reads it.
inline void require_values_as_numbers_read(py::handle read) {
    detail::shared_reader().attr("refuse_values_not_numbers")(read);
}

// The same of a frame as given; a frame of numpy kinds only is not looked at.
inline void require_values_as_numbers(py::handle frame) {
    if (!numpy_kinds(frame))
        require_values_as_numbers_read(read_frame(frame));
}

// `rows` as `model` is to be called with them: a frame as it is or as its
// values (frame_values), anything else unchanged.
inline py::object rows_as_fitted(py::handle model, py::handle rows) {
    if (is_frame(rows) && !reads_frame(model, rows)) {
        if (numpy_kinds(rows))
            return frame_values(rows);
        // read once, for the check and the values
        py::object read = read_frame(rows);
        require_values_as_numbers_read(read);
        return frame_values(read);
    }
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
