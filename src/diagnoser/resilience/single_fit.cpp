// ResilienceSingle: settings, worst-sample selection and scores.
#include "methods.hpp"
#include "support.hpp"

#include <vantrel/model_rows.hpp>

namespace resilience {

namespace {

// The values of the feature the worst rows are picked within the bins of,
// as numbers: a frame's column of numbers, bools or a category of numbers
// with pd.NA as NaN, an array's column as numpy reads it.  Text, dates and
// categories of text have no bins and are refused by the feature's name.
py::object grouping_numbers(const vt::Call &c, py::handle column, py::handle name) {
    py::object np = c.global("np");
    py::object dtype = column.attr("dtype");
    const std::string kind = py::str(py::getattr(dtype, "kind", py::str("O")));
    std::string why = kind == "M" || kind == "m" ? "dates" : "";
    // read as its numpy kind: objects of numbers or bools, nullable and arrow
    // numbers are numbers, text of every storage is not
    const bool series = py::hasattr(column, "iloc");
    if (why.empty() && series && !vt::number_column(dtype)) {
        py::object read = vt::read_frame(column.attr("to_frame")()).attr("iloc")[py::make_tuple(
            py::slice(py::none(), py::none(), py::none()), 0)];
        if (!vt::read_number_column(read)) {
            why = std::string(py::str(read.attr("dtype").attr("kind"))) == "M" ||
                          std::string(py::str(read.attr("dtype").attr("kind"))) == "m"
                      ? "dates"
                      : vt::objects_held(read);
            if (why.empty())
                why = "values that are not numbers";
        }
        else
            return vt::column_numbers(read);
    }
    if (why.empty()) {
        try {
            if (series)
                return vt::column_numbers(column);
            return np.attr("asarray")(column, py::arg("dtype") = np.attr("float64"));
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError))
                throw;
            why = "values that are not numbers (" + text(e.value()) + ")";
        }
    }
    throw py::value_error("feature '" + text(name) + "' of test_x holds " + why + " (dtype " + text(dtype) +
                          "): the worst rows are picked within bins of a feature's numbers; choose a feature of "
                          "numbers or encode this one as numbers first");
}

struct Selection {
    Positions rows;
    py::object feature_name;  // None over all rows
};

// The worst rows of one model's test set, over all rows or within the
// groups of the immutable feature.
Selection select_worst(const vt::Call &c, py::handle self, py::handle test_x, const Scored &s,
                       py::handle feature_name, py::handle feature_id, double ratio) {
    Selection sel;
    const std::ptrdiff_t n = s.residual.shape(0);
    const double *residual = s.residual.data();
    if (feature_name.is_none() && feature_id.is_none()) {
        sel.rows = worst_of(s, share_count(n, ratio));
        sel.feature_name = py::none();
        return sel;
    }
    py::object names = self.attr("feature_names");
    py::object name = feature_name.is_none() ? names[feature_id]
                                             : py::reinterpret_borrow<py::object>(feature_name);
    const std::ptrdiff_t col = feature_position(c, names, name);
    const auto cols = matrix_shape(test_x, "test_x").second;
    if (col >= cols)
        throw py::index_error("feature '" + text(name) + "' is column " + std::to_string(col) +
                              " but test_x has " + std::to_string(cols) + " columns");
    py::object bins_obj = self.attr("bins");
    const auto bins = py::reinterpret_steal<py::object>(PyNumber_Index(bins_obj.ptr()));
    if (!bins)
        throw py::error_already_set();
    const auto nbins = bins.cast<std::ptrdiff_t>();
    if (nbins < 1)
        throw py::value_error("bins must be a positive integer, got " + text(bins_obj));
    // Only the feature's own column is read as numbers (pd.NA as NaN, which
    // groups no row, as the array's NaN): the other columns may hold text.
    py::slice all{py::none(), py::none(), py::none()};
    py::object column = vt::is_frame(test_x) ? test_x.attr("iloc")[py::make_tuple(all, col)]
                                             : c.global("np").attr("asarray")(test_x)[py::make_tuple(all, col)];
    vt::F64Array x = vt::as_f64(grouping_numbers(c, column, name));
    sel.rows = worst_rows_within_groups(residual, as_column(x), nbins, ratio);
    sel.feature_name = name;
    return sel;
}

