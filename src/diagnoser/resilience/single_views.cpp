// ResilienceSingle: distribution of one feature over all test rows and over
// the worst rows, side by side or one panel at a time.
#include "methods.hpp"
#include "support.hpp"

#include <vantrel/hist_bins.hpp>

namespace resilience {

namespace {

// What every panel of one call shares: the feature, its column over all
// test rows, the bin count, the chart kind and the two titles.
struct PanelSetup {
    py::object name;
    py::object column;          // the feature over all test rows
    py::object values, counts;  // its distinct values and their counts
    py::object nbins;
    bool bars = false;
    std::string r_title, ws_title;
};

bool equals_none(py::handle h) { return h.equal(py::none()); }

PanelSetup panel_setup(const vt::Call &c, py::handle self, py::handle x_feature_name, py::handle x_feature_id,
                       py::handle plot_bins, const char *method) {
    require_fitted(self, "worst_sample_ind", method);
    py::object estimator = self.attr("estimator");
    if (is_dict(estimator))
        throw py::type_error(std::string(method) +
                             " draws one model only, and this object was fitted with a dict of models");
    py::object np = c.global("np");
    PanelSetup s;
    py::object names = self.attr("feature_names");
    if (equals_none(x_feature_name) && equals_none(x_feature_id)) {
        s.name = self.attr("feature_name");
        if (s.name.is_none())
            throw py::index_error("give x_feature_name or x_feature_id: fit held no immutable feature");
    } else if (equals_none(x_feature_name)) {
        s.name = names[x_feature_id];
    } else {
        s.name = py::reinterpret_borrow<py::object>(x_feature_name);
    }
    const std::ptrdiff_t col = feature_position(c, names, s.name);
    s.nbins = equals_none(plot_bins) ? py::object(self.attr("bins")) : py::reinterpret_borrow<py::object>(plot_bins);

    const char *score = score_name(model_kind(c, estimator));
    s.r_title = std::string("100% Testing Data: ") + score + "=" + text(np_round(c, self.attr("p"), 6));
    py::object percent = py::object(self.attr("alpha")) * py::int_(100);
    s.ws_title = text(percent) + "%-WorstSample: " + score + "=" + text(np_round(c, self.attr("wsp"), 6));

    py::object x = np.attr("asarray")(self.attr("test_x"));
    s.column = x[py::make_tuple(py::slice(py::none(), py::none(), py::none()), col)];
    py::tuple uc = np.attr("unique")(s.column, py::arg("return_counts") = true);
    s.values = uc[0];
    s.counts = uc[1];
    s.bars = py::int_(py::len(s.values)) < s.nbins;
    return s;
}

py::object worst_values(const vt::Call &c, py::handle self, const PanelSetup &s) {
    py::object np = c.global("np");
    py::object rows = np.attr("asarray")(self.attr("worst_sample_ind"), py::arg("dtype") = np.attr("intp"));
    return s.column[rows];
}

// Where a panel is drawn: an Axes object, or pyplot's current axes.
struct Target {
    py::object obj;
    bool pyplot;
    py::object call(const char *axes_name, const char *pyplot_name) const {
        return obj.attr(pyplot ? pyplot_name : axes_name);
    }
};

struct PanelRows {
    py::object rows;
    py::object values, counts;  // distinct values and counts when already known
    bool whole_number_labels;
    const char *label;
    const std::string *title;
};

// One distribution panel: bars of the distinct values, or a histogram with
// an optional density curve.
void draw_panel(const vt::Call &c, const Target &t, const PanelSetup &s, const PanelRows &p, bool density) {
    py::object np = c.global("np");
    if (s.bars) {
        py::object values = p.values, counts = p.counts;
        if (!values) {
            py::tuple uc = np.attr("unique")(p.rows, py::arg("return_counts") = true);
            values = uc[0];
            counts = uc[1];
        }
        py::object rounded = p.whole_number_labels ? np.attr("round")(values) : np.attr("round")(values, 4);
        t.call("bar", "bar")(rounded.attr("astype")(c.global("str")), counts);
    } else {
        // Rows of one value to rounding are one bar, as rows of one value are.
        py::object binned = vt::binnable(p.rows, s.nbins);
        // A density curve needs a spread: the worst share of a small test
        // split may be one row, or rows of one value.
        const bool curve = density && py::len(np.attr("unique")(binned)) >= 2;
        py::object kde;
        if (curve)
            kde = c.global("gaussian_kde")(p.rows);
        t.call("hist", "hist")(binned, py::arg("bins") = s.nbins, py::arg("label") = p.label,
                               py::arg("density") = density);
        if (curve) {
            py::object grid = np.attr("linspace")(np.attr("min")(p.rows), np.attr("max")(p.rows), 100);
            t.call("plot", "plot")(grid, kde(grid), py::arg("color") = "red", py::arg("linestyle") = "dashed");
        }
    }
    t.call("set_title", "title")(*p.title, py::arg("fontsize") = 15);
    t.call("set_xlabel", "xlabel")(vt::chart_text(s.name), py::arg("fontsize") = 12);
}

}  // namespace

py::object single_show(vt::Call &c) {
    py::object self = c.self();
    PanelSetup s = panel_setup(c, self, c.arg("x_feature_name"), c.arg("x_feature_id"), c.arg("plot_bins"),
                               "ResilienceSingle.show");
    const bool density = py::bool_(c.arg("plot_density"));
    py::object plt = c.global("plt");
    py::object fig = plt.attr("figure")(py::arg("figsize") = c.arg("figsize"));
    Target left{fig.attr("add_subplot")(121), false};
    draw_panel(c, left, s, {s.column, s.values, s.counts, false, "raw", &s.r_title}, density);
    Target right{fig.attr("add_subplot")(122), false};
    draw_panel(c, right, s, {worst_values(c, self, s), py::object(), py::object(), true, "worst", &s.ws_title},
               density);
    plt.attr("show")();
    return py::none();
}

py::object single_show_test(vt::Call &c) {
    py::object self = c.self();
    PanelSetup s = panel_setup(c, self, c.arg("x_feature_name"), c.arg("x_feature_id"), c.arg("plot_bins"),
                               "ResilienceSingle.show_test");
    const bool density = py::bool_(c.arg("plot_density"));
    py::object plt = c.global("plt");
    plt.attr("figure")(py::arg("figsize") = c.arg("figsize"));
    py::object ax = plt.attr("subplot")(1, 1, 1);
    draw_panel(c, Target{plt, true}, s, {s.column, s.values, s.counts, false, "raw", &s.r_title}, density);
    plt.attr("tight_layout")();
    plt.attr("show")();
    self.attr("x_lim") = ax.attr("get_xlim")();
    return py::none();
}

py::object single_show_worst(vt::Call &c) {
    py::object self = c.self();
    PanelSetup s = panel_setup(c, self, c.arg("x_feature_name"), c.arg("x_feature_id"), c.arg("plot_bins"),
                               "ResilienceSingle.show_worst");
    const bool density = py::bool_(c.arg("plot_density"));
    py::object plt = c.global("plt"), np = c.global("np");
    plt.attr("figure")(py::arg("figsize") = c.arg("figsize"));
    draw_panel(c, Target{plt, true}, s,
               {worst_values(c, self, s), py::object(), py::object(), true, "worst", &s.ws_title}, density);
    if (!s.bars) {
        // The visible range of the full-test histogram of the same feature:
        // its outer bin edges widened by the axes' default margin.
        py::object column = vt::binnable(s.column, s.nbins);
        vt::F64Array edges = vt::as_f64(np.attr("histogram_bin_edges")(column, py::arg("bins") = s.nbins));
        const double lo = edges.data()[0], hi = edges.data()[edges.size() - 1];
        const double margin = plt.attr("rcParams")["axes.xmargin"].cast<double>() * (hi - lo);
        plt.attr("xlim")(lo - margin, hi + margin);
    }
    plt.attr("tight_layout")();
    plt.attr("show")();
    return py::none();
}

}  // namespace resilience
