// Partial dependence of an estimator on one feature or a pair.
#include "partial_dependence.hpp"

#include <effect_explainer/frame_rows.hpp>
#include <effect_explainer/input_checks.hpp>
#include <effect_views.hpp>

#include <string>

namespace meaneffect {

namespace vt = vantrel;
namespace ev = effect_views;
namespace ee = effect_explainer;

namespace {

bool is_integer_or_bool_kind(py::handle dtype) {
    std::string kind = py::str(dtype.attr("kind"));
    return kind == "i" || kind == "u" || kind == "b";
}

// Whether a column of objects reads as numbers at the door: bools, or real
// numbers of any type, among missing markers.
bool objects_of_numbers(py::handle column) {
    py::object read = py::module_::import("vantrel._columns").attr("read_column")(column, column.attr("name"));
    const std::string kind = py::str(py::getattr(read.attr("dtype"), "kind", py::str("")));
    return kind == "b" || kind == "i" || kind == "u" || kind == "f" || vt::bool_objects(column);
}

std::string detail_kind(py::handle dtype) { return py::str(py::getattr(dtype, "kind", py::str(""))); }

// A float column narrower than float64 (numpy's float32, pandas' Float32).
bool is_narrow_float(py::handle dtype) {
    return std::string(py::str(dtype.attr("kind"))) == "f" && dtype.attr("itemsize").cast<int>() < 8;
}

// The data, settings and model handed to scikit-learn for the requested
// columns.
struct Rows {
    py::object X;
    py::object model;
    py::object categorical = py::none();  // the categorical_features argument
    py::dict narrow;                      // position -> the dtype the model reads there
};

// scikit-learn refuses integer feature columns (its grid would be rounded
// silently) and fails to put a pair's grid of floats into a bool column, so
// the requested columns are handed over as floats; float data is passed as
// it is, without a copy.  Into a frame that the model reads as it is, a
// grid point is set as the column holds it: a float32 column's points are
// rounded to float32 (the column is widened for scikit-learn to set them,
// and narrowed again for the model), and a category column's grid is its
// levels, the only values it can hold.
Rows rows_for(const vt::Call &c, py::handle self, const py::list &columns) {
    py::object estimator = self.attr("estimator");
    py::object X = self.attr("X");
    Rows rows;
    rows.model = estimator;
    if (vt::is_frame(X)) {
        const bool as_frame = vt::reads_frame(estimator, X);
        py::dict casts;
        py::list as_numbers;  // positions of object columns explained as their numbers
        py::list categorical;
        bool any_category = false;
        py::object dtypes = X.attr("dtypes");
        for (py::handle col : columns) {
            py::object dtype = dtypes.attr("iloc")[col];
            // pandas sets no grid point into a sparse column: it is explained
            // as the dense column of its values
            const bool sparse = py::isinstance(dtype, py::module_::import("pandas").attr("SparseDtype"));
            if (sparse)
                dtype = dtype.attr("subtype");
            const bool category = as_frame && vt::is_category_dtype(dtype);
            categorical.append(py::bool_(category));
            any_category = any_category || category;
            if (detail_kind(dtype) == "O") {
                // bools or real numbers held as objects (Decimal, Fraction)
                // are explained as the floats they read as, so that the grid
                // is numbers (0.0 and 1.0 for bools) scikit-learn can space
                py::object column = X.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), col)];
                if (objects_of_numbers(column))
                    as_numbers.append(col);
            } else if (is_integer_or_bool_kind(dtype)) {
                casts[X.attr("columns")[col]] = py::str("float64");
            } else if (is_narrow_float(dtype)) {
                casts[X.attr("columns")[col]] = py::str("float64");
                if (as_frame)
                    rows.narrow[col] = dtype;
            } else if (sparse) {
                casts[X.attr("columns")[col]] = dtype;
            }
        }
        if (!casts.empty())
            X = X.attr("astype")(casts);
        if (!as_numbers.empty()) {
            X = X.attr("copy")(py::arg("deep") = false);
            for (py::handle col : as_numbers)
                X.attr("isetitem")(col, vt::column_numbers(X.attr("iloc")[py::make_tuple(
                                            py::slice(py::none(), py::none(), py::none()), col)]));
        }
        X = ee::rows_for_model(estimator, X);
        if (any_category) {
            // scikit-learn takes a mask over the columns of X
            py::list mask;
            const auto n = py::len(dtypes);
            for (size_t j = 0; j < n; ++j)
                mask.append(py::bool_(false));
            for (size_t k = 0; k < py::len(columns); ++k)
                if (categorical[k].cast<bool>())
                    mask[columns[k]] = py::bool_(true);
            rows.categorical = mask;
        }
        if (!rows.narrow.empty())
            rows.model = py::module_::import("vantrel.explainer._column_dtypes")
                             .attr("with_column_dtypes")(estimator, rows.narrow);
        rows.X = X;
        return rows;
    }
    if (py::hasattr(X, "dtype") && is_integer_or_bool_kind(X.attr("dtype")))
        X = X.attr("astype")(c.global("np").attr("float64"));
    rows.X = X;
    return rows;
}