[[noreturn]] void empty_worst_sample(py::handle alpha, std::ptrdiff_t n, const Selection &sel) {
    // Every group that holds a row gives at least its worst one, so by a
    // feature nothing is selected only where no row has a value to group by.
    if (!sel.feature_name.is_none())
        throw py::value_error("alpha=" + text(alpha) + " selects no row of the " + std::to_string(n) +
                              " test rows in any group of feature '" + text(sel.feature_name) +
                              "': no row has a value of it to be grouped by");
    throw py::value_error("alpha=" + text(alpha) + " selects no row of the " + std::to_string(n) +
                          " test rows; use a larger alpha or more test rows");
}

// The score of the worst rows.  Where they hold one class, AUC is undefined:
// a sweep records NaN, a lone analysis says why it has no score.
py::object worst_sample_score(const vt::Call &c, const Scored &s, const Selection &sel, py::handle alpha,
                              py::handle model_name, bool gaps) {
    py::object lone = lone_class(c, s, sel.rows);
    if (lone.is_none())
        return score_rows(s, sel.rows);
    if (gaps)
        return undefined_score();
    std::string model = model_name.is_none() ? std::string() : "model " + text(py::repr(model_name)) + ": ";
    std::string where = sel.feature_name.is_none()
                            ? std::string()
                            : ", within the groups of feature '" + text(sel.feature_name) + "'";
    throw py::value_error(model + "the worst " + std::to_string(sel.rows.size()) + " of the " +
                          std::to_string(s.residual.shape(0)) + " test rows (alpha=" + text(alpha) + where +
                          ") hold one class only (" + text(lone) +
                          "): AUC is undefined on rows of one class; use a larger alpha");
}

py::object model_entry(py::handle data, py::handle model_name, const char *what) {
    py::dict d = py::reinterpret_borrow<py::dict>(data);
    if (!d.contains(model_name))
        throw py::key_error(std::string(what) + " has no entry for the model " + text(py::repr(model_name)));
    return d[model_name];
}

}  // namespace

py::object single_init(vt::Call &c) {
    py::object self = c.self();
    self.attr("estimator") = c.arg("estimator");
    self.attr("alpha") = c.arg("alpha");
    self.attr("bins") = c.arg("bins");
    self.attr("feature_names") = feature_names_setting(c, c.arg("feature_names"));
    self.attr("truncated_columns_dict") = c.arg("truncated_columns_dict");
    return py::none();
}

py::object single_fit(vt::Call &c) {
    fit_single_analysis(c, c.self(), c.arg("test_x"), c.arg("test_y"), c.arg("feature_name"), c.arg("feature_id"),
                        nullptr, false);
    return py::none();
}

const Scored &ScoreCache::of(const vt::Call &c, py::handle model_name, py::handle model, py::handle test_x,
                             py::handle test_y) {
    for (auto &entry : entries)
        if (entry.first.is(model_name))
            return entry.second;
    entries.emplace_back(py::reinterpret_borrow<py::object>(model_name), score_model(c, model, test_x, test_y));
    entries.back().second.shared = true;
    return entries.back().second;
}

