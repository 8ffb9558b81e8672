// Resilience: the worst-sample score over ten ratios, its curve and the
// single-ratio views.
#include "methods.hpp"
#include "support.hpp"

namespace resilience {

namespace {

// Ratio i: i * alpha_step rounded to two decimals by numpy.
py::object sweep_ratio(const vt::Call &c, py::handle step, int i) {
    // Rounding makes the ratios usable as lookup keys: with a step of 0.1, 3 * 0.1 is
    // 0.30000000000000004 in floating point, and only the rounded 0.3 equals what a user types as
    // alpha.
    return np_round(c, py::int_(i) * py::reinterpret_borrow<py::object>(step), 2);
}

// The analysis of a swept ratio, or None after printing why there is none.
py::object analysis_of(vt::Call &c, py::handle self, py::handle alpha, bool multi_model_allowed) {
    require_fitted(self, "resilience_dict", "Resilience.show_single");
    if (!multi_model_allowed && is_dict(self.attr("estimator"))) {
        vt::print(c, py::str("Single plot does not support for multi model."));
        return py::none();
    }
    py::object index = self.attr("res_index");
    // Membership is tested by equality with the rounded ratios, so alpha has to be one of the ten
    // values in res_index. Testing first turns an unknown ratio into a printed message instead of
    // a KeyError from the dict lookup below.
    if (!index.contains(alpha)) {
        vt::print(c, py::str("Alpha is not in alpha_step range."));
        return py::none();
    }
    return self.attr("resilience_dict")[alpha];
}

}  // namespace

py::object sweep_init(vt::Call &c) {
    py::object self = c.self();
    self.attr("estimator") = c.arg("estimator");
    // The step is stored unchecked; sweep_fit is what refuses a step with unusable ratios.
    self.attr("alpha_step") = c.arg("alpha_step");
    self.attr("bins") = c.arg("bins");
    self.attr("feature_names") = feature_names_setting(c, c.arg("feature_names"));
    self.attr("truncated_columns_dict") = c.arg("truncated_columns_dict");
    return py::none();
}

py::object sweep_fit(vt::Call &c) {
    py::object self = c.self();
    py::object test_x = c.arg("test_x"), test_y = c.arg("test_y");
    py::object feature_name = c.arg("feature_name"), feature_id = c.arg("feature_id");
    py::object step = self.attr("alpha_step");
    std::vector<py::object> ratios;
    // All ten ratios are built and checked before any model predicts, so a bad step fails early. A
    // step of 0.004 already rounds to 0.0 at step 1 and is refused, as is any negative or NaN
    // step.
    for (int i = 1; i <= 10; ++i) {
        ratios.push_back(sweep_ratio(c, step, i));
        if (!(ratios.back().cast<double>() > 0.0))
            throw py::value_error("alpha_step=" + text(step) + " gives the worst-sample ratio " +
                                  text(ratios.back()) + " at step " + std::to_string(i) +
                                  "; every ratio (step times 1 to 10, rounded to two decimals) must be positive");
    }
    py::object single = c.global("ResilienceSingle");
    py::list res_list, res_index;
    py::dict analyses;
    py::object last;
    // The ten ratios are taken from one prediction of the test rows.
    ScoreCache scores;
    for (const py::object &ratio : ratios) {
        // Each ratio gets its own ResilienceSingle object, because the show methods later draw
        // from the analysis kept for that ratio.
        last = single(py::arg("estimator") = self.attr("estimator"), py::arg("bins") = self.attr("bins"),
                      py::arg("feature_names") = self.attr("feature_names"),
                      py::arg("truncated_columns_dict") = self.attr("truncated_columns_dict"),
                      py::arg("alpha") = ratio);
        fit_single_analysis(c, last, test_x, test_y, feature_name, feature_id, &scores, true);
        res_list.append(last.attr("wsp"));
        res_index.append(ratio);
        // Small steps can round to the same ratio: 0.006 gives 0.01 at steps 1 and 2. The lists
        // then still hold ten entries, while the dict keeps the later analysis for that key.
        analyses[ratio] = last;
    }
    // Nothing is written to `self` until the loop has finished, so an exception in any ratio
    // leaves the results of an earlier fit as they were, and a first fit that fails still counts
    // as not fitted.
    self.attr("res_list") = res_list;
    self.attr("res_index") = res_index;
    self.attr("resilience_dict") = analyses;
    // With only an id given, the name is read back from the last analysis. With both given, the
    // name passed by the caller is kept.
    if (feature_name.is_none() && feature_id.is_none())
        self.attr("feature_name") = py::str("All Features");
    else if (feature_name.is_none())
        self.attr("feature_name") = last.attr("feature_name");
    else
        self.attr("feature_name") = feature_name;
    // The score on the untouched test data does not depend on the ratio, so any of the ten
    // analyses could supply it.
    self.attr("none_performance") = last.attr("p");
    return py::none();
}

py::object sweep_show_single(vt::Call &c) {
    py::object analysis = analysis_of(c, c.self(), c.arg("alpha"), false);
    if (!analysis.is_none())
        analysis.attr("show")(c.arg("x_feature_name"), c.arg("x_feature_id"), c.arg("plot_bins"),
                              c.arg("plot_density"), c.arg("figsize"));
    return py::none();
}

py::object sweep_show_single_separated(vt::Call &c) {
    py::object plot_type = c.arg("plot_type");
    // Only the "psi" view accepts a dict of models; for other plot types analysis_of prints its
    // message and returns None.
    const bool psi = plot_type.equal(py::str("psi"));
    py::object analysis = analysis_of(c, c.self(), c.arg("alpha"), psi);
    if (analysis.is_none())
        return py::none();
    if (plot_type.equal(py::str("test")))
        analysis.attr("show_test")(c.arg("x_feature_name"), c.arg("x_feature_id"), c.arg("plot_bins"),
                                   c.arg("plot_density"), c.arg("figsize"));
    else if (plot_type.equal(py::str("worst")))
        analysis.attr("show_worst")(c.arg("x_feature_name"), c.arg("x_feature_id"), c.arg("plot_bins"),
                                    c.arg("plot_density"), c.arg("figsize"));
    else if (psi)
        analysis.attr("show_psi")(c.arg("figsize"));
    return py::none();
}

py::object sweep_show(vt::Call &c) {
    py::object self = c.self();
    SweepChart chart = open_sweep_chart(c, self, "Resilience.show", c.arg("figsize"));
    if (chart.drawn)
        return py::none();
    py::object plt = c.global("plt");
    std::vector<py::list> series;
    bool gaps = false;
    // Two passes are needed: a gap in one model's scores puts markers on every curve, so all
    // series must be known before the first is drawn. The scores arrive as one mapping per ratio
    // and are regrouped per model: {a: 0.9, b: 0.8}, {a: 0.7, b: 0.6} becomes a: 0.9, 0.7 and b:
    // 0.8, 0.6.
    for (auto item : chart.models) {
        py::list ys;
        for (py::handle per_model : chart.scores)
            ys.append(per_model[item.first]);
        gaps = gaps || has_undefined(ys);
        series.push_back(ys);
    }
    // The series are matched to models by position alone, which relies on both loops walking the
    // same unchanged dict in the same order.
    size_t k = 0;
    for (auto item : chart.models) {
        py::dict style = curve_style(gaps);
        style["label"] = vt::chart_text(item.first);
        plt.attr("plot")(chart.index, series[k++], **style);
    }
    title_and_labels(c, self.attr("feature_name"), chart.score);
    // The legend collects the labels of the lines already drawn, so it has to follow the plotting
    // loop.
    plt.attr("legend")();
    show_figure(c);
    return py::none();
}

py::object sweep_diagnose(vt::Call &c) {
    return sweep_summary(c.self(), "Resilience.diagnose");
}

}  // namespace resilience
