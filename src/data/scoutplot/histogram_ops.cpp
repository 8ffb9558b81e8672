// HisDensityPlot.plot: bar heights, bar centres and kernel-density values of
// one numeric column, for a front end to draw.
#include "ops.hpp"

#include "kernels.hpp"

#include <vantrel/hist_bins.hpp>

#include <cmath>
#include <memory>

namespace scoutplot {

namespace {

using namespace pybind11::literals;

struct Bars {
    py::object heights;  // numpy array
    py::object mids;     // numpy array of the bar centres
};

Bars density_bars(py::handle np, py::handle x, py::ssize_t n_bars) {
    py::tuple h = np.attr("histogram")(x, "bins"_a = n_bars, "density"_a = true);
    py::object edges = h[1];
    py::object upper = edges[py::reinterpret_steal<py::object>(PySlice_New(py::int_(1).ptr(), nullptr, nullptr))];
    py::object lower = edges[py::reinterpret_steal<py::object>(PySlice_New(nullptr, py::int_(-1).ptr(), nullptr))];
    return {h[0], (upper + lower) / py::int_(2)};
}

// The centres stay numpy scalars at the precision of the bar edges.
py::list scalars(py::handle arr) {
    py::list out;
    for (py::handle v : arr)
        out.append(v);
    return out;
}

// Freedman-Diaconis bar count.  A column whose middle half sits at one value
// has no inter-quartile width to go by; it gets Sturges' count, as numpy's
// own automatic binning does.
py::ssize_t freedman_diaconis_bars(py::handle np, py::handle x, double n, double spread) {
    double q1 = np.attr("quantile")(x, 0.25).cast<double>();
    double q3 = np.attr("quantile")(x, 0.75).cast<double>();
    double iqr = q3 - q1;
    if (iqr > 0) {
        double width = 2 * iqr / std::pow(n, 1.0 / 3.0);
        double bars = std::ceil(spread / width);
        if (!std::isfinite(bars))
            throw py::value_error("cannot bin values whose spread is not finite");
        return static_cast<py::ssize_t>(bars);
    }
    return static_cast<py::ssize_t>(std::ceil(std::log2(n) + 1.0));
}

py::dict empty_entry(bool three_bins) {
    py::dict e;
    e["height"] = py::list();
    e["mid"] = py::list();
    if (three_bins) {
        e["density"] = py::list();
    } else {
        e["density_x"] = py::list();
        e["density_y"] = py::list();
    }
    return e;
}

// scipy's estimate of the column's density (its bandwidth rule and its
// checks), evaluated natively at `points`.
class ColumnDensity {
public:
    ColumnDensity(const Call &c, py::handle x)
        : kde_(c.global("gaussian_kde")(x.attr("astype")(py::type::of(py::float_())))) {
        data_ = vantrel::as_f64_flat(kde_.attr("dataset"));
        weights_ = vantrel::as_f64_flat(kde_.attr("weights"));
        vantrel::F64Array cho = vantrel::as_f64_flat(kde_.attr("cho_cov"));
        if (cho.size() != 1 || weights_.size() != data_.size())
            throw py::value_error("the density estimate of a column must be one-dimensional");
        deviation_ = cho.data()[0];
    }

