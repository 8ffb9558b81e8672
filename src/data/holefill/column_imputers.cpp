// One SimpleImputer per column inside a ColumnTransformer.
#include "column_imputers.hpp"

#include <vantrel/model_rows.hpp>

#include <string>

namespace holefill {

namespace vt = vantrel;

namespace {

bool holds(py::handle container, py::handle position) {
    int found = PySequence_Contains(container.ptr(), position.ptr());
    if (found < 0)
        throw py::error_already_set();
    return found == 1;
}

// The dtype of each column of `x`: a frame's own per column, an array's one
// for all (None where `x` has none).
py::list column_dtypes(py::handle x, py::ssize_t ncolumns) {
    if (py::hasattr(x, "dtypes") && py::hasattr(x, "columns"))
        return x.attr("dtypes").attr("tolist")();
    py::object dtype = py::getattr(x, "dtype", py::none());
    py::list dtypes;
    for (py::ssize_t i = 0; i < ncolumns; ++i)
        dtypes.append(dtype);
    return dtypes;
}

// A column's name as the messages give it: a frame's label, an array's
// position.
std::string column_name(py::handle x, py::ssize_t i) {
    return py::hasattr(x, "columns") ? std::string(py::repr(x.attr("columns")[py::int_(i)])) : std::to_string(i);
}

bool numeric_strategy(py::handle strategy) {
    return PyUnicode_Check(strategy.ptr()) && (PyUnicode_CompareWithASCIIString(strategy.ptr(), "mean") == 0 ||
                                               PyUnicode_CompareWithASCIIString(strategy.ptr(), "median") == 0);
}

std::string under(py::handle strategy) { return "under the strategy " + std::string(py::repr(strategy)); }

[[noreturn]] void refuse_dates(py::handle x, py::ssize_t i, py::handle strategy, bool as_nanoseconds) {
    const std::string how = as_nanoseconds
                                ? "hands back " + under(strategy) + " as nanoseconds, the missing ones unfilled"
                                : "does not take " + under(strategy);
    throw py::value_error("x column " + column_name(x, i) + " holds dates or durations, which scikit-learn's " +
                          "SimpleImputer " + how +
                          ": give it as numbers (days since a date, say) or leave it out of the table");
}

// Periods, intervals and complex numbers have no mean nor median the
// imputer could take: it reads them as floats, which fails naming no
// column.
[[noreturn]] void refuse_spans(py::handle x, py::ssize_t i, py::handle strategy, const std::string &what) {
    const char *as_numbers = what == "complex numbers" ? "each one's real part or magnitude"
                                                       : "a period's start as days since a date, an interval's middle";
    throw py::value_error("x column " + column_name(x, i) + " holds " + what + ", which scikit-learn's " +
                          "SimpleImputer cannot read as numbers " + under(strategy) + ": give it as numbers (" +
                          as_numbers + ", say), fill it under \"most_frequent\", or leave it out of the table");
}

// Whether `what` a column holds (vt::held_not_numbers) has no mean nor
// median: see refuse_spans.
bool spans(const std::string &what) {
    return what == "periods" || what == "intervals" || what == "complex numbers";
}

// scikit-learn's SimpleImputer refuses a column of numpy bools or dates
// under every strategy but the numeric ones, naming neither the column nor a
// way out.  Under the numeric ones it hands dates and durations (pandas'
// dates with a time zone too) back as nanoseconds, the missing ones as the
// smallest 64-bit integer: no date comes back and none is filled, so they
// are refused there as well.  A bool column holds no missing value;
// pandas' nullable "boolean" holds them, and the imputer reads it.
void require_imputable(py::handle np, py::handle x, py::ssize_t i, py::handle dtype, py::handle strategy) {
    if (dtype.is_none())
        return;
    const std::string kind = py::str(py::getattr(dtype, "kind", py::str("O")));
    const bool numpy_dtype = py::isinstance(dtype, np.attr("dtype"));
    const bool numeric = numeric_strategy(strategy);
    if (numeric && !numpy_dtype) {
        // pandas' periods and intervals, or a category of them (pd.cut's)
        const std::string held = vt::held_not_numbers(
            x.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), i)]);
        if (spans(held))
            refuse_spans(x, i, strategy, held);
    }
    // the constant strategy would put its text "missing_value" among dates
    // with a time zone, which the imputer takes as Timestamps
    const bool constant = PyUnicode_Check(strategy.ptr()) &&
                          PyUnicode_CompareWithASCIIString(strategy.ptr(), "constant") == 0;
    const bool dates = kind == "M" || kind == "m";
    if (!(dates && (numeric || numpy_dtype || constant)) && !(kind == "b" && numpy_dtype && !numeric))
        return;
    if (dates)
        refuse_dates(x, i, strategy, numeric);
    const std::string name = column_name(x, i);
    const std::string fix =
        py::hasattr(x, "columns") ? "x.astype({" + name + ": \"boolean\"})" : "a frame of that column as \"boolean\"";
    throw py::value_error("x column " + name + " holds bools, which scikit-learn's SimpleImputer does not take " +
                          under(strategy) + " (a bool column has no missing value to fill): give it as pandas' " +
                          "nullable bools, " + fix + ", or as numbers");
}

