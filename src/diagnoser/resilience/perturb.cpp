// PerturbResilience: the worst-sample score at ten ratios on fifty seeded
// noisy copies of the test data.
#include "methods.hpp"
#include "support.hpp"

#include <vantrel/model_rows.hpp>

#include <algorithm>
#include <cmath>

namespace resilience {

namespace {

// One model's test set, copied once to a floating buffer that every seed
// overwrites: the noisy columns are rewritten from the pristine copy each
// time and the other columns never change, so the buffer equals a fresh
// deep copy with the noise added.  A frame's copy is a frame of the same
// rows and columns over that buffer, so that each model reads it as it read
// the frame (by its names where it was fitted on them).
//
// A frame whose copy would not be one floating type throughout (category,
// bool or text columns, or integer columns that get no noise) is copied
// column by column instead: a model that reads category columns as
// categorical (LightGBM, xgboost) refuses a copy in which they became
// numbers.  Only its numeric columns among the feature names get noise;
// noise would turn categories into values outside them and every false into
// true.  The other columns are the frame's own, unchanged.
struct NoisyColumn {
    std::ptrdiff_t position = 0;
    std::ptrdiff_t noise_column = 0;  // its column of the noise matrix (the last, when named twice)
    py::array pristine;               // its values, contiguous, float64 or float32
};

struct NoisySet {
    py::object name;
    py::object frame;  // the frame given, or None
    py::array pristine;
    py::array work;
    std::ptrdiff_t rows = 0, cols = 0;
    bool single_precision = false;
    // Frames copied column by column: every column's own values, and the
    // columns that get noise.
    bool by_column = false;
    py::list columns;
    std::vector<NoisyColumn> noisy;
};

// Whether a column of this type gets noise: numbers do, whatever their width
// or nullability; bool, category, text and dates do not.
bool takes_noise(py::handle dtype) {
    const std::string kind = py::str(py::getattr(dtype, "kind", py::str("O")));
    return kind == "i" || kind == "u" || kind == "f";
}

// The type a noisy copy holds a column in: a noisy numeric column as
// float32 when it is numpy's float32, else float64 (an integer would
// truncate the noise); any other column as it is.
py::object copy_dtype(py::handle np, py::handle dtype, bool noisy) {
    if (!noisy)
        return py::reinterpret_borrow<py::object>(dtype);
    const bool single = py::isinstance(dtype, np.attr("dtype")) && std::string(py::str(dtype)) == "float32";
    return np.attr("dtype")(single ? "float32" : "float64");
}

// The type of each column of a frame's noisy copy, in column order.
// Whether a column gets noise and its noisy type are told by its numpy kind
// (`read`, vantrel::read_frame): objects of numbers, nullable and arrow
// numbers get noise as numpy's numbers do; a column without noise keeps the
// type it was given in (`dtypes`), which the model was fitted on.
std::vector<py::object> copy_dtypes(py::handle np, py::handle dtypes, py::handle read, std::ptrdiff_t cols,
                                    const std::vector<std::int64_t> &pos) {
    std::vector<char> named(static_cast<std::size_t>(cols), 0);
    for (std::int64_t p : pos)
        named[static_cast<std::size_t>(p)] = 1;
    std::vector<py::object> copies;
    for (std::ptrdiff_t j = 0; j < cols; ++j) {
        py::handle kind = read[py::int_(j)];
        if (named[static_cast<std::size_t>(j)] && takes_noise(kind))
            copies.push_back(copy_dtype(np, kind, true));
        else
            copies.push_back(py::reinterpret_borrow<py::object>(dtypes[py::int_(j)]));
    }
    return copies;
}

// The one floating type (numpy's float64 or float32) of every column of
// `copies`, or None.  Told by name: numpy's own comparison would try to read
// pandas' dtypes as its own.
py::object one_float_type(py::handle np, const std::vector<py::object> &copies) {
    if (copies.empty())
        return py::none();
    const std::string first = py::str(copies.front());
    if (first != "float64" && first != "float32")
        return py::none();
    for (const py::object &dtype : copies)
        if (std::string(py::str(dtype)) != first || !py::isinstance(dtype, np.attr("dtype")))
            return py::none();
    return copies.front();
}

// A frame copied column by column: every column's own values, and a
// pristine floating copy of each numeric column that gets noise.
void prepare_columns(NoisySet &s, py::handle np, py::handle read, py::handle dtypes,
                     const std::vector<py::object> &copies, const std::vector<std::int64_t> &pos) {
    s.by_column = true;
    py::object iloc = s.frame.attr("iloc");
    py::object read_iloc = read.attr("iloc");
    py::slice all{py::none(), py::none(), py::none()};
    for (std::ptrdiff_t j = 0; j < s.cols; ++j)
        s.columns.append(iloc[py::make_tuple(all, j)].attr("array"));
    for (std::size_t k = 0; k < pos.size(); ++k) {
        const auto p = static_cast<std::ptrdiff_t>(pos[k]);
        if (!takes_noise(dtypes[py::int_(p)]))
            continue;
        auto same = std::find_if(s.noisy.begin(), s.noisy.end(), [p](const NoisyColumn &n) { return n.position == p; });
        if (same == s.noisy.end()) {
            NoisyColumn column;
            column.position = p;
            column.pristine = np.attr("ascontiguousarray")(read_iloc[py::make_tuple(all, p)].attr("to_numpy")(
                py::arg("dtype") = copies[static_cast<std::size_t>(p)], py::arg("na_value") = np.attr("nan")));
            s.noisy.push_back(column);
            same = s.noisy.end() - 1;
        }
        same->noise_column = static_cast<std::ptrdiff_t>(k);
    }
}

NoisySet prepare_set(const vt::Call &c, py::handle name, py::handle data, const std::vector<std::int64_t> &pos) {
    py::object np = c.global("np");
    NoisySet s;
    s.name = py::reinterpret_borrow<py::object>(name);
    const auto shape = matrix_shape(data, "test_x[" + text(py::repr(name)) + "]");
    s.rows = shape.first;
    s.cols = shape.second;
    for (std::int64_t p : pos)
        if (p >= s.cols)
            throw py::index_error("the feature names cover " + std::to_string(p + 1) + " columns but test_x[" +
                                  text(py::repr(name)) + "] has " + std::to_string(s.cols));
    s.frame = vt::is_frame(data) ? py::reinterpret_borrow<py::object>(data) : py::none();

    py::object target = py::none();
    if (!s.frame.is_none() && s.cols > 0) {
        py::object read = vt::read_frame(data);
        py::list dtypes = s.frame.attr("dtypes").attr("tolist")();
        py::list kinds = read.attr("dtypes").attr("tolist")();
        const std::vector<py::object> copies = copy_dtypes(np, dtypes, kinds, s.cols, pos);
        target = one_float_type(np, copies);
        if (target.is_none()) {
            prepare_columns(s, np, read, kinds, copies, pos);
            return s;
        }
    }
    // A frame of nullable columns reads pd.NA as NaN, as the array does.
    py::object arr = !s.frame.is_none() && !vt::plain_number_columns(data) ? vt::frame_numbers(data)
                                                                          : np.attr("asarray")(data);
    // Integer data would truncate the noise: floating copies keep it.
    if (target.is_none())
        target = np.attr("dtype")(std::string(py::str(arr.attr("dtype").attr("name"))) == "float32" ? "float32" : "float64");
    s.single_precision = std::string(py::str(target)) == "float32";
    s.pristine = np.attr("array")(arr, py::arg("dtype") = target, py::arg("order") = "C");
    s.work = np.attr("array")(s.pristine, py::arg("copy") = true);
    return s;
}

// The noisy copy handed to the analyses: the buffer, a frame over it, or
// a frame of the columns of a frame copied column by column.
py::object noisy_copy(const vt::Call &c, const NoisySet &s) {
    if (s.by_column) {
        py::dict parts;
        for (std::ptrdiff_t j = 0; j < s.cols; ++j)
            parts[py::int_(j)] = s.columns[static_cast<std::size_t>(j)];
        py::object copy = c.global("pd").attr("DataFrame")(parts, py::arg("index") = s.frame.attr("index"),
                                                           py::arg("copy") = false);
        copy.attr("columns") = s.frame.attr("columns");
        return copy;
    }
    if (s.frame.is_none())
        return s.work;
    return c.global("pd").attr("DataFrame")(s.work, py::arg("index") = s.frame.attr("index"),
                                            py::arg("columns") = s.frame.attr("columns"), py::arg("copy") = false);
}

template <class T>
void write_noise(NoisySet &s, const std::vector<std::int64_t> &pos, const double *noise) {
    const auto *ss = s.pristine.strides();
    const auto *ds = s.work.strides();
    const auto size = static_cast<py::ssize_t>(sizeof(T));
    add_noise_to_columns<T>(static_cast<const T *>(s.pristine.data()), ss[0] / size, ss[1] / size,
                            static_cast<T *>(s.work.mutable_data()), ds[0] / size, ds[1] / size,
                            s.rows, pos.data(), static_cast<std::ptrdiff_t>(pos.size()), noise);
}

template <class T>
py::array noisy_column(const NoisyColumn &column, std::ptrdiff_t rows, const double *noise, std::ptrdiff_t stride) {
    py::array_t<T> out(rows);
    add_noise_to_column<T>(static_cast<const T *>(column.pristine.data()), out.mutable_data(), rows,
                           noise + column.noise_column, stride);
    return out;
}

// New arrays every seed: pandas may keep the arrays a frame is built from
// or copy them, so a buffer written over would not reliably be the copy.
void write_noise_by_column(NoisySet &s, const double *noise, std::ptrdiff_t stride) {
    for (const NoisyColumn &column : s.noisy) {
        const bool single = column.pristine.dtype().itemsize() == 4;
        s.columns[static_cast<std::size_t>(column.position)] =
            single ? noisy_column<float>(column, s.rows, noise, stride)
                   : noisy_column<double>(column, s.rows, noise, stride);
    }
}

}  // namespace

py::object perturb_init(vt::Call &c) {
    py::object self = c.self();
    self.attr("alpha_step") = c.arg("alpha_step");
    self.attr("estimator") = c.arg("estimator");
    self.attr("perturb_alpha") = c.arg("perturb_alpha");
    self.attr("feature_names") = feature_names_setting(c, c.arg("feature_names"));
    return py::none();
}

py::object perturb_fit(vt::Call &c) {
    py::object self = c.self();
    py::object test_x = c.arg("test_x"), test_y = c.arg("test_y");
    py::object feature_name = c.arg("feature_name"), feature_id = c.arg("feature_id");
    py::object np = c.global("np");
    py::object estimator = self.attr("estimator");
    if (!is_dict(estimator))
        throw py::type_error("PerturbResilience needs a dict from model name to fitted model, got " +
                             type_name(estimator) + "; wrap a single model as {\"name\": model}");
    py::dict models = py::reinterpret_borrow<py::dict>(estimator);
    if (models.empty())
        throw py::value_error("estimator is an empty dict: give at least one model");
    if (!is_dict(test_x))
        throw py::type_error("test_x must be a dict from model name to test features, got " + type_name(test_x));
    if (!is_dict(test_y))
        throw py::type_error("test_y must be a dict from model name to targets, got " + type_name(test_y));
    py::dict sets = py::reinterpret_borrow<py::dict>(test_x);
    if (sets.empty())
        throw py::value_error("test_x is an empty dict");
    for (auto item : models)
        for (py::handle d : {py::handle(test_x), py::handle(test_y)})
            if (!py::reinterpret_borrow<py::dict>(d).contains(item.first))
                throw py::key_error(std::string(d.is(test_x) ? "test_x" : "test_y") + " has no entry for the model " +
                                    text(py::repr(item.first)));
    py::object step = self.attr("alpha_step");
    checked_ratio(step, "alpha_step");
    py::object scale = self.attr("perturb_alpha");
    const double noise_scale = py::float_(scale).cast<double>();
    if (!(noise_scale >= 0.0) || !std::isfinite(noise_scale))
        throw py::value_error("perturb_alpha must be a finite number of at least 0, got " + text(scale));

    if (self.attr("feature_names").is_none())
        self.attr("feature_names") = default_feature_names(c, sets.begin()->second);
    py::object names = np.attr("asarray")(self.attr("feature_names"));
    py::list change_col = names.attr("tolist")();
    self.attr("change_col") = change_col;
    std::vector<std::int64_t> pos;
    for (py::handle name : change_col)
        pos.push_back(feature_position(c, names, name));

    std::vector<NoisySet> noisy;
    for (auto item : sets)
        noisy.push_back(prepare_set(c, item.first, item.second, pos));

    // The full-test reference is the score on the undisturbed data, not on
    // whichever noisy copy happens to come last.
    py::dict none_performance;
    for (auto item : models) {
        Scored s = score_model(c, item.second, test_x[item.first], test_y[item.first]);
        none_performance[item.first] = score_all(s);
    }

    py::object seed = np.attr("random").attr("seed");
    py::object normal = np.attr("random").attr("normal");
    py::object single = c.global("ResilienceSingle");
    py::object feature_names = self.attr("feature_names");
    const auto ncols = static_cast<std::ptrdiff_t>(pos.size());
    std::vector<py::object> ratios, rounded;
    for (int i = 1; i <= 10; ++i) {
        ratios.push_back(py::int_(i) * step);
        rounded.push_back(np_round(c, ratios.back(), 2));
    }
    // Run (ratio i, seed j) sits at (i - 1) * 50 + j.  The noisy copy of a
    // seed is the same at every ratio, so it is drawn once per seed and
    // serves the ten ratios; the generator ends where seed 49 leaves it.
    py::list res_list(500), res_index(500);
    for (int j = 0; j < 50; ++j) {
        seed(j);
        py::dict test_new;
        for (NoisySet &s : noisy) {
            vt::F64Array noise = normal(py::arg("loc") = 0, py::arg("scale") = scale,
                                        py::arg("size") = py::make_tuple(s.rows, ncols));
            if (s.by_column)
                write_noise_by_column(s, noise.data(), ncols);
            else if (s.single_precision)
                write_noise<float>(s, pos, noise.data());
            else
                write_noise<double>(s, pos, noise.data());
            test_new[s.name] = noisy_copy(c, s);
        }
        // Each model predicts the noisy copy once; the ten ratios share it.
        ScoreCache scores;
        for (int i = 1; i <= 10; ++i) {
            py::object analysis = single(py::arg("estimator") = estimator, py::arg("alpha") = ratios[i - 1],
                                         py::arg("feature_names") = feature_names);
            fit_single_analysis(c, analysis, test_new, test_y, feature_name, feature_id, &scores, true);
            res_list[(i - 1) * 50 + j] = analysis.attr("wsp");
            res_index[(i - 1) * 50 + j] = rounded[i - 1];
        }
    }
    self.attr("res_list") = res_list;
    self.attr("res_index") = res_index;
    if (feature_name.is_none() && feature_id.is_none())
        self.attr("feature_name") = py::str("All Features");
    else if (feature_name.is_none())
        self.attr("feature_name") = names[feature_id];
    else
        self.attr("feature_name") = feature_name;
    self.attr("none_performance") = none_performance;
    return py::none();
}

py::object perturb_show(vt::Call &c) {
    SweepChart chart = open_sweep_chart(c, c.self(), "PerturbResilience.show", c.arg("figsize"));
    if (chart.drawn)
        return py::none();
    py::list rows;
    const auto n = py::len(chart.index);
    for (auto item : chart.models)
        for (size_t k = 0; k < n; ++k)
            rows.append(py::make_tuple(vt::chart_text(item.first), chart.index[py::int_(k)],
                                       chart.scores[py::int_(k)][item.first]));
    py::list columns;
    columns.append("Model Name");
    columns.append("Alpha");
    columns.append(chart.score);
    py::object frame = c.global("pd").attr("DataFrame")(rows, py::arg("columns") = columns);
    c.global("sns").attr("boxplot")(py::arg("x") = "Alpha", py::arg("y") = chart.score, py::arg("hue") = "Model Name",
                                    py::arg("data") = frame, py::arg("width") = 0.5);
    py::object plt = c.global("plt");
    plt.attr("title")("Resilience Test", py::arg("fontsize") = 15);
    plt.attr("xlabel")("Worst Sample Ratio", py::arg("fontsize") = 12);
    plt.attr("ylabel")(chart.score, py::arg("fontsize") = 12);
    show_figure(c);
    return py::none();
}

py::object perturb_diagnose(vt::Call &c) {
    return sweep_summary(c.self(), "PerturbResilience.diagnose");
}

}  // namespace resilience