    py::array_t<double> at(py::handle points) const {
        vantrel::F64Array p = vantrel::as_f64_flat(points);
        py::array_t<double> out(p.size());
        gaussian_density(data_.data(), weights_.data(), data_.size(), deviation_, p.data(), p.size(),
                         out.mutable_data());
        return out;
    }

private:
    py::object kde_;
    vantrel::F64Array data_, weights_;
    double deviation_ = 1.0;
};

}  // namespace

py::object histogram_density_data(Call &c) {
    py::object np = c.global("np");
    py::object x = c.arg("x");
    // a pandas column as the numpy kind it stands for, as every column the
    // module reads
    if (py::isinstance(x, py::module_::import("pandas").attr("Series")))
        x = py::module_::import("vantrel._columns").attr("read_data_series")(x);
    const bool three_bins = c.arg("jupyter").equal(py::bool_(false));
    const py::ssize_t unique_num = c.arg("unique_num").cast<py::ssize_t>();
    const py::ssize_t n = x.attr("shape")[py::int_(0)].cast<py::ssize_t>();
    py::dict record;

    // No values, or one value repeated: the bars come from the distinct
    // values and there is no density to estimate.
    if (n == 0) {
        if (three_bins)
            for (const char *key : {"10", "15", "20"})
                record[key] = empty_entry(true);
        else
            record["10"] = empty_entry(false);
        return record;
    }
    py::object lo = x.attr("min")();
    py::object hi = x.attr("max")();
    bool one_value = lo.equal(hi);
    // Distinct values equal to rounding are one value to the bars (numpy
    // cannot cut their range) and to the density (it has no spread to
    // estimate from).  One value is one bar, which numpy cannot widen
    // around a large float32 or float16 value in the value's own precision.
    auto settle = [&](py::ssize_t most_bars) {
        py::object drawn = vantrel::binnable(x, py::int_(one_value ? 1 : most_bars));
        if (!drawn.is(x)) {
            one_value = true;
            x = drawn;
        }
    };

    if (three_bins) {
        const char *keys[] = {"10", "15", "20"};
        const py::ssize_t fixed[] = {10, 15, 20};
        settle(unique_num < 30 ? unique_num : fixed[2]);
        Bars bars[3];
        for (int k = 0; k < 3; ++k) {
            py::ssize_t n_bars = one_value ? 1 : (unique_num < 30 ? unique_num : fixed[k]);
            bars[k] = density_bars(np, x, n_bars);
        }
        std::unique_ptr<ColumnDensity> kde;
        if (!one_value)
            kde = std::make_unique<ColumnDensity>(c, x);
        // The estimate whitens all the column's values at every evaluation,
        // so the three sets of centres are evaluated in one call; each
        // centre's density is computed on its own, so the values are the
        // same as from three calls.
        py::list densities[3];
        if (kde) {
            py::list all_mids;
            for (int k = 0; k < 3; ++k)
                all_mids.append(bars[k].mids);
            py::list flat = kde->at(np.attr("concatenate")(all_mids)).attr("tolist")();
            py::ssize_t at = 0;
            for (int k = 0; k < 3; ++k) {
                const py::ssize_t len = py::len(bars[k].mids);
                for (py::ssize_t i = 0; i < len; ++i)
                    densities[k].append(flat[at + i]);
                at += len;
            }
        }
        for (int k = 0; k < 3; ++k) {
            py::dict e;
            e["height"] = bars[k].heights.attr("tolist")();
            e["mid"] = scalars(bars[k].mids);
            e["density"] = densities[k];
            record[keys[k]] = e;
        }
        return record;
    }

    py::ssize_t n_bars = 1;
    if (!one_value) {
        if (unique_num < 30) {
            n_bars = unique_num;
        } else {
            double spread = (hi - lo).cast<double>();
            n_bars = freedman_diaconis_bars(np, x, static_cast<double>(n), spread);
        }
    }
    settle(n_bars);
    if (one_value)
        n_bars = 1;
    Bars bars = density_bars(np, x, n_bars);
    py::dict e;
    e["height"] = bars.heights.attr("tolist")();
    e["mid"] = scalars(bars.mids);
    if (one_value) {
        e["density_x"] = py::list();
        e["density_y"] = py::list();
    } else {
        py::object points = np.attr("linspace")(lo, hi, 100);
        ColumnDensity kde(c, x);
        e["density_x"] = points.attr("tolist")();
        e["density_y"] = kde.at(points).attr("tolist")();
    }
    record["10"] = e;
    return record;
}

}  // namespace scoutplot
