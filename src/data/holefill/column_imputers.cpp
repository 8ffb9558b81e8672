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

// The dtype of column `i` of `x`: a frame's own per column, an array's one.
py::object column_dtype(py::handle x, py::ssize_t i) {
    if (py::hasattr(x, "dtypes") && py::hasattr(x, "columns"))
        return x.attr("dtypes").attr("iloc")[py::int_(i)];
    return py::getattr(x, "dtype", py::none());
}

// scikit-learn's SimpleImputer refuses a column of numpy bools or dates
// under every strategy but the numeric ones, naming neither the column nor a
// way out.  A bool column holds no missing value; pandas' nullable "boolean"
// holds them, and the imputer reads it.
void require_imputable(py::handle x, py::ssize_t i, py::handle strategy) {
    py::object dtype = column_dtype(x, i);
    const bool numeric_strategy = PyUnicode_Check(strategy.ptr()) &&
                                  (PyUnicode_CompareWithASCIIString(strategy.ptr(), "mean") == 0 ||
                                   PyUnicode_CompareWithASCIIString(strategy.ptr(), "median") == 0);
    if (dtype.is_none() || numeric_strategy || !py::isinstance(dtype, py::module_::import("numpy").attr("dtype")))
        return;
    const std::string kind = py::str(dtype.attr("kind"));
    if (kind != "b" && kind != "M" && kind != "m")
        return;
    const bool frame = py::hasattr(x, "columns");
    const std::string name = frame ? std::string(py::repr(x.attr("columns")[py::int_(i)])) : std::to_string(i);
    const std::string head = "x column " + name + " holds " + (kind == "b" ? "bools" : "dates or durations") +
                             ", which scikit-learn's SimpleImputer does not take under the strategy " +
                             std::string(py::repr(strategy));
    if (kind != "b")
        throw py::value_error(head + ": give it as numbers (days since a date, say) or leave it out of the table");
    const std::string fix = frame ? "x.astype({" + name + ": \"boolean\"})" : "a frame of that column as \"boolean\"";
    throw py::value_error(head + " (a bool column has no missing value to fill): give it as pandas' nullable bools, " +
                          fix + ", or as numbers");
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
    py::object missing = c.global("np").attr("nan");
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
        require_imputable(x, i, strategy);
        py::list columns;
        columns.append(position);
        // A column with no value at fit time is kept (filled with the
        // strategy's fallback) so later columns never shift position.
        transformers.append(py::make_tuple(
            py::str(std::to_string(i)),
            imputer(py::arg("missing_values") = missing, py::arg("strategy") = strategy,
                    py::arg("keep_empty_features") = true),
            columns));
    }
    self.attr("imp") = c.global("ColumnTransformer")(transformers);
    self.attr("imp").attr("fit")(x, y);
}

}  // namespace holefill
