// Plots of the bin-based searches and of a single region, shared by the
// slicing engines.  They draw through the calling module's `plt` and `np`,
// looked up when they run.
#pragma once

#include <vantrel/vantrel.hpp>

#include <string>

namespace vantrel {
namespace slicing {

namespace detail {

inline py::list pair_list(py::handle a, py::handle b) {
    py::list l;
    l.append(a);
    l.append(b);
    return l;
}

}  // namespace detail

// Two horizontal box plots of the per-sample scores of a region's training
// rows (bottom, "Train") and test rows (top, "Test") on one score axis.
inline void draw_score_boxplot(const Call &c, py::handle train_scores, py::handle test_scores,
                               py::handle score_label, py::handle figsize) {
    py::object plt = c.global("plt");
    plt.attr("figure")(py::arg("figsize") = figsize);
    plt.attr("boxplot")(detail::pair_list(train_scores, test_scores), py::arg("widths") = 0.6,
                        py::arg("patch_artist") = true, py::arg("orientation") = "horizontal",
                        py::arg("showmeans") = true);
    plt.attr("yticks")(detail::pair_list(py::int_(1), py::int_(2)),
                       detail::pair_list(py::str("Train"), py::str("Test")));
    plt.attr("xlabel")(chart_text(score_label));
    plt.attr("show")();
}

// The closing steps of every weak-region chart: the x label, the title,
// tight_layout and show.
inline void finish_weak_region_plot(const Call &c, py::handle xlabel) {
    py::object plt = c.global("plt");
    plt.attr("xlabel")(chart_text(xlabel));
    plt.attr("title")("Weak Regions", py::arg("fontsize") = 15);
    plt.attr("tight_layout")();
    plt.attr("show")();
}

// One blue bar per first-feature bin, as high as the bin's row count, and
// for each region a red stretch of its bin's bar from "lb2q" to "ub2q"
// percent of that height.  `edges` are the first feature's bin edges,
// `bin_stats` one record per bin with its "support", `column` the first
// feature's column of the fitted rows.  Ends with tight_layout and show.
inline void draw_bin_support_bars(const Call &c, py::handle edges, py::handle bin_stats, py::handle records,
                                  py::handle column, py::handle xlabel) {
    py::object np = c.global("np"), plt = c.global("plt");
    py::object e = py::reinterpret_borrow<py::object>(edges);
    py::object gap = (np.attr("max")(e) - np.attr("min")(e)) * py::float_(0.005);
    const py::ssize_t nedges = py::len(e);
    py::object zero = py::int_(0);
    for (py::ssize_t i = 0; i + 1 < nedges; ++i) {
        py::object s = bin_stats[py::int_(i)]["support"];
        py::object left = py::object(e[py::int_(i)]) + gap;
        py::object right = py::object(e[py::int_(i + 1)]) - gap;
        plt.attr("fill_between")(detail::pair_list(left, right), detail::pair_list(zero, zero),
                                 detail::pair_list(s, s), py::arg("color") = "blue");
    }
    py::object inner = e[py::slice(1, nedges - 1, 1)];
    py::object cmin = column.attr("min")(), cmax = column.attr("max")();
    py::object first = e[py::int_(0)], last = e[py::int_(-1)];
    for (py::handle item : records) {
        py::object lb1 = item["lb1"], ub1 = item["ub1"];
        py::object mid = (lb1 + ub1) / py::int_(2);
        py::object bin_idx = np.attr("digitize")(mid, py::arg("bins") = inner, py::arg("right") = false);
        py::object support = bin_stats[bin_idx]["support"];
        py::object low = py::object(item["lb2q"]) * support / py::int_(100);
        py::object up = py::object(item["ub2q"]) * support / py::int_(100);
        py::object lb = lb1.equal(cmin) ? first : lb1;
        py::object ub = ub1.equal(cmax) ? last : ub1;
        plt.attr("fill_between")(detail::pair_list(lb + gap, ub - gap), detail::pair_list(low, low),
                                 detail::pair_list(up, up), py::arg("color") = "red");
    }
    finish_weak_region_plot(c, xlabel);
}

}  // namespace slicing
}  // namespace vantrel
