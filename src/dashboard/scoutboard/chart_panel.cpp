// The exploratory panel: three columns (univariate, bivariate,
// multivariate), each a heading, its dropdowns, a spacer and an output area
// that the chart dispatchers draw the current selection into.
#include "families.hpp"

#include <vantrel/style.hpp>

#include <string>

namespace scoutboard {

namespace vt = vantrel;
using namespace pybind11::literals;

namespace {

const char *const kQual = "Scoutboard.scoutboard.<locals>.";

py::object data_set_of(py::handle self) {
    py::object data_set = self.attr("DataSet");
    if (data_set.is_none())
        throw py::value_error("Scoutboard has no data set: build it as Scoutboard(DataSet=...) "
                              "with a prepared data set");
    return data_set;
}

// The active feature names followed by the target's.
py::list chart_columns(py::handle data_set) {
    py::list names;
    for (py::handle n : data_set.attr("active_feature"))
        names.append(n);
    names.append(data_set.attr("target_feature"));
    return names;
}

py::object active_values(py::handle data_set, const py::list &names) {
    py::object values = data_set.attr("active_all_data");
    if (values.is_none())
        throw py::value_error("DataSet has no prepared data (active_all_data is None): "
                              "run its data_prepare first");
    py::tuple shape = values.attr("shape");
    if (py::len(shape) != 2 || shape[1].cast<py::ssize_t>() != (py::ssize_t)py::len(names))
        throw py::value_error("DataSet.active_all_data has shape " + std::string(py::str(shape)) + " but " +
                              std::to_string(py::len(names)) +
                              " columns are named by active_feature and target_feature");
    return values;
}

// The data set's values are the data as they are: numbers before scaling,
// and categorical columns as the level codes it gives them, whose names it
// lists by column (`active_levels`).  The one- and two-feature charts draw
// the categorical columns by their level names, in the order of the codes,
// as bars, stacks and boxes; the correlation charts read every column as a
// number, a categorical one as its codes.  Missing values stay missing
// (NaN).  Each chart frame is the dashboard's own: the data set's array is
// never written.
bool typed_categorical(py::handle meta, py::handle name) {
    try {
        return py::object(meta[name]["type"]).equal(py::str("categorical"));
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_Exception))
            throw;
        return false;
    }
}

struct ChartFrames {
    py::object data;        // the one- and two-feature charts' frame
    py::object trunc_data;  // the correlation charts' frame, under the shortened names
};

// A data set whose array holds numbers only.  One array of 32-bit floats,
// laid out column after column, holds the numbers and codes of both frames:
// the frames and every chart built on them read it in place, so a wide
// table is held once however many charts read it.
ChartFrames shared_frames(const Call &c, py::handle values, py::handle levels, const py::list &names,
                          const py::list &trunc_columns, py::handle meta) {
    py::object np = c.global("np");
    py::object pd = c.global("pd");
    py::object numbers = py::object(np.attr("asarray")(values)).attr("astype")(np.attr("float32"), "order"_a = "F");
    ChartFrames frames{pd.attr("DataFrame")(numbers, "columns"_a = names, "copy"_a = false),
                       pd.attr("DataFrame")(numbers, "columns"_a = trunc_columns, "copy"_a = false)};
    const py::ssize_t n = py::len(names);
    for (py::ssize_t j = 0; j < n; ++j) {
        py::handle name = names[j];
        if (!typed_categorical(meta, name))
            continue;
        py::object column = vt::column_of(values, py::int_(j));
        try {
            if (!levels.is_none() && levels.contains(name)) {
                py::object codes = np.attr("where")(np.attr("isnan")(column), -1, column).attr("astype")("int64");
                frames.data.attr("isetitem")(
                    j, pd.attr("Categorical").attr("from_codes")(codes, "categories"_a = levels[name]));
                continue;
            }
            // Levels the data set does not name are the values themselves,
            // and are read as codes in ascending order of the values.
            frames.data.attr("isetitem")(j, column);
            py::object codes = py::tuple(pd.attr("factorize")(column, "sort"_a = true))[0];
            frames.trunc_data.attr("isetitem")(
                j, np.attr("where")(codes.attr("__ge__")(0), codes, np.attr("nan")).attr("astype")(np.attr("float32")));
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_Exception))
                throw;
        }
    }
    return frames;
}