// The value a column's imputer takes as missing.  NaN, except in a column of
// text (objects, or pandas' "string"), where pandas marks a missing value
// with pd.NA or None as well: NaN would leave those unfilled, and pd.NA
// cannot even be compared with it.  The imputer given pd.NA takes every
// missing marker of pandas as missing, NaN among them.
py::object missing_marker(py::handle np, py::handle pd, py::handle dtype) {
    const bool text = !dtype.is_none() && (py::isinstance(dtype, np.attr("dtype"))
                                               ? std::string(py::str(dtype.attr("kind"))) == "O"
                                               : py::isinstance(dtype, pd.attr("StringDtype")));
    return text ? pd.attr("NA") : np.attr("nan");
}

bool kind_of(py::handle dtype, const char *kinds) {
    const std::string kind = py::str(py::getattr(dtype, "kind", py::str("")));
    return kind.size() == 1 && std::string(kinds).find(kind[0]) != std::string::npos;
}

// The dtype a fitted imputer read its column as at fit (None before fit).
// scikit-learn keeps it only privately: it reads a later column as objects
// when this is objects, and casts the constant strategy's fill to the column
// from it.
py::object fitted_dtype(py::handle imputer) { return py::getattr(imputer, "_fit_dtype", py::none()); }

// Whether a column of `dtype` reaches its imputer (fitted on `fitted`, None
// at fit) as objects among which pandas may mark a missing value with None,
// pd.NA or NaT: a column of numpy's object dtype; pandas' "string" or a
// category of it, whose values come out of pandas as objects with pd.NA; and
// pandas' nullable numbers and bools (Int64, Float64, "boolean"), which
// scikit-learn reads as floats with NaN save where the imputer was fitted on
// objects and reads them as objects too.
bool held_as_objects(py::handle np, py::handle dtype, py::handle fitted) {
    if (dtype.is_none())
        return false;
    if (py::isinstance(dtype, np.attr("dtype")))
        return kind_of(dtype, "O");
    py::object pd = py::module_::import("pandas");
    py::object held = py::reinterpret_borrow<py::object>(dtype);
    if (py::isinstance(dtype, pd.attr("CategoricalDtype")))
        held = dtype.attr("categories").attr("dtype");
    if (!py::getattr(held, "na_value", py::none()).is(pd.attr("NA")))
        return false;
    return !kind_of(held, "iufb") || (!fitted.is_none() && kind_of(fitted, "O"));
}

// The dtype a column of numpy ints or bools is handed to its imputer as, or
// None where the imputer takes it as it is.  An imputer fitted on numbers
// under "most_frequent" or "constant" reads a later column in its own dtype:
// it refuses bools there, and under "constant" ints where it was fitted on
// floats, whose fill it cannot cast to them; a column fitted as Int64 or
// "boolean" (`convert_dtypes()`) and given as numpy's ints or bools is read as
// floats at fit.  Neither holds a missing value: the column is handed over in
// the fitted dtype, the values it holds unchanged.
py::object cast_for(py::handle np, py::handle dtype, py::handle strategy, py::handle fitted) {
    if (fitted.is_none() || numeric_strategy(strategy) || !py::isinstance(dtype, np.attr("dtype")) ||
        !kind_of(dtype, "iub") || !kind_of(fitted, "iuf"))
        return py::none();
    const bool constant = PyUnicode_Check(strategy.ptr()) &&
                          PyUnicode_CompareWithASCIIString(strategy.ptr(), "constant") == 0;
    if (kind_of(dtype, "b") ||
        (constant && !np.attr("can_cast")(fitted, dtype, py::arg("casting") = "same_kind").cast<bool>()))
        return py::reinterpret_borrow<py::object>(fitted);
    return py::none();
}