void fit_single_analysis(const vt::Call &c, py::handle self, py::handle test_x, py::handle test_y,
                         py::handle feature_name, py::handle feature_id, ScoreCache *cache, bool gaps) {
    py::object estimator = self.attr("estimator");
    py::object alpha = self.attr("alpha");
    const double ratio = checked_ratio(alpha, "alpha");
    // Without a cache the model predicts afresh, as a lone fit must.
    Scored own;
    auto scored = [&](py::handle name, py::handle model, py::handle x, py::handle y) -> const Scored & {
        if (cache)
            return cache->of(c, name, model, x, y);
        own = score_model(c, model, x, y);
        return own;
    };

    if (!is_dict(estimator)) {
        if (self.attr("feature_names").is_none())
            self.attr("feature_names") = default_feature_names(c, test_x);
        self.attr("test_x") = test_x;
        const Scored &s = scored(py::none(), estimator, test_x, test_y);
        self.attr("score") = s.score;
        Selection sel = select_worst(c, self, test_x, s, feature_name, feature_id, ratio);
        if (sel.feature_name.is_none())
            self.attr("worst_sample_ind") = positions_array(sel.rows);
        else
            self.attr("worst_sample_ind") = positions_list(sel.rows);
        self.attr("residual") = s.residual;
        self.attr("feature_name") = sel.feature_name;
        if (sel.rows.empty())
            empty_worst_sample(alpha, s.residual.shape(0), sel);
        self.attr("wsp") = worst_sample_score(c, s, sel, alpha, py::none(), gaps);
        self.attr("p") = cached_full_score(s);
        return;
    }

    py::dict models = py::reinterpret_borrow<py::dict>(estimator);
    if (models.empty())
        throw py::value_error("estimator is an empty dict: give at least one model");
    const bool per_model = is_dict(test_x);
    if (per_model && !is_dict(test_y))
        throw py::type_error("test_y must be a dict from model name to targets when test_x is one, got " +
                             type_name(test_y));
    py::dict wsp, p, worst;
    self.attr("wsp") = wsp;
    self.attr("p") = p;
    self.attr("worst_sample_ind") = worst;
    self.attr("test_x") = test_x;
    self.attr("test_y") = test_y;
    for (auto item : models) {
        py::object model_name = py::reinterpret_borrow<py::object>(item.first);
        py::object use_x = per_model ? model_entry(test_x, model_name, "test_x") : py::reinterpret_borrow<py::object>(test_x);
        py::object use_y = per_model ? model_entry(test_y, model_name, "test_y") : py::reinterpret_borrow<py::object>(test_y);
        if (self.attr("feature_names").is_none())
            self.attr("feature_names") = default_feature_names(c, use_x);
        const Scored &s = scored(model_name, item.second, use_x, use_y);
        self.attr("score") = s.score;
        Selection sel = select_worst(c, self, use_x, s, feature_name, feature_id, ratio);
        if (sel.feature_name.is_none())
            worst[model_name] = positions_array(sel.rows);
        else
            worst[model_name] = positions_list(sel.rows);
        self.attr("residual") = s.residual;
        self.attr("feature_name") = sel.feature_name;
        if (sel.rows.empty())
            empty_worst_sample(alpha, s.residual.shape(0), sel);
        wsp[model_name] = worst_sample_score(c, s, sel, alpha, model_name, gaps);
        p[model_name] = cached_full_score(s);
    }
}

py::object single_fit_for_robust(vt::Call &c) {
    py::object self = c.self();
    py::object test_x = c.arg("test_x"), test_y = c.arg("test_y");
    self.attr("test_x") = test_x;
    Scored s = score_model(c, self.attr("estimator"), test_x, test_y);
    self.attr("score") = s.score;
    const std::ptrdiff_t n = s.residual.shape(0);
    const Positions order = worst_rows(s.residual.data(), n, n);
    py::list scores;
    for (std::ptrdiff_t i = 1; i <= 10; ++i) {
        auto k = static_cast<std::ptrdiff_t>(static_cast<double>(n * i) * 0.1);
        k = std::min(k, n);
        if (k == 0)
            throw py::value_error("the worst " + std::to_string(i * 10) + "% of " + std::to_string(n) +
                                  " test rows hold no row; give at least 10 test rows");
        // A share of one class has no AUC: a gap in the list, as in a sweep.
        Positions rows(order.begin(), order.begin() + k);
        scores.append(lone_class(c, s, rows).is_none() ? score_rows(s, rows) : undefined_score());
    }
    self.attr("p") = score_all(s);
    return scores;
}

}  // namespace resilience