// A data set whose array holds the level names themselves (generic
// objects): each frame is a frame over that array whose columns are
// replaced, by position, with new arrays:
//  - columns typed numerical become 32-bit floats where they can;
//  - categorical columns keep their level names in the frame of the one-
//    and two-feature charts, and become their level codes in ascending order
//    of the levels (missing values NaN) in the frame of the correlation
//    charts.
// A column whose type cannot be read, or that cannot be converted, keeps its
// values.
enum class Categories { Levels, Codes };

py::object chart_frame(const Call &c, py::handle values, py::handle labels, const py::list &names,
                       py::handle meta, Categories categories) {
    py::object frame = c.global("pd").attr("DataFrame")(values, "columns"_a = labels);
    py::object np = c.global("np");
    py::object float32 = np.attr("float32");
    py::ssize_t n = py::len(frame.attr("columns"));
    for (py::ssize_t j = 0; j < n; ++j) {
        const bool categorical = typed_categorical(meta, names[j]);
        if (categorical && categories == Categories::Levels)
            continue;
        try {
            py::object column = frame.attr("iloc")[py::make_tuple(vt::all_rows(), j)];
            if (categorical) {
                py::object codes = py::tuple(c.global("pd").attr("factorize")(column, "sort"_a = true))[0];
                column = np.attr("where")(codes.attr("__ge__")(0), codes, np.attr("nan"));
            }
            frame.attr("isetitem")(j, column.attr("astype")(float32));
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_Exception))
                throw;
        }
    }
    return frame;
}

ChartFrames chart_frames(const Call &c, py::handle data_set, py::handle values, const py::list &names,
                         const py::list &trunc_columns, py::handle meta) {
    py::object np = c.global("np");
    if (py::isinstance(values, np.attr("ndarray"))) {
        const std::string kind = py::str(values.attr("dtype").attr("kind"));
        if (kind == "f" || kind == "i" || kind == "u" || kind == "b") {
            // a data set that names no levels holds them as the values themselves
            py::object levels = py::hasattr(data_set, "active_levels") ? py::object(data_set.attr("active_levels"))
                                                                       : py::object(py::none());
            return shared_frames(c, values, levels, names, trunc_columns, meta);
        }
    }
    return {chart_frame(c, values, names, names, meta, Categories::Levels),
            chart_frame(c, values, trunc_columns, names, meta, Categories::Codes)};
}

py::object show_uni(Call &c) {
    py::list selected;
    selected.append(c.arg("feature"));
    vt::captured(c, "uni").attr("plot")(selected);
    return py::none();
}

py::object show_pair(Call &c) {
    py::list selected;
    selected.append(c.arg("feature_1"));
    selected.append(c.arg("feature_2"));
    vt::captured(c, "bi").attr("plot")(selected);
    return py::none();
}

py::object show_mul(Call &c) {
    vt::captured(c, "mul").attr("plot")("selected_feature"_a = py::list(), "plot_type"_a = c.arg("plot_type"));
    return py::none();
}

py::object column_layout(const Call &c, const char *width) {
    return vt::layout(c, {{"width", width}, {"display", "flex"}, {"flex_flow", "column"}, {"align_items", "center"}});
}

py::object feature_dropdown(const Call &c, py::handle options, py::handle value, const char *width) {
    return vt::widget(c, "Dropdown", {{"options", py::reinterpret_borrow<py::object>(options)},
                                      {"value", py::reinterpret_borrow<py::object>(value)},
                                      {"description", ""},
                                      {"disabled", false},
                                      {"layout", vt::width_layout(c, width)}});
}

}  // namespace

// Colab's output cells need more room above a chart than Jupyter's.
py::object scoutboard_init(Call &c) {
    py::object self = c.self();
    self.attr("DataSet") = c.arg("DataSet");
    bool colab = c.arg("platform").equal(py::str("colab"));
    self.attr("scoutplot_name_space") = py::str(colab ? "30px" : "5px");
    return py::none();
}