// Among objects pandas marks a missing value with None, pd.NA or NaT as well
// as NaN.  An imputer given NaN as its missing value matches none of them
// (None stays, pd.NA cannot even be compared), and under "mean" or "median"
// every imputer reads its column as floats, which pd.NA cannot become.  Both
// meet columns of objects the imputer was not fitted for: a frame's column
// fitted as a category, Int64 or floats and given as objects at transform,
// or the array of a frame's values (`to_numpy()`), whose nullable numbers
// and bools are objects with pd.NA.  Those columns reach the imputers with
// every missing marker as NaN, in a copy: present values and the caller's
// table are left as they are.  Dates, times, durations, periods, intervals
// and complex numbers among such objects cannot become floats, so they are
// refused by name, as a column of dates is; a column whose values are all
// missing holds no date, whatever marks them (pandas infers NaT alone as
// dates), and is filled.  Columns of ints or bools an imputer would refuse
// are handed over in its fitted dtype (`cast_for`).
py::object with_missing_as_nan(py::handle np, py::handle x, py::handle transformers) {
    py::object shape = py::getattr(x, "shape", py::none());
    if (shape.is_none() || py::len(shape) != 2)
        return py::reinterpret_borrow<py::object>(x);
    const py::list dtypes = column_dtypes(x, shape[py::int_(1)].cast<py::ssize_t>());
    // a table of numpy's floats (or dates) has no column to hand over otherwise
    py::object numpy_dtype = np.attr("dtype");
    bool plain = true;
    for (py::handle dtype : dtypes)
        plain = plain && !dtype.is_none() && py::isinstance(dtype, numpy_dtype) && !kind_of(dtype, "Oiub");
    if (plain)
        return py::reinterpret_borrow<py::object>(x);
    py::object pd = py::module_::import("pandas");
    const bool frame = py::hasattr(x, "columns");
    py::object nan = np.attr("nan"), copy = py::none();
    py::list array_casts;
    auto own_copy = [&]() {
        if (copy.is_none())
            copy = frame ? x.attr("copy")(py::arg("deep") = false) : x.attr("copy")();
    };
    for (py::handle entry : transformers) {
        // a fitted column transformer may list its remainder, with no column
        if (py::len(entry[py::int_(2)]) == 0)
            continue;
        py::object imputer = entry[py::int_(1)], strategy = imputer.attr("strategy");
        const py::ssize_t i = entry[py::int_(2)][py::int_(0)].cast<py::ssize_t>();
        if (i < 0 || i >= static_cast<py::ssize_t>(dtypes.size()))
            continue;
        const bool numeric = numeric_strategy(strategy);
        py::object fitted = fitted_dtype(imputer);
        py::object cast = cast_for(np, dtypes[i], strategy, fitted);
        if (!cast.is_none()) {
            if (!frame) {
                array_casts.append(cast);
                continue;
            }
            own_copy();
            copy.attr("isetitem")(i, x.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                                                                   i)].attr("astype")(cast));
            continue;
        }
        if (!held_as_objects(np, dtypes[i], fitted) ||
            (!numeric && imputer.attr("missing_values").is(pd.attr("NA"))))
            continue;
        py::tuple at = py::make_tuple(py::slice(py::none(), py::none(), py::none()), i);
        py::object values =
            frame ? x.attr("iloc")[at].attr("to_numpy")(py::arg("dtype") = py::dtype("O")) : x[at];
        py::object missing = pd.attr("isna")(values);
        if (numeric && !missing.attr("all")().cast<bool>()) {
            const std::string held = vt::held_not_numbers(values);
            if (spans(held))
                refuse_spans(x, i, strategy, held);
            if (held == "dates" || held == "times of day" || held == "durations")
                refuse_dates(x, i, strategy, false);
        }
        if (!missing.attr("any")().cast<bool>())
            continue;
        own_copy();
        if (frame) {
            py::object filled = values.attr("copy")();
            filled[missing] = nan;
            // a Series of objects, lest pandas read text among them as its "str"
            copy.attr("isetitem")(i, pd.attr("Series")(filled, py::arg("index") = x.attr("index"),
                                                       py::arg("dtype") = py::dtype("O")));
        } else {
            copy[py::make_tuple(missing, i)] = nan;
        }
    }
    // an array has one dtype for all its columns: the one every fitted dtype
    // asked for takes each of them
    py::object readable = copy.is_none() ? py::reinterpret_borrow<py::object>(x) : copy;
    if (py::len(array_casts) > 0)
        return readable.attr("astype")(np.attr("result_type")(*array_casts));
    return readable;
}

