/*
 * Decides whether a column can serve as numbers, converts it, words the refusal if it cannot, and
 * computes summaries and level counts. holds_numbers gives the verdict and the conversion
 * functions build on it or on their own scan of the values; they return None where they do not
 * apply. level_pair_counts turns two columns into level codes through codes_of and counts the
 * pairs. Native loops run over numpy buffers whose element type has been checked first; other
 * kinds go through the slower calls of numpy or pandas.
 */
#include "column_views.hpp"

#include "chart_columns.hpp"
#include "kernels.hpp"

#include <vantrel/model_rows.hpp>

#include <cmath>
#include <cstdint>
#include <string>

namespace scoutplot {

namespace {

// AskNumpy means that dtype and values did not settle the question, so that holds_numbers has to
// build the array and look at its type.
enum class Verdict { Numeric, NotNumeric, AskNumpy };

// Element kinds that decide what numpy.array makes of a list of objects.
Verdict object_values_verdict(py::array values) {
    const py::ssize_t n = values.size();
    if (n == 0)
        return Verdict::Numeric;  // an empty list becomes a float array
    // The elements are read as object pointers through the stride, because a column taken from a
    // wider block need not be contiguous. The pointers are borrowed from the array, which stays
    // alive during the loop.
    const auto *base = static_cast<const char *>(values.data());
    const py::ssize_t stride = values.strides(0);
    // The two counts recognise bools with gaps. True, NaN, False gives 2 + 1 = 3 of 3 values and
    // is not numeric; True, 2.5 gives 1 + 0 of 2 and is numeric, as numpy makes floats of it.
    py::ssize_t booleans = 0;
    py::ssize_t nans = 0;
    bool unsure = false;
    for (py::ssize_t i = 0; i < n; ++i) {
        PyObject *v = *reinterpret_cast<PyObject *const *>(base + i * stride);
        if (v == Py_None || PyUnicode_Check(v) || PyBytes_Check(v))
            return Verdict::NotNumeric;  // text or None never makes a number array
        // numpy's float64 is a subclass of float and passes the float test below. Its bool_ and
        // integer scalars match none of the named types and leave the answer to numpy.
        if (PyBool_Check(v)) {
            ++booleans;
        } else if (PyFloat_Check(v)) {
            if (std::isnan(PyFloat_AS_DOUBLE(v)))
                ++nans;
        } else if (PyComplex_CheckExact(v)) {
        } else if (PyLong_CheckExact(v)) {
            int overflow = 0;
            PyLong_AsLongLongAndOverflow(v, &overflow);
            if (overflow)
                unsure = true;  // beyond int64 numpy may pick uint64 or objects
        } else {
            // The loop goes on after an unsure value, because a text or None further down still
            // settles the answer.
            unsure = true;
        }
    }
    if (unsure)
        return Verdict::AskNumpy;
    // bools with NaN for the missing ones (read_csv's True/False column with
    // blanks) are bools, as a bool column without a blank is
    return booleans > 0 && booleans + nans == n ? Verdict::NotNumeric : Verdict::Numeric;
}

Verdict column_verdict(py::handle np, py::handle column) {
    py::object dtype = column.attr("dtype");
    if (py::isinstance(dtype, np.attr("dtype"))) {
        const std::string kind = py::str(dtype.attr("kind"));
        if (kind == "i" || kind == "u" || kind == "f" || kind == "c")
            return Verdict::Numeric;
        // Stands ahead of the bool and date kinds, so an empty column of those kinds is numeric
        // too, just as an empty list becomes a float array.
        if (py::len(column) == 0)
            return Verdict::Numeric;
        if (kind == "b" || kind == "M" || kind == "m")
            return Verdict::NotNumeric;
        if (kind == "O") {
            py::array values = column.attr("to_numpy")();
            // The loop over pointers needs a flat array whose items have the size of a pointer;
            // anything else is left to numpy.
            if (values.ndim() == 1 && values.itemsize() == (py::ssize_t)sizeof(PyObject *))
                return object_values_verdict(values);
        }
        return Verdict::AskNumpy;
    }
    // pandas' text columns: numpy makes texts of them unless every entry is
    // missing, which leaves only float NaNs.
    py::object pd = py::module_::import("pandas");
    if (py::isinstance(dtype, pd.attr("StringDtype")) && py::len(column) > 0) {
        bool all_missing = column.attr("isna")().attr("all")().cast<bool>();
        if (!all_missing)
            return Verdict::NotNumeric;
    }
    return Verdict::AskNumpy;
}

bool dtype_is(py::handle np, const py::array &a, const char *name) {
    return a.dtype().equal(np.attr("dtype")(name));
}

}  // namespace

// Tells whether numpy would make a number array of the column's values. An open verdict is the one
// case that pays for the list and the array.
bool holds_numbers(py::handle np, py::handle column) {
    switch (column_verdict(np, column)) {
    case Verdict::Numeric:
        return true;
    case Verdict::NotNumeric:
        return false;
    default:
        break;
    }
    py::object arr = np.attr("array")(column.attr("tolist")());
    // np.number covers integers, floats and complex numbers but not bools, so an array of bools
    // gives false.
    return np.attr("issubdtype")(arr.attr("dtype"), np.attr("number")).cast<bool>();
}

py::object as_number_column(py::handle np, py::handle column) {
    py::object dtype = column.attr("dtype");
    // A numpy column that is not of objects has its element type already; the same column is
    // returned with one more reference, not a copy.
    if (py::isinstance(dtype, np.attr("dtype")) && py::str(dtype.attr("kind")).cast<std::string>() != "O")
        return py::reinterpret_borrow<py::object>(column);
    // Going through a list lets numpy choose the element type anew: the objects 1 and 2.5 become
    // float64. Index and name are carried over, so that the rows still line up with the frame.
    py::object values = np.attr("array")(column.attr("tolist")());
    return py::module_::import("pandas").attr("Series")(values, py::arg("index") = column.attr("index"),
                                                        py::arg("name") = column.attr("name"));
}

// Gives a number column for objects that are numbers apart from their missing entries: 1, None, 3
// becomes 1.0, NaN, 3.0. The result is None if the column is not of numpy objects, has nothing
// missing, or is still not numeric once NaN is filled in.
py::object numbers_with_missing_as_nan(py::handle np, py::handle column) {
    py::object dtype = column.attr("dtype");
    if (!py::isinstance(dtype, np.attr("dtype")) || py::str(dtype.attr("kind")).cast<std::string>() != "O")
        return py::none();
    py::object missing = column.attr("isna")();
    if (!missing.attr("any")().cast<bool>())
        return py::none();
    // A copy is asked for because the next statement writes into the array, which could otherwise
    // be the frame's own memory.
    py::object values = column.attr("to_numpy")(py::arg("dtype") = py::module_::import("builtins").attr("object"),
                                                py::arg("copy") = true);
    values[missing.attr("to_numpy")()] = np.attr("nan");
    py::object as_nan = py::module_::import("pandas").attr("Series")(values, py::arg("index") = column.attr("index"),
                                                                     py::arg("name") = column.attr("name"));
    // Asked of the filled column: True and None have become True and NaN, which holds_numbers does
    // not take for numbers, so bools with gaps give None here.
    if (!holds_numbers(np, as_nan))
        return py::none();
    return as_number_column(np, as_nan);
}

// Gives a float64 column with True as 1.0, False as 0.0 and a missing entry as NaN, or None if the
// column does not hold bools. The bool dtypes of numpy and pandas are known by type; a column of
// objects is scanned.
py::object bools_as_numbers(py::handle np, py::handle column) {
    py::object dtype = column.attr("dtype");
    bool bools = false;
    if (py::isinstance(dtype, np.attr("dtype"))) {
        const std::string kind = py::str(dtype.attr("kind"));
        if (kind == "b") {
            bools = true;
        } else if (kind == "O" && py::len(column) > 0) {
            py::array values = column.attr("to_numpy")();
            if (values.ndim() == 1 && values.itemsize() == (py::ssize_t)sizeof(PyObject *)) {
                // numpy's bool_ is not a subclass of Python's bool, so both types are tested for.
                auto *numpy_bool = reinterpret_cast<PyTypeObject *>(np.attr("bool_").ptr());
                const auto *base = static_cast<const char *>(values.data());
                const py::ssize_t stride = values.strides(0);
                // bools, and NaN for a missing one (read_csv's True/False
                // column with blanks)
                bools = true;
                // Keeps a column of nothing but NaN from passing as bools: each value is allowed
                // by the loop, but none of them is a bool.
                bool any_bool = false;
                for (py::ssize_t i = 0; i < values.size() && bools; ++i) {
                    PyObject *v = *reinterpret_cast<PyObject *const *>(base + i * stride);
                    const bool is_bool = PyBool_Check(v) || PyObject_TypeCheck(v, numpy_bool);
                    any_bool = any_bool || is_bool;
                    // The first value that is neither a bool nor a float NaN ends the loop, so
                    // None among the bools makes the answer no.
                    bools = is_bool || (PyFloat_Check(v) && std::isnan(PyFloat_AS_DOUBLE(v)));
                }
                bools = bools && any_bool;
            }
        }
    } else {
        bools = py::isinstance(dtype, py::module_::import("pandas").attr("BooleanDtype"));
    }
    if (!bools)
        return py::none();
    // pandas casts its NA to NaN here, and keeps the index and the name
    return column.attr("astype")(np.attr("float64"));
}

py::object first_text_value(py::handle np, py::handle column) {
    py::array values = np.attr("asarray")(column);
    const char kind = values.dtype().kind();
    // An array of a text dtype can hold nothing but text, so its first element is the answer, and
    // no scan is needed.
    if (kind == 'U' || kind == 'S')
        return values.size() > 0 ? py::object(values.attr("flat")[py::int_(0)]) : py::object(py::none());
    if (kind != 'O')
        return py::none();
    // Flattened, so that the single stride read below steps through all the values whatever the
    // shape was.
    values = np.attr("ravel")(values);
    const auto *base = static_cast<const char *>(values.data());
    const py::ssize_t stride = values.strides(0);
    for (py::ssize_t i = 0; i < values.size(); ++i) {
        PyObject *v = *reinterpret_cast<PyObject *const *>(base + i * stride);
        if (PyUnicode_Check(v) || PyBytes_Check(v))
            return py::reinterpret_borrow<py::object>(v);
    }
    return py::none();
}

// Describes the durations found in a column for use in a message, or returns an empty string if
// there are none. A duration dtype is named itself; in a column of objects the first duration is
// quoted as an example.
std::string durations_held(py::handle np, py::handle column) {
    py::object dtype = column.attr("dtype");
    // A dtype without a kind counts as O and is then turned away below, where the dtype must be
    // one of numpy's.
    const std::string kind = py::str(py::getattr(dtype, "kind", py::str("O")));
    // Tested before the check for a numpy dtype, so a dtype of pandas that reports kind m is named
    // as well.
    if (kind == "m")
        return "dtype " + std::string(py::str(dtype));
    if (kind != "O" || !py::isinstance(dtype, np.attr("dtype")))
        return "";
    py::array values = np.attr("ravel")(column.attr("to_numpy")());
    if (values.dtype().kind() != 'O')
        return "";
    // pandas' Timedelta is a datetime.timedelta
    auto *timedelta = reinterpret_cast<PyTypeObject *>(py::module_::import("datetime").attr("timedelta").ptr());
    // timedelta64 is a type of its own and no subclass of timedelta. Bare pointers are enough for
    // both, since their modules keep the types alive.
    auto *timedelta64 = reinterpret_cast<PyTypeObject *>(np.attr("timedelta64").ptr());
    const auto *base = static_cast<const char *>(values.data());
    const py::ssize_t stride = values.strides(0);
    for (py::ssize_t i = 0; i < values.size(); ++i) {
        PyObject *v = *reinterpret_cast<PyObject *const *>(base + i * stride);
        if (PyObject_TypeCheck(v, timedelta) || PyObject_TypeCheck(v, timedelta64))
            return "for example " + std::string(py::repr(py::handle(v)));
    }
    return "";
}

// Words why a column cannot be numerical, or returns an empty string if it finds no such reason.
// The dtype decides where it can; otherwise held_not_numbers looks at the column, and its answer
// counts only if it is one of the kinds worded here.
std::string not_numerical_reason(py::handle column, py::handle name) {
    py::object dtype = column.attr("dtype");
    py::object np = py::module_::import("numpy");
    std::string what;
    if (py::isinstance(dtype, np.attr("dtype"))) {
        // Integers, floats, bools and fixed-width texts return at the end of this chain. A column
        // of objects passes it with what still empty, so that its values are looked at next.
        const std::string kind = py::str(dtype.attr("kind"));
        if (kind == "M")
            what = "dates";
        else if (kind == "m")
            what = "durations";
        else if (kind == "c")
            what = "complex numbers";
        else if (kind != "O")
            return "";
    } else if (py::isinstance(dtype, py::module_::import("pandas").attr("DatetimeTZDtype"))) {
        what = "dates";
    }
    if (what.empty()) {
        what = vantrel::held_not_numbers(column);
        // Times of day are reported as dates and so get the same advice.
        if (what == "times of day")
            what = "dates";
        else if (what != "dates" && what != "durations" && what != "periods" && what != "intervals" &&
                 what != "complex numbers")
            return "";
    }
    // Dates are the one kind left for the last branch. A column 'wait' of durations gives "column
    // 'wait' holds durations, which cannot be numerical: give it as numbers (each one's length in
    // days, say)".
    const char *as_numbers = what == "periods"           ? "each period's start as days since a date"
                             : what == "intervals"       ? "each interval's middle"
                             : what == "complex numbers" ? "each one's real part or magnitude"
                             : what == "durations"       ? "each one's length in days"
                                                         : "days since a date";
    return "column " + std::string(py::repr(name)) + " holds " + what +
           ", which cannot be numerical: give it as numbers (" + as_numbers + ", say)";
}

// Raises a ValueError quoting the first text in the column. A column without text passes, whatever
// else it holds.
void require_no_text(py::handle np, py::handle column, py::handle name) {
    py::object text = first_text_value(np, column);
    if (text.is_none())
        return;
    const std::string message = "column " + std::string(py::repr(name)) + " holds text (for example " +
                                std::string(py::repr(text)) +
                                ") and cannot be numerical: type it categorical in meta_info";
    // Raised as a Python error, so that the describer can add which column
    // it was describing.
    PyErr_SetString(PyExc_ValueError, message.c_str());
    // error_already_set picks up the Python error that is set at this moment, so PyErr_SetString
    // has to come directly before it.
    throw py::error_already_set();
}

// Takes the cheapest way the dtype allows: integers and bools of numpy cannot hold a missing
// value, float64 is searched natively for NaN, and the rest, such as float32 or objects, goes
// through isna.
py::ssize_t missing_count(py::handle column) {
    py::object dtype = column.attr("dtype");
    py::object np = py::module_::import("numpy");
    if (py::isinstance(dtype, np.attr("dtype"))) {
        const std::string kind = py::str(dtype.attr("kind"));
        if (kind == "i" || kind == "u" || kind == "b")
            return 0;
        py::array values = column.attr("to_numpy")();
        if (values.ndim() == 1 && dtype_is(np, values, "float64"))
            return count_nan(strided<double>(values));
    }
    return column.attr("isna")().attr("sum")().cast<py::ssize_t>();
}

// Returns the median and a list of the quantiles at 0.25, 0.5 and 0.75. float64 and int64 values
// are ranked natively, with objects cast to float64 beforehand so that they take the same way;
// other types are left to numpy.
py::tuple present_order_statistics(py::handle np, py::handle present) {
    py::array values = present.attr("to_numpy")();
    // Numbers held as generic objects are ranked as floats.
    if (values.dtype().kind() == 'O')
        values = np.attr("asarray")(values, py::arg("dtype") = np.attr("float64"));
    if (values.ndim() == 1 && (dtype_is(np, values, "float64") || dtype_is(np, values, "int64"))) {
        OrderStatistics s;
        if (dtype_is(np, values, "float64")) {
            std::vector<double> v = present_values(strided<double>(values));
            s = order_statistics(v);
        } else {
            std::vector<std::int64_t> v = all_values(strided<std::int64_t>(values));
            s = order_statistics(v);
        }
        py::object f64 = np.attr("float64");
        py::list quantiles;
        // Wrapped as numpy's float64, the type that numpy's median and quantile return for such
        // columns, so a caller sees the same type from either way.
        quantiles.append(f64(s.q25));
        quantiles.append(f64(s.q50));
        quantiles.append(f64(s.q75));
        return py::make_tuple(f64(s.median), quantiles);
    }
    // Other element types keep numpy's own result types and arithmetic.
    if (py::len(present) == 0) {
        py::object nan = np.attr("float64")(np.attr("nan"));
        py::list quantiles;
        for (int k = 0; k < 3; ++k)
            quantiles.append(nan);
        return py::make_tuple(nan, quantiles);
    }
    py::list quantiles;
    for (double q : {0.25, 0.5, 0.75})
        quantiles.append(np.attr("quantile")(present, q));
    return py::make_tuple(np.attr("median")(present), quantiles);
}

namespace {

// Level codes of a column: the position of the level each value equals, -1
// for none.  Numeric buffers are matched natively; other element types by
// numpy's element-wise equality with each level in turn.
py::array codes_of(py::handle np, py::handle column, py::handle levels) {
    if (is_categorical(column)) {
        // each category's place among the levels (-1 for none); a missing
        // entry has no category and equals no level
        py::object pd = py::module_::import("pandas");
        py::object object = py::module_::import("builtins").attr("object");
        // A lookup table from category code to level position. With categories a, b, c and levels
        // a, c it is 0, -1, 1, -1, so the codes 0, 2, -1, 1 become 0, 1, -1, -1. get_indexer needs
        // the levels to be distinct.
        py::array place = np.attr("append")(
            pd.attr("Index")(levels, py::arg("dtype") = object)
                .attr("get_indexer")(column.attr("categories").attr("astype")(object)),
            -1);
        py::object category = np.attr("asarray")(column.attr("codes"), py::arg("dtype") = np.attr("int64"));
        // code -1 takes the last place, the -1 appended
        return np.attr("ascontiguousarray")(place[category], py::arg("dtype") = np.attr("int64"));
    }
    py::array values = np.attr("asarray")(column);
    // level_codes gets the levels as a pointer and a length, without a stride, so they have to be
    // contiguous.
    py::array sorted_levels = np.attr("ascontiguousarray")(levels);
    // Narrower numbers are matched as doubles or 64-bit integers, which hold
    // them exactly (the exploratory dashboard's frames are 32-bit floats).
    if (values.ndim() == 1 && values.dtype().equal(sorted_levels.dtype())) {
        const char kind = values.dtype().kind();
        const bool narrow = values.itemsize() < 8;
        // Stays null for types that are not widened. uint64 is among them, as int64 cannot hold
        // its upper half, so such columns go to the comparison loop at the end.
        const char *wide = nullptr;
        if (kind == 'f' && narrow)
            wide = "float64";
        else if (kind == 'b' || ((kind == 'i' || kind == 'u') && narrow))
            wide = "int64";
        if (wide) {
            // Values and levels are cast together, so that their dtypes still agree in the check
            // that opens the native matching.
            values = values.attr("astype")(wide);
            sorted_levels = sorted_levels.attr("astype")(wide);
        }
    }
    const py::ssize_t n = values.size();
    // Filled with -1 beforehand: the comparison loop writes only where a value equals a level, so
    // a value without one keeps this code.
    py::array codes = np.attr("full")(n, -1, py::arg("dtype") = np.attr("int64"));
    auto *out = static_cast<std::int64_t *>(codes.mutable_data());
    if (values.ndim() == 1 && values.dtype().equal(sorted_levels.dtype())) {
        if (dtype_is(np, values, "float64")) {
            level_codes(strided<double>(values), static_cast<const double *>(sorted_levels.data()),
                        sorted_levels.size(), out);
            return codes;
        }
        if (dtype_is(np, values, "int64")) {
            level_codes(strided<std::int64_t>(values),
                        static_cast<const std::int64_t *>(sorted_levels.data()), sorted_levels.size(),
                        out);
            return codes;
        }
    }
    // A missing value equals no level. pandas' NA answers a comparison with
    // NA rather than False, so missing entries are compared as None, and a
    // missing level is given no rows at all.
    py::object pd = py::module_::import("pandas");
    if (values.dtype().kind() == 'O') {
        py::object missing = pd.attr("isna")(values);
        if (missing.attr("any")().cast<bool>()) {
            // Copied before None is written in, because asarray may have returned the column's own
            // memory.
            values = values.attr("copy")();
            values[missing] = py::none();
        }
    }
    py::object is_scalar = pd.attr("api").attr("types").attr("is_scalar");
    const py::ssize_t n_levels = py::len(levels);
    for (py::ssize_t k = n_levels - 1; k >= 0; --k) {
        py::object level = levels[py::int_(k)];
        // is_scalar is asked first, since isna of a list-like level gives an array, which cannot
        // be cast to one bool.
        if (is_scalar(level).cast<bool>() && pd.attr("isna")(level).cast<bool>())
            continue;
        // Walking the levels backwards leaves each value with the first level
        // equal to it.
        py::object mask = np.attr("asarray")(np.attr("equal")(values, level), py::arg("dtype") = np.attr("bool_"));
        np.attr("copyto")(codes, k, py::arg("where") = mask);
    }
    return codes;
}

}  // namespace

// Counts how often two levels meet in a row, with one table row per stack level and one column per
// bar level. For bar values x, x, y and stack values p, q, p the row of p is 1, 1 and the row of q
// is 1, 0.
py::array level_pair_counts(py::handle np, py::handle bar_column, py::handle bar_levels,
                            py::handle stack_column, py::handle stack_levels, bool left_out_row) {
    const py::ssize_t n_bar = py::len(bar_levels);
    // The extra row counts even if there are no stack levels, so the table then has one row and
    // the early return below depends on the bars alone.
    const py::ssize_t n_stack = py::len(stack_levels) + (left_out_row ? 1 : 0);
    py::array table =
        np.attr("zeros")(py::make_tuple(n_stack, n_bar), py::arg("dtype") = np.attr("int64"));
    if (n_bar == 0 || n_stack == 0)
        return table;
    py::array bar_codes = codes_of(np, bar_column, bar_levels);
    py::array stack_codes = codes_of(np, stack_column, stack_levels);
    if (left_out_row) {
        // The mask is made contiguous bytes for the native loop. This step has to come before
        // pair_counts, which reads the stack codes that are handed over here to be changed;
        // n_stack - 1 is the position of the extra last row.
        py::array missing = np.attr("ascontiguousarray")(py::module_::import("pandas").attr("isna")(stack_column),
                                                         py::arg("dtype") = np.attr("uint8"));
        code_left_out_rows(static_cast<std::int64_t *>(stack_codes.mutable_data()), stack_codes.size(),
                           strided<std::uint8_t>(missing), n_stack - 1);
    }
    // Both code arrays follow the rows of their columns, so the two columns must have the same
    // length and row order for entry i of each to belong together.
    pair_counts(strided<std::int64_t>(bar_codes), strided<std::int64_t>(stack_codes), n_bar, n_stack,
                static_cast<std::int64_t *>(table.mutable_data()));
    return table;
}

}  // namespace scoutplot