py::object scoutboard_panel(Call &c) {
    py::object self = c.self();
    py::object data_set = data_set_of(self);
    py::object VnWidget = c.global("VnWidget");
    py::object space = self.attr("scoutplot_name_space");
    vt::show_style_sheet();

    py::list names = chart_columns(data_set);
    py::object values = active_values(data_set, names);
    py::object meta = data_set.attr("meta_info");
    py::object shortened = data_set.attr("truncated_columns_dict")[py::int_(10)];
    py::list trunc_columns;
    for (py::handle n : names)
        trunc_columns.append(shortened[n]);
    ChartFrames frames = chart_frames(c, data_set, values, names, trunc_columns, meta);
    py::object data = frames.data;
    py::object trunc_data = frames.trunc_data;

    py::object uni = c.global("UnivariatePlot")(data, meta);
    py::object bi = c.global("BivariatePlot")(data, meta);
    py::object mul = c.global("MultivariatePlot")(trunc_data);

    py::list fea_lis;
    for (py::handle n : data_set.attr("feature_names"))
        fea_lis.append(n);
    fea_lis.append(data_set.attr("target_feature"));
    if (py::len(fea_lis) < 2)
        throw py::value_error("Scoutboard needs at least one feature besides the target: "
                              "DataSet.feature_names is empty");

    // Univariate column.
    py::object uni_fea = feature_dropdown(c, fea_lis, fea_lis[0], "70%");
    py::object ui0 = vt::box(c, "HBox", {uni_fea}, {{"layout", column_layout(c, "100%")}});
    py::object uni_name = vt::html(c, "<h4>Univariate:</h4>");
    py::object out0 = vt::interactive_output(
        c, vt::callback(c, std::string(kQual) + "show_uni", {"feature"}, show_uni, {{"uni", uni}}),
        {{"feature", uni_fea}});
    py::object uni_scoutplot = vt::box(c, "VBox", {uni_name, ui0, VnWidget.attr("margin_top")(space), out0},
                                       {{"layout", column_layout(c, "30%")}});

    // Bivariate column.
    py::object fea1 = feature_dropdown(c, fea_lis, fea_lis[0], "80%");
    py::object fea2 = feature_dropdown(c, fea_lis, fea_lis[1], "80%");
    py::object bi_name = vt::html(c, "<h4>Bivariate:</h4>");
    py::object ui = vt::box(c, "HBox", {fea1, fea2}, {{"layout", vt::width_layout(c, "100%")}});
    py::object out = vt::interactive_output(
        c, vt::callback(c, std::string(kQual) + "show", {"feature_1", "feature_2"}, show_pair, {{"bi", bi}}),
        {{"feature_1", fea1}, {"feature_2", fea2}});
    py::object bi_scoutplot = vt::box(c, "VBox", {bi_name, ui, VnWidget.attr("margin_top")(space), out},
                                      {{"layout", column_layout(c, "30%")}});

    // Multivariate column.
    py::object pt = vt::widget(c, "Dropdown",
                               {{"options", py::make_tuple("Correlation Heatmap", "Correlation Graph")},
                                {"value", "Correlation Heatmap"},
                                {"description", "Plot Type:"},
                                {"disabled", false},
                                // its column is a third of the page: the whole of it, and a label no
                                // wider than its text, leave room for "Correlation Heatmap"
                                {"style", vt::initial_style()},
                                {"layout", vt::width_layout(c, "100%")}});
    py::object out2 = vt::interactive_output(
        c, vt::callback(c, std::string(kQual) + "show_mul", {"plot_type"}, show_mul, {{"mul", mul}}),
        {{"plot_type", pt}});
    py::object ui2 = vt::box(c, "HBox", {pt}, {{"layout", column_layout(c, "100%")}});
    py::object mul_name = vt::html(c, "<h4>Multivariate:</h4>");
    py::object mul_scoutplot = vt::box(c, "VBox", {mul_name, ui2, VnWidget.attr("margin_top")(space), out2},
                                       {{"layout", column_layout(c, "30%")}});

    py::object scoutplot_all =
        vt::box(c, "HBox", {uni_scoutplot, bi_scoutplot, mul_scoutplot},
                {{"layout", vt::layout(c, {{"width", "100%"}, {"justify_content", "space-around"}})}});
    vt::add_class(scoutplot_all, "fix-img");
    return scoutplot_all;
}

}  // namespace scoutboard
