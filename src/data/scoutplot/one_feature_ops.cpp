// The density histogram and the count bar chart of one column.
#include "chart_columns.hpp"
#include "column_views.hpp"
#include "level_cap.hpp"
#include "ops.hpp"

#include <vantrel/hist_bins.hpp>
#include <vantrel/widgets.hpp>

#include <string>

namespace scoutplot {

using namespace pybind11::literals;

namespace {

// A column as the density is estimated on it: floats, a missing value of any
// kind as NaN (pandas' kinds are read at the door as numpy's, bools with a
// missing value as objects, which the cast below takes).  Anything else is
// cast as it is stored.
py::object density_values(py::handle np, py::handle frame, py::ssize_t position) {
    py::object float_type = py::type::of(py::float_());
    py::object values = np.attr("asarray")(chart_column(frame, position));
    try {
        return values.attr("astype")(float_type);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_TypeError) || py::str(values.attr("dtype").attr("kind")).cast<std::string>() != "O")
            throw;
        py::object missing = py::module_::import("pandas").attr("isna")(values);
        if (!missing.attr("any")().cast<bool>())
            throw;
        values = values.attr("copy")();
        values[missing] = np.attr("nan");
    }
    return values.attr("astype")(float_type);
}

}  // namespace

// plot(self, bins, feature_name, figsize)
py::object density_histogram_plot(Call &c) {
    py::object np = c.global("np");
    py::object plt = c.global("plt");
    py::object self = c.self();
    py::object bins = c.arg("bins"), feature_name = c.arg("feature_name"), figsize = c.arg("figsize");
    py::ssize_t position = column_position(np, self.attr("columns"), feature_name);
    require_rows(c, self.attr("data"), "draw");

    // The histogram and the curve are drawn from the same float values the
    // density is estimated on: the same numbers for a numeric column, and 0
    // and 1 for booleans, which numpy cannot bin.  Missing values have no
    // place on the axis: the chart is drawn from the present values and
    // says how many were left out, as the data hold missing values wherever
    // a feature has any.
    auto unavailable = [&](const std::string &reason) {
        std::string text = "The data of this feature is unavailable";
        // the column's name is the user's text, shown as HTML
        if (!reason.empty())
            text += ": " + vantrel::escape_html(reason, false);
        return c.global("display")(c.global("widgets").attr("HTML")("value"_a = text));
    };
    py::object values;
    py::object kde;
    py::ssize_t n_missing = 0;
    try {
        values = density_values(np, self.attr("data"), position);
        py::object missing = np.attr("isnan")(values);
        n_missing = np.attr("count_nonzero")(missing).cast<py::ssize_t>();
        if (n_missing > 0)
            values = values[missing.attr("__invert__")()];
        kde = c.global("gaussian_kde")(values);
    } catch (py::error_already_set &e) {
        // Values that are not numbers, no present value or a single repeated
        // value leave nothing to estimate a density from.
        if (!e.matches(PyExc_Exception))
            throw;
        // values of a kind that has no place on a number line are named
        // with what they are, as the describer names them
        return unavailable(not_numerical_reason(door_column(self.attr("data"), position), feature_name));
    }
    // Distinct values equal to rounding are a single value too: numpy cannot
    // cut their range into the bars, and their density is a spike.
    if (vantrel::equal_to_rounding(values, bins))
        return unavailable("");
    return drawing_columns({feature_name}, [&] {
        plt.attr("figure")("figsize"_a = figsize);
        plt.attr("hist")(values, "bins"_a = bins, "density"_a = true);
        py::object points = np.attr("linspace")(values.attr("min")(), values.attr("max")(), 100);
        plt.attr("plot")(points, kde(points), "color"_a = "red", "linestyle"_a = "dashed");
        note_missing_values(plt, feature_name, n_missing);
        plt.attr("xlabel")(vantrel::chart_text(feature_name));
        plt.attr("tight_layout")();
        plt.attr("show")();
        return py::none();
    });
}

// plot(self, bins, feature_name, figsize); `bins` only mirrors the density
// histogram's arguments.
py::object count_bar_plot(Call &c) {
    py::object np = c.global("np");
    py::object plt = c.global("plt");
    py::object self = c.self();
    py::object feature_name = c.arg("feature_name"), figsize = c.arg("figsize");
    py::ssize_t position = column_position(np, self.attr("columns"), feature_name);
    require_rows(c, self.attr("data"), "draw");
    return drawing_columns({feature_name}, [&] {
        py::object column = level_column(self.attr("data"), position);
        require_ordered_levels(column, feature_name);
        DrawnLevels levels = most_frequent_levels(np, column_levels(np, column));
        plt.attr("figure")("figsize"_a = figsize);
        plt.attr("bar")(vantrel::chart_texts(levels.values.attr("astype")(py::type::of(py::str()))), levels.counts);
        note_left_out_levels(plt, {{feature_name, levels.shown, levels.total}});
        plt.attr("xlabel")(vantrel::chart_text(feature_name));
        plt.attr("tight_layout")();
        plt.attr("show")();
        return py::none();
    });
}

}  // namespace scoutplot
