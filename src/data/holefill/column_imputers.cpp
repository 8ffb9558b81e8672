// One SimpleImputer per column inside a ColumnTransformer.
#include "column_imputers.hpp"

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
    const std::string name = column_name(x, i);
    const std::string what = kind == "b" ? "bools" : "dates or durations";
    const std::string under = "under the strategy " + std::string(py::repr(strategy));
    const std::string head = "x column " + name + " holds " + what + ", which scikit-learn's SimpleImputer " +
                             (numeric ? "hands back " + under + " as nanoseconds, the missing ones unfilled"
                                      : "does not take " + under);
    if (dates)
        throw py::value_error(head + ": give it as numbers (days since a date, say) or leave it out of the table");
    const std::string fix =
        py::hasattr(x, "columns") ? "x.astype({" + name + ": \"boolean\"})" : "a frame of that column as \"boolean\"";
    throw py::value_error(head + " (a bool column has no missing value to fill): give it as pandas' nullable bools, " +
                          fix + ", or as numbers");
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
    self.attr("imp") = c.global("ColumnTransformer")(transformers);
    self.attr("imp").attr("fit")(x, y);
}

}  // namespace holefill
