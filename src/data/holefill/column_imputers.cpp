// One SimpleImputer per column inside a ColumnTransformer.
#include "column_imputers.hpp"

#include <algorithm>
#include <string>
#include <vector>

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
    const bool dates = kind == "M" || kind == "m";
    if (!(dates && (numeric || numpy_dtype)) && !(kind == "b" && numpy_dtype && !numeric))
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

// The positions of the columns of `x` held as objects: each of a frame's
// columns of numpy's object dtype, every column of an array of objects.
std::vector<bool> object_columns(py::handle np, py::handle x) {
    std::vector<bool> objects;
    py::object shape = py::getattr(x, "shape", py::none());
    if (shape.is_none() || py::len(shape) != 2)
        return objects;
    py::object numpy_dtype = np.attr("dtype");
    for (py::handle dtype : column_dtypes(x, shape[py::int_(1)].cast<py::ssize_t>()))
        objects.push_back(py::isinstance(dtype, numpy_dtype) && std::string(py::str(dtype.attr("kind"))) == "O");
    return objects;
}

bool date_objects(py::handle pd, py::handle values) {
    const std::string inferred =
        py::str(pd.attr("api").attr("types").attr("infer_dtype")(values, py::arg("skipna") = true));
    for (const char *kind : {"datetime64", "datetime", "date", "time", "timedelta64", "timedelta", "period"})
        if (inferred == kind)
            return true;
    return false;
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
// table are left as they are.  Dates, times and durations among such objects
// cannot become floats, so they are refused by name, as a column of dates
// is.
py::object with_missing_as_nan(py::handle np, py::handle x, py::handle transformers) {
    const std::vector<bool> objects = object_columns(np, x);
    if (std::find(objects.begin(), objects.end(), true) == objects.end())
        return py::reinterpret_borrow<py::object>(x);
    py::object pd = py::module_::import("pandas");
    const bool frame = py::hasattr(x, "columns");
    py::object nan = np.attr("nan"), copy = py::none();
    for (py::handle entry : transformers) {
        py::object imputer = entry[py::int_(1)], strategy = imputer.attr("strategy");
        const py::ssize_t i = entry[py::int_(2)][py::int_(0)].cast<py::ssize_t>();
        const bool numeric = numeric_strategy(strategy);
        if (i < 0 || static_cast<size_t>(i) >= objects.size() || !objects[i] ||
            (!numeric && imputer.attr("missing_values").is(pd.attr("NA"))))
            continue;
        py::tuple at = py::make_tuple(py::slice(py::none(), py::none(), py::none()), i);
        py::object values =
            frame ? x.attr("iloc")[at].attr("to_numpy")(py::arg("dtype") = py::dtype("O")) : x[at];
        if (numeric && date_objects(pd, values))
            refuse_dates(x, i, strategy, false);
        py::object missing = pd.attr("isna")(values);
        if (!missing.attr("any")().cast<bool>())
            continue;
        if (copy.is_none())
            copy = frame ? x.attr("copy")(py::arg("deep") = false) : x.attr("copy")();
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
    return copy.is_none() ? py::reinterpret_borrow<py::object>(x) : copy;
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
    return imp.attr("transform")(with_missing_as_nan(c.global("np"), x, imp.attr("transformers")));
}

}  // namespace holefill
