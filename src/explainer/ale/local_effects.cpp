// Accumulated local effects of one feature or a pair.
#include "local_effects.hpp"

#include <effect_explainer/frame_rows.hpp>
#include <effect_explainer/input_checks.hpp>
#include <effect_surface.hpp>
#include <effect_views.hpp>
#include <vantrel/model_rows.hpp>

namespace ale {

namespace vt = vantrel;
namespace ev = effect_views;
namespace ee = effect_explainer;

namespace {

// The frame PyALE works on: the rows of X, named by feature_names, read by
// position like an array (reindexing a frame by the names would blank out
// every column whose label differs).
py::object working_frame(const vt::Call &c, py::handle self) {
    py::object X = self.attr("X");
    if (vt::is_frame(X) && !vt::plain_number_columns(X)) {
        if (ee::first_unreadable_column(X, false) < 0)
            // A new array of numbers: PyALE sees bools and categories as the
            // numbers they hold, not as objects it cannot bin.
            return c.global("pd").attr("DataFrame")(vt::frame_numbers(X),
                                                     py::arg("columns") = self.attr("feature_names"),
                                                     py::arg("copy") = false);
        // Columns of text or dates, which the model fitted on the frame
        // reads itself, are handed on as they are; the others as numbers.
        py::object frame = X.attr("set_axis")(self.attr("feature_names"), py::arg("axis") = 1);
        py::object read = vt::read_frame(X);
        const auto n = static_cast<py::ssize_t>(py::len(read.attr("columns")));
        for (py::ssize_t j = 0; j < n; ++j) {
            py::object column = read.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
            if (!vt::read_number_column(column))
                continue;
            frame.attr("isetitem")(j, vt::column_numbers(column));
        }
        return frame;
    }
    // The frame reads the rows in place (PyALE changes only its own copies
    // of it), except where they are read-only (a data set's are) and the
    // installed scikit-learn fails on a frame over read-only rows: there it
    // holds its own copy.
    py::object rows = c.global("np").attr("asarray")(X);
    const bool read_only = !rows.attr("flags").attr("writeable").cast<bool>();
    return c.global("pd").attr("DataFrame")(
        rows, py::arg("columns") = self.attr("feature_names"),
        py::arg("copy") = read_only && vt::frames_need_writeable_rows());
}

// Whether a column of this dtype is arrow's null type, which holds no value
// and can be cast to from nothing but nulls.
bool arrow_nulls(py::handle dtype) {
    py::object arrow = py::getattr(dtype, "pyarrow_dtype", py::none());
    return !arrow.is_none() && std::string(py::str(arrow)) == "null";
}

// What PyALE calls for predictions.  The estimator itself, unless X is a
// frame whose working frame the model would not read as it was fitted: a
// model fitted on the frame gets the rows back under the frame's own names
// and dtypes (a category column with its categories, which LightGBM and
// xgboost insist on), one fitted on an array gets plain numbers.
py::object model_for_rows(const vt::Call &c, py::handle self) {
    py::object estimator = self.attr("estimator");
    py::object X = self.attr("X");
    if (!vt::is_frame(X))
        return estimator;
    const bool by_names = vt::reads_frame(estimator, X);
    if (vt::plain_number_columns(X) &&
        (!by_names || py::list(self.attr("feature_names")).equal(py::list(X.attr("columns")))))
        return estimator;
    py::dict dtypes;
    py::object float64 = c.global("np").attr("dtype")("float64");
    for (py::handle item : X.attr("dtypes").attr("items")()) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        // An arrow column of no value (what read_parquet gives for an empty
        // one) holds no value to cast back to: it stays NaN, as its float
        // twin would be.
        if (!py::object(pair[1]).equal(float64) && !arrow_nulls(pair[1]))
            dtypes[pair[0]] = pair[1];
    }
    py::object predict = vt::make_closure(
        c.globals(), "predict", "ALE.explain.<locals>.predict", {"X"},
        [](vt::Call &call) -> py::object {
            py::object model = call.capture(0);
            py::object rows = call.arg("X");
            if (!call.capture(3).cast<bool>())
                return model.attr("predict")(rows.attr("to_numpy")());
            rows = rows.attr("set_axis")(call.capture(1), py::arg("axis") = 1);
            if (py::len(call.capture(2)) > 0)
                rows = rows.attr("astype")(call.capture(2));
            return model.attr("predict")(rows);
        },
        {estimator, X.attr("columns"), dtypes, py::bool_(by_names)});
    return py::module_::import("types").attr("SimpleNamespace")(py::arg("predict") = predict);
}

py::object local_effects(const vt::Call &c, py::handle self, py::list features) {
    return c.global("ale")(py::arg("X") = working_frame(c, self),
                           py::arg("model") = model_for_rows(c, self),
                           py::arg("feature") = features, py::arg("grid_size") = self.attr("grid"),
                           py::arg("include_CI") = false, py::arg("plot") = false);
}

py::object curve(const vt::Call &c, py::handle self, py::object name0) {
    py::list features;
    features.append(name0);
    py::object effect = local_effects(c, self, features);
    py::object np = c.global("np");
    py::object grid = np.attr("round")(py::list(effect.attr("index")), 4).attr("tolist")();
    ee::require_finite_result(effect.attr("eff").attr("values"), "The accumulated local effect");
    py::object effects = effect.attr("eff").attr("values").attr("tolist")();
    return py::make_tuple(grid, effects);
}

py::object surface(const vt::Call &c, py::handle self, py::object name0, py::object name1) {
    py::list features;
    features.append(name0);
    features.append(name1);
    py::object effect = local_effects(c, self, features);
    py::object columns = py::list(effect.attr("columns"));
    py::object rows = py::list(effect.attr("index"));
    ee::require_finite_result(effect.attr("values"), "The accumulated local effect");
    py::object z = c.global("np").attr("round")(effect.attr("values"), 4);
    // No interaction when nothing is left at four decimals.  Testing the
    // sum instead would take entries that cancel for no interaction, and
    // rounding noise of an additive model for one.
    vt::F64Array flat = vt::as_f64_flat(z);
    if (effect_surface::all_zero(vt::view(flat))) {
        vt::print(c, py::str("No this interaction effect"));
        return py::none();
    }
    return py::make_tuple(rows, columns, z);
}

void show_curve(const vt::Call &c, py::handle self, py::object name0, py::object figsize) {
    py::tuple result = self.attr("explain")(name0, py::none());
    py::object plt = c.global("plt");
    plt.attr("figure")(py::arg("figsize") = figsize);
    plt.attr("plot")(result[0], result[1]);
    plt.attr("title")("Accumulated Local Effects", py::arg("fontsize") = 15);
    plt.attr("xlabel")(vt::chart_text(name0), py::arg("fontsize") = 12);
    plt.attr("tight_layout")();
    plt.attr("show")();
}

}  // namespace

