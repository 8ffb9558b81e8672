// The correlation heat map and the circular correlation graph.
#include "kernels.hpp"
#include "chart_columns.hpp"
#include "ops.hpp"


namespace scoutplot {

using namespace pybind11::literals;

namespace {

// Correlations are taken over the columns of numbers and bools only: a text
// column has none, and gets no cell and no node.  Columns are read at the
// door, so that numbers and bools of any pandas kind count as numpy's do; a
// bool column with a missing value, which numpy holds as objects, is taken
// as 1, 0 and NaN, as a bool column without one.
py::object correlation_table(py::handle frame) {
    py::object np = py::module_::import("numpy");
    py::object pd = py::module_::import("pandas");
    py::object infer = pd.attr("api").attr("types").attr("infer_dtype");
    py::object numpy_dtype = np.attr("dtype");
    // a frame of numpy's numbers, bools, dates and durations only has
    // nothing to read
    bool numpy_only = true;
    for (py::handle dtype : frame.attr("dtypes"))
        numpy_only = numpy_only && py::isinstance(dtype, numpy_dtype) &&
                     std::string(py::str(dtype.attr("kind"))).find_first_of("OSUV") == std::string::npos;
    if (numpy_only)
        return frame.attr("corr")("numeric_only"_a = true);
    py::list kept;
    bool read_any = false;
    const py::ssize_t n = py::len(frame.attr("columns"));
    py::object dtypes = frame.attr("dtypes");
    py::object starts_with_text = py::module_::import("vantrel._columns").attr("starts_with_text");
    py::object is_string_dtype = pd.attr("api").attr("types").attr("is_string_dtype");
    py::object categorical_dtype = pd.attr("CategoricalDtype");
    const auto is_categorical_dtype = [&](py::handle dtype) { return py::isinstance(dtype, categorical_dtype); };
    for (py::ssize_t i = 0; i < n; ++i) {
        py::object original = dtypes.attr("iloc")[py::int_(i)];
        // text has no correlation, and reading it to learn so would cost a
        // pass over every value: a column of objects that begins with a str
        // reads as objects whatever follows
        if (py::isinstance(original, numpy_dtype) && py::str(original.attr("kind")).equal(py::str("O")) &&
            starts_with_text(vantrel::column_of(frame.attr("iloc"), py::int_(i))).cast<bool>())
            continue;
        // pandas' text of every storage holds text alone: one with a value
        // present reads as text (one without, as a column of NaN)
        if (!py::isinstance(original, numpy_dtype) && is_string_dtype(original).cast<bool>() &&
            !is_categorical_dtype(original) &&
            vantrel::column_of(frame.attr("iloc"), py::int_(i)).attr("notna")().attr("any")().cast<bool>())
            continue;
        py::object column = door_column(frame, i);
        py::object dtype = column.attr("dtype");
        if (!py::isinstance(dtype, numpy_dtype))
            continue;
        const std::string kind = py::str(dtype.attr("kind"));
        if (kind == "O") {
            // text and mixed objects come back from the door as they were,
            // bools with a missing value as a new array of them
            if (py::len(column) == 0 ||
                np.attr("may_share_memory")(column.attr("to_numpy")(),
                                            vantrel::column_of(frame.attr("iloc"), py::int_(i)).attr("to_numpy")())
                    .cast<bool>() ||
                !py::str(infer(column, "skipna"_a = true)).equal(py::str("boolean")))
                continue;
            column = column.attr("astype")(np.attr("float64"));
            read_any = true;
        } else if (kind != "b" && kind != "i" && kind != "u" && kind != "f" && kind != "c") {
            continue;
        }
        if (!original.is(dtype) && !original.equal(dtype))
            read_any = true;
        kept.append(column);
    }
    if (!read_any)
        return frame.attr("corr")("numeric_only"_a = true);
    return pd.attr("concat")(kept, "axis"_a = 1).attr("corr")();
}

py::object red_green_red(const Call &c) {
    py::list colours;
    colours.append("green");
    colours.append("white");
    colours.append("orange");
    return c.global("LinearSegmentedColormap").attr("from_list")("RedGreenRed", colours);
}

// Without rows, or without a numeric column, there is no correlation to
// show, and the chart would be empty.
void require_correlations(Call &c, py::handle frame, py::ssize_t n_correlated) {
    require_rows(c, frame, "draw");
    if (n_correlated == 0) {
        const std::string cls = py::str(py::type::handle_of(c.self()).attr("__name__"));
        throw py::value_error("data has no numeric column: " + cls + " has no correlation to draw");
    }
}

}  // namespace

py::object heatmap_init(Call &c) {
    require_frame(c, c.arg("data"));
    c.self().attr("data") = c.arg("data");
    return py::none();
}

py::object heatmap_plot(Call &c) {
    py::object plt = c.global("plt");
    py::object table = correlation_table(c.self().attr("data"));
    require_correlations(c, c.self().attr("data"), py::len(table));
    plt.attr("figure")("figsize"_a = c.arg("figsize"));
    py::object cmap = red_green_red(c);
    // The cells are labelled with the column names, as chart text.
    py::list labels = vantrel::chart_texts(table.attr("columns"));
    table = table.attr("set_axis")(labels, "axis"_a = 0).attr("set_axis")(labels, "axis"_a = 1);
    c.global("sns").attr("heatmap")(table, "cmap"_a = cmap, "vmin"_a = -1,
                                    "vmax"_a = 1, "linewidths"_a = 0.5);
    plt.attr("tight_layout")();
    plt.attr("show")();
    return py::none();
}

py::object correlation_graph_init(Call &c) {
    py::object self = c.self();
    py::object data = c.arg("data");
    require_frame(c, data);
    self.attr("data") = data;
    py::object table = correlation_table(data);
    self.attr("corr") = table.attr("values");
    self.attr("feature_names") = table.attr("columns");
    return py::none();
}

// plot(self, corr_threshold, figsize, node_sizes, label_fontsize, random_state)
py::object correlation_graph_plot(Call &c) {
    py::object np = c.global("np");
    py::object plt = c.global("plt");
    py::object nx = c.global("nx");
    py::object self = c.self();
    py::object threshold = c.arg("corr_threshold"), figsize = c.arg("figsize"), node_sizes = c.arg("node_sizes"),
               label_fontsize = c.arg("label_fontsize"), random_state = c.arg("random_state");
    py::object corr = self.attr("corr");
    py::object names = self.attr("feature_names");
    const py::ssize_t n = corr.attr("shape")[py::int_(1)].cast<py::ssize_t>();
    require_correlations(c, self.attr("data"), n);

    c.global("random").attr("seed")(random_state);
    np.attr("random").attr("seed")(random_state);
    // The colour bar goes on this figure, whatever figure number it got.
    py::object figure = plt.attr("figure")("figsize"_a = figsize);
    plt.attr("title")(py::str("Correlation Cut-off at %0.2f").attr("__mod__")(threshold), "fontsize"_a = 15);

    py::object graph = nx.attr("Graph")();
    for (py::ssize_t i = 0; i < n; ++i)
        graph.attr("add_node")(names[py::int_(i)], "alpha"_a = 0.3);
    vantrel::F64Array cells = vantrel::as_f64(corr);
    if (cells.ndim() != 2)
        throw py::value_error("the correlation table must be two-dimensional");
    Matrix view{cells.data(), cells.shape(0), cells.shape(1), vantrel::element_stride(cells, 0),
                vantrel::element_stride(cells, 1)};
    for (auto [i, j] : pairs_beyond(view, threshold.cast<double>()))
        graph.attr("add_edge")(names[py::int_(i)], names[py::int_(j)], "corr"_a = corr[py::make_tuple(i, j)]);

    plt.attr("gca")().attr("set_axis_off")();
    py::object pos = nx.attr("circular_layout")(graph, "scale"_a = 1);
    py::object cmap = red_green_red(c);
    nx.attr("draw_networkx_nodes")(graph, pos, "node_size"_a = node_sizes, "node_color"_a = "grey",
                                   "alpha"_a = 0.3);
    py::list edge_colours;
    for (py::handle edge : graph.attr("edges")("data"_a = "corr"))
        edge_colours.append(edge[py::int_(2)]);
    nx.attr("draw_networkx_edges")(graph, pos, "node_size"_a = node_sizes, "width"_a = 5,
                                   "edge_cmap"_a = cmap, "edge_vmin"_a = -1, "edge_vmax"_a = 1,
                                   "edge_color"_a = edge_colours);
    py::dict labels;
    for (py::handle name : names)
        labels[name] = vantrel::chart_text(name);
    nx.attr("draw_networkx_labels")(graph, pos, "font_size"_a = label_fontsize,
                                    "verticalalignment"_a = "center_baseline", "labels"_a = labels);

    py::object scale_axes = figure.attr("add_subplot")(1, 1, 1);
    py::object scale = scale_axes.attr("scatter")(
        py::list(py::make_tuple(0, 0)), py::list(py::make_tuple(0, 0)),
        "c"_a = py::list(py::make_tuple(-1, 1)), "s"_a = 0.5, "vmin"_a = -1, "vmax"_a = 1, "cmap"_a = cmap,
        "alpha"_a = 1.0);
    py::list box;
    for (double v : {0.9, 0.15, 0.03, 0.7})
        box.append(v);
    py::object bar = figure.attr("colorbar")(scale, "fraction"_a = 0.045, "cax"_a = figure.attr("add_axes")(box));
    bar.attr("outline").attr("set_visible")(false);
    scale_axes.attr("set_axis_off")();
    plt.attr("show")();
    return py::none();
}

}  // namespace scoutplot