py::object partial_dependence_of(const vt::Call &c, py::handle self, const py::list &columns) {
    // scikit-learn predicts the rows it is given once per grid point: a model
    // fitted on an array that is handed a frame warns on every one of them
    // (and an EBM reads the frame by position), so it gets the values.
    Rows rows = rows_for(c, self, columns);
    // The curve is the averaged prediction over the grid.  scikit-learn's
    // default for gradient boosting is the tree recursion instead, which
    // leaves out the initial prediction and gives log-odds for
    // classifiers; averaging the model's own predictions is right for
    // every estimator.
    py::object result = c.global("partial_dependence")(
        rows.model, py::arg("features") = columns, py::arg("X") = rows.X,
        py::arg("categorical_features") = rows.categorical,
        py::arg("percentiles") = self.attr("percentiles"),
        py::arg("grid_resolution") = self.attr("grid"), py::arg("kind") = self.attr("kind"),
        py::arg("method") = "brute");
    // Current scikit-learn names the grids "grid_values"; callers read them
    // as "values".
    if (py::isinstance<py::dict>(result) && !result.contains("values") &&
        result.contains("grid_values"))
        result["values"] = result["grid_values"];
    // The grid as the model read it: a float32 column's points rounded.
    if (!rows.narrow.empty() && py::isinstance<py::dict>(result) && result.contains("values")) {
        py::list grids = result["values"];
        for (size_t k = 0; k < py::len(columns); ++k) {
            if (!rows.narrow.contains(columns[k]))
                continue;
            py::object dtype = rows.narrow[columns[k]];
            grids[k] = grids[k].attr("astype")(py::getattr(dtype, "numpy_dtype", dtype));
        }
    }
    if (py::isinstance<py::dict>(result) && result.contains("average"))
        ee::require_finite_result(result["average"], "The partial dependence");
    return result;
}

void show_curve(const vt::Call &c, py::handle self, py::object name0, py::object figsize) {
    py::object result = self.attr("explain")(name0, py::none());
    py::object plt = c.global("plt");
    plt.attr("figure")(py::arg("figsize") = figsize);
    plt.attr("plot")(result["values"][py::int_(0)].attr("tolist")(),
                     result["average"][py::int_(0)].attr("tolist")());
    plt.attr("title")("Partial Dependence Plot", py::arg("fontsize") = 15);
    plt.attr("xlabel")(vt::chart_text(name0), py::arg("fontsize") = 12);
    plt.attr("show")();
}

}  // namespace

void store_settings(const vt::Call &c, py::handle self, py::object estimator,
                    py::object feature_names, py::object percentiles, py::object grid,
                    py::object kind) {
    self.attr("estimator") = estimator;
    if (PyList_CheckExact(feature_names.ptr()))
        feature_names = c.global("np").attr("array")(feature_names);
    self.attr("feature_names") = feature_names;
    self.attr("percentiles") = percentiles;
    self.attr("grid") = grid;
    self.attr("kind") = kind;
}

void fit(const vt::Call &c, py::handle self, py::object X) {
    if (vt::is_frame(X))
        ee::require_readable_frame(self.attr("estimator"), X, "Meaneffect", true);
    ee::check_features(c, X, 1, "partial dependence needs at least one row");
    self.attr("X") = X;
    if (self.attr("feature_names").is_none())
        self.attr("feature_names") = ev::default_feature_names(c, X);
}

py::object explain(const vt::Call &c, py::handle self, py::object name0, py::object name1) {
    ev::require_fitted(self, "Meaneffect");
    py::object names = self.attr("feature_names");
    py::object X = self.attr("X");
    ee::require_name_per_column(c, names, X);
    ee::require_positive_grid(self.attr("grid"));
    py::list columns;
    if (name1.is_none()) {
        columns.append(ev::require_feature(names, name0, "feature_name0"));
    } else {
        if (name0.equal(name1))
            return py::none();
        columns.append(ev::require_feature(names, name0, "feature_name0"));
        columns.append(ev::require_feature(names, name1, "feature_name1"));
    }
    const char *arguments[] = {"feature_name0", "feature_name1"};
    py::object given[] = {name0, name1};
    ee::check_explained(c, X, columns, given, arguments, "partial dependence", true, false);
    return partial_dependence_of(c, self, columns);
}

void show(const vt::Call &c, py::handle self, py::object name0, py::object name1,
          py::object id0, py::object id1, py::object figsize) {
    if (name1.is_none() && id1.is_none()) {
        name0 = ev::resolve_name(self, name0, id0, "feature_name0", "feature_id0");
        show_curve(c, self, name0, figsize);
        return;
    }
    if (name0.equal(name1) && id0.equal(id1)) {
        vt::print(c, py::str("Two feature names should be different"));
        return;
    }
    name0 = ev::resolve_name(self, name0, id0, "feature_name0", "feature_id0");
    name1 = ev::resolve_name(self, name1, id1, "feature_name1", "feature_id1");
    // A name and a position can still pick the same feature.
    if (name0.equal(name1)) {
        vt::print(c, py::str("Two feature names should be different"));
        return;
    }
    py::object result = self.attr("explain")(name0, name1);
    if (result.is_none())
        return;
    ev::SurfacePlot plot{"Partial Dependence Plot",
                         name0,
                         name1,
                         result["values"][py::int_(0)],
                         result["values"][py::int_(1)],
                         result["average"][py::int_(0)],
                         figsize};
    ev::draw_surface(c, plot);
}

}  // namespace meaneffect