void store_settings(py::handle self, py::object estimator, py::object feature_names,
                    py::object grid) {
    self.attr("estimator") = estimator;
    self.attr("feature_names") = feature_names;
    self.attr("grid") = grid;
}

void fit(const vt::Call &c, py::handle self, py::object X) {
    if (vt::is_frame(X))
        ee::require_readable_frame(self.attr("estimator"), X, "ALE", false);
    ee::check_features(c, X, 2, "accumulated local effects need at least two rows");
    self.attr("X") = X;
    if (self.attr("feature_names").is_none())
        self.attr("feature_names") = ev::default_feature_names(c, X);
}

py::object explain(const vt::Call &c, py::handle self, py::object name0, py::object name1) {
    ev::require_fitted(self, "ALE");
    py::object names = self.attr("feature_names");
    py::object X = self.attr("X");
    ee::require_name_per_column(c, names, X);
    ee::require_positive_grid(self.attr("grid"));
    const char *arguments[] = {"feature_name0", "feature_name1"};
    py::object given[] = {name0, name1};
    py::list columns;
    if (name1.is_none()) {
        columns.append(ev::require_feature(names, name0, "feature_name0"));
        ee::check_explained(c, X, columns, given, arguments, "ALE", false, true);
        return curve(c, self, name0);
    }
    if (name0.equal(name1)) {
        vt::print(c, py::str("Two feature names should be different"));
        return py::none();
    }
    columns.append(ev::require_feature(names, name0, "feature_name0"));
    columns.append(ev::require_feature(names, name1, "feature_name1"));
    ee::check_explained(c, X, columns, given, arguments, "ALE", false, true);
    return surface(c, self, name0, name1);
}

void show(const vt::Call &c, py::handle self, py::object name0, py::object name1,
          py::object id0, py::object id1, py::object figsize) {
    name0 = ev::resolve_name(self, name0, id0, "feature_name0", "feature_id0");
    if (name1.is_none() && id1.is_none()) {
        show_curve(c, self, name0, figsize);
        return;
    }
    if (name0.equal(name1) && id0.equal(id1)) {
        vt::print(c, py::str("Two feature names should be different"));
        return;
    }
    name1 = ev::resolve_name(self, name1, id1, "feature_name1", "feature_id1");
    py::object result = self.attr("explain")(name0, name1);
    if (result.is_none())
        return;
    py::tuple parts = result;
    ev::SurfacePlot plot{"Accumulated Local Effects", name0, name1, parts[0], parts[1], parts[2],
                         figsize};
    ev::draw_surface(c, plot);
}

}  // namespace ale