// A frame's columns as the numpy kinds they stand for (vantrel._columns):
// pandas' nullable, arrow and text kinds reach the imputers, and the checks
// above, as numpy's would; a kind without one reaches them as before.  Bools
// of every kind, with a missing value or without, are handed over as 1.0,
// 0.0 and NaN, as scikit-learn reads pandas' "boolean": among objects the
// constant strategy would fill a missing bool with the text
// "missing_value", and numpy's bools it takes under the numeric strategies
// only.  A frame of numpy's numbers only, and an array, are handed back as
// they are.
py::object read_at_door(py::object x) {
    py::object pd = py::module_::import("pandas");
    if (!py::isinstance(x, pd.attr("DataFrame")))
        return x;
    py::object columns = py::module_::import("vantrel._columns");
    // a kind without a numpy counterpart is handed to its imputer as before,
    // and so is text: its imputer takes every missing marker as missing
    py::object read = columns.attr("read_frame_leaving_text")(x);
    py::object infer = pd.attr("api").attr("types").attr("infer_dtype");
    py::object np = py::module_::import("numpy");
    py::object numpy_dtype = np.attr("dtype");
    const py::list dtypes = read.attr("dtypes").attr("tolist")();
    py::object copy = py::none();
    for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(dtypes.size()); ++i) {
        py::handle dtype = dtypes[i];
        if (!py::isinstance(dtype, numpy_dtype) || !kind_of(dtype, "bO"))
            continue;
        py::tuple at = py::make_tuple(py::slice(py::none(), py::none(), py::none()), i);
        py::object column = read.attr("iloc")[at];
        // text and mixed objects come back from the door as they were, bools
        // with a missing value as a new array of them
        if (kind_of(dtype, "O") &&
            (np.attr("may_share_memory")(column.attr("to_numpy")(), x.attr("iloc")[at].attr("to_numpy")())
                 .cast<bool>() ||
             !py::str(infer(column, py::arg("skipna") = true)).equal(py::str("boolean"))))
            continue;
        if (copy.is_none())
            copy = read.is(x) ? x.attr("copy")(py::arg("deep") = false) : read;
        copy.attr("isetitem")(i, columns.attr("numbers")(column, x.attr("columns")[py::int_(i)]));
    }
    return copy.is_none() ? read : copy;
}

}  // namespace

void require_fitted(py::handle self, const char *method) {
    if (py::hasattr(self, "imp"))
        return;
    py::object error = py::module_::import("sklearn.exceptions").attr("NotFittedError");
    PyErr_SetObject(error.ptr(),
                    py::str(std::string("This Holefill is not fitted yet: call fit before ") + method + ".").ptr());
    throw py::error_already_set();
}

void fit(const vt::Call &c, py::handle self, py::object x, py::object y) {
    x = read_at_door(x);
    py::object shape = x.attr("shape");
    if (py::len(shape) != 2)
        throw py::value_error("x must be a two-dimensional array or DataFrame (rows by columns), got shape " +
                              std::string(py::str(shape)));
    if (shape[py::int_(0)].cast<py::ssize_t>() == 0)
        throw py::value_error("x has no rows: there is nothing to learn the fill values from");
    py::ssize_t ncolumns = shape[py::int_(1)].cast<py::ssize_t>();
    py::object imputer = c.global("SimpleImputer");
    // pandas marks missing text with pd.NA; the module's names hold numpy only
    py::object np = c.global("np"), pd = py::module_::import("pandas");
    py::list dtypes = column_dtypes(x, ncolumns);
    py::list transformers;
    for (py::ssize_t i = 0; i < ncolumns; ++i) {
        py::int_ position(i);
        // The lists are read afresh for every column, like attributes
        // changed after construction are at every fit.
        py::object strategy;
        if (holds(self.attr("nfeature_index_list"), position))
            strategy = self.attr("numeric_imputation_strategy");
        else if (holds(self.attr("cfeature_index_list"), position))
            strategy = self.attr("categorical_imputation_strategy");
        else
            strategy = py::str("constant");
        require_imputable(np, x, i, dtypes[i], strategy);
        py::list columns;
        columns.append(position);
        // A column with no value at fit time is kept (filled with the
        // strategy's fallback) so later columns never shift position.
        transformers.append(py::make_tuple(
            py::str(std::to_string(i)),
            imputer(py::arg("missing_values") = missing_marker(np, pd, dtypes[i]), py::arg("strategy") = strategy,
                    py::arg("keep_empty_features") = true),
            columns));
    }
    py::object readable = with_missing_as_nan(np, x, transformers);
    self.attr("imp") = c.global("ColumnTransformer")(transformers);
    self.attr("imp").attr("fit")(readable, y);
}

py::object transform(const vt::Call &c, py::handle self, py::object x) {
    py::object imp = self.attr("imp");
    // the fitted imputers, which know the dtypes they were fitted on
    return imp.attr("transform")(with_missing_as_nan(c.global("np"), read_at_door(x), imp.attr("transformers_")));
}

}  // namespace holefill
