// Charts of two columns: stacked bar counts, box plots and the scatter chart.
#include "chart_columns.hpp"
#include "column_views.hpp"
#include "level_cap.hpp"
#include "ops.hpp"

#include <vantrel/model_rows.hpp>

#include <string>

namespace scoutplot {

namespace vt = vantrel;

using namespace pybind11::literals;

// plot(self, feature_name0, feature_name1, figsize)
py::object stacked_bar_plot(Call &c) {
    py::object np = c.global("np");
    py::object plt = c.global("plt");
    py::object self = c.self();
    py::object name0 = c.arg("feature_name0"), name1 = c.arg("feature_name1"), figsize = c.arg("figsize");
    py::object columns = self.attr("columns");
    py::ssize_t pos0 = column_position(np, columns, name0);
    py::ssize_t pos1 = column_position(np, columns, name1);
    require_rows(c, self.attr("data"), "draw");
    return drawing_columns({name0, name1}, [&] {
        py::object data = self.attr("data");
        py::object bar_column = level_column(data, pos0);
        py::object stack_column = level_column(data, pos1);
        require_ordered_levels(bar_column, name0);
        require_ordered_levels(stack_column, name1);
        DrawnLevels stack_drawn = most_frequent_levels(np, column_levels(np, stack_column));
        DrawnLevels bar_drawn = most_frequent_levels(np, column_levels(np, bar_column));
        py::object stack_levels = stack_drawn.values;
        py::object bar_levels = bar_drawn.values;

        // The rows of the stacking levels left out stay in their bars, as
        // one last segment, so that every bar is as high as its level's count.
        const bool left_out_segment = stack_drawn.total > stack_drawn.shown;

        plt.attr("figure")("figsize"_a = figsize);
        py::object table =
            level_pair_counts(np, bar_column, bar_levels, stack_column, stack_levels, left_out_segment);
        py::object positions = vt::chart_texts(bar_levels.attr("astype")(py::type::of(py::str())));
        py::object bottom;
        const py::ssize_t n_levels = py::len(stack_levels);
        const py::ssize_t n_stack = n_levels + (left_out_segment ? 1 : 0);
        // A stacking level with no row in any drawn bar (a missing value,
        // which equals nothing, or a level met only in left-out bars) has
        // nothing to draw, so it gets no segment and no legend entry.
        py::object drawn_rows = table.attr("sum")("axis"_a = 1);
        py::list handles, labels;
        for (py::ssize_t r = 0; r < n_stack; ++r) {
            if (drawn_rows[py::int_(r)].cast<std::int64_t>() == 0)
                continue;
            py::object heights = table[py::int_(r)];
            py::dict style;
            if (r < n_levels) {
                style["label"] = vt::chart_text(stack_levels[py::int_(r)]);
            } else {
                style["label"] = kLeftOutLevelsLabel;
                style["color"] = kLeftOutLevelsColour;
            }
            labels.append(style["label"]);
            if (!bottom) {
                handles.append(plt.attr("bar")(positions, heights, **style));
                bottom = heights.attr("copy")();
            } else {
                handles.append(plt.attr("bar")(positions, heights, "bottom"_a = bottom, **style));
                bottom = bottom + heights;
            }
        }
        plt.attr("legend")(handles, labels, "title"_a = vt::chart_text(name1));
        note_left_out_levels(plt, {{name0, bar_drawn.shown, bar_drawn.total},
                                   {name1, stack_drawn.shown, stack_drawn.total}});
        plt.attr("xlabel")(vt::chart_text(name0));
        plt.attr("ylabel")("count");
        plt.attr("tight_layout")();
        plt.attr("show")();
        return py::none();
    });
}

namespace {

// Whether some row holds both a level and a number: a box is drawn only from
// such rows.  A column with no value at all, which the exploratory dashboard
// meets as a column of missing values, leaves none.
bool holds_a_pair(py::handle frame) {
    return frame.attr("notna")().attr("all")("axis"_a = 1).attr("any")().cast<bool>();
}

// Leaves out of both columns the rows `present` marks False (none, where it
// marks every row).
void keep_rows(py::handle present, py::object &first, py::object &second) {
    if (present.attr("all")().cast<bool>())
        return;
    first = first[present];
    second = second[present];
}

// A row whose level is missing belongs to no box, but seaborn orders levels
// that read as numbers or bools by sorting them with the missing ones among
// them, which pandas' NA (or None among bools) cannot be: those rows are
// left out before the chart sees them.
void leave_out_missing_levels(py::handle pd, py::object &levels, py::object &values) {
    keep_rows(pd.attr("isna")(levels).attr("__invert__")(), levels, values);
}

// Levels held as floats narrower than float64, read as the float64 numbers
// their texts name (0.1 for float32's 0.1): seaborn finds the rows of a
// float level through a float64 index, where float32 levels that float64
// does not hold exactly match no row and lose their boxes, and a float16
// level cannot be indexed at all.  Each distinct level keeps its own number
// (texts that name a float32 or float16 apart name float64 numbers apart,
// in the same order) and the text the stacked bars label it with.
void widen_narrow_float_levels(py::handle np, py::object &levels) {
    if (!py::isinstance<py::array>(levels))
        return;
    py::array values = py::reinterpret_borrow<py::array>(levels);
    if (values.dtype().kind() != 'f' || values.itemsize() >= 8)
        return;
    py::tuple distinct = np.attr("unique")(values, "return_inverse"_a = true);
    py::object texts = distinct[0].attr("astype")(py::type::of(py::str()));
    levels = texts.attr("astype")(np.attr("float64"))[distinct[1]];
}

py::object box_chart(Call &c, bool horizontal) {
    py::object np = c.global("np");
    py::object plt = c.global("plt");
    py::object self = c.self();
    py::object name0 = c.arg("feature_name0"), name1 = c.arg("feature_name1"), figsize = c.arg("figsize");
    py::object columns = self.attr("columns");
    py::ssize_t pos0 = column_position(np, columns, name0);
    py::ssize_t pos1 = column_position(np, columns, name1);
    require_rows(c, self.attr("data"), "draw");
    return drawing_columns({name0, name1}, [&] {
        py::object data = self.attr("data");
        py::object first = horizontal ? chart_column(data, pos0) : level_column(data, pos0);
        py::object second = horizontal ? level_column(data, pos1) : chart_column(data, pos1);
        if (horizontal)
            leave_out_missing_levels(c.global("pd"), second, first);
        else
            leave_out_missing_levels(c.global("pd"), first, second);
        // One box per value of the first column (vertical) or the second
        // (horizontal).
        py::object group_name = horizontal ? name1 : name0;
        DrawnGroups groups = rows_of_frequent_groups(np, horizontal ? second : first);
        if (!groups.rows.is_none()) {
            first = first[groups.rows];
            second = second[groups.rows];
        }
        // The box positions are labelled with the categorical column's levels:
        // a Categorical's in the order of its categories, those its rows hold.
        py::object &levels = horizontal ? second : first;
        if (is_categorical(levels)) {
            levels = levels.attr("remove_unused_categories")();
            py::object categories = levels.attr("categories");
            py::object types = c.global("pd").attr("api").attr("types");
            // seaborn cannot place the boxes of a Categorical of dates: levels
            // that are neither numbers nor text are drawn by their text
            const bool plain = types.attr("is_numeric_dtype")(categories).cast<bool>() ||
                               types.attr("is_object_dtype")(categories).cast<bool>() ||
                               types.attr("is_string_dtype")(categories).cast<bool>();
            levels = levels.attr("rename_categories")(plain ? vt::chart_levels(categories)
                                                            : vt::chart_texts(categories));
        } else {
            widen_narrow_float_levels(np, levels);
            levels = vt::chart_levels(levels);
        }
        py::dict pair;
        pair[py::int_(0)] = first;
        pair[py::int_(1)] = second;
        py::object frame = c.global("pd").attr("DataFrame")(pair);
        py::list names;
        names.append(name0);
        names.append(name1);
        frame.attr("columns") = names;

        plt.attr("figure")("figsize"_a = figsize);
        if (holds_a_pair(frame)) {
            if (horizontal)
                c.global("sns").attr("boxplot")("x"_a = name0, "y"_a = name1, "data"_a = frame, "orient"_a = "h");
            else
                c.global("sns").attr("boxplot")("x"_a = name0, "y"_a = name1, "data"_a = frame);
            note_left_out_levels(plt, {{group_name, groups.shown, groups.total}});
        } else {
            // seaborn fails on a box chart with no box; the axes stay empty
            // and say why
            note_above(plt, "no row holds values of both " + py::str(name0).cast<std::string>() + " and " +
                                py::str(name1).cast<std::string>());
        }
        plt.attr("xlabel")(vt::chart_text(name0));
        plt.attr("ylabel")(vt::chart_text(name1));
        plt.attr("tight_layout")();
        plt.attr("show")();
        return py::none();
    });
}

}  // namespace

py::object vertical_box_plot(Call &c) { return box_chart(c, false); }
py::object horizontal_box_plot(Call &c) { return box_chart(c, true); }

namespace {

// A column as the scatter chart places it: as the charts read it (pandas'
// nullable numbers as float64 with NaN, a point not drawn).
py::object scatter_values(py::handle np, py::handle data, py::ssize_t position) {
    return np.attr("asarray")(chart_column(data, position));
}

// matplotlib draws no point where a number is NaN, but cannot place a
// missing date or text among objects (NaT, None, NaN): the rows holding one
// are left out, so that the chart shows the others, as it does for numbers.
void leave_out_missing_objects(py::handle pd, py::object &first, py::object &second) {
    const auto objects = [](py::handle values) {
        return std::string(py::str(values.attr("dtype").attr("kind"))) == "O";
    };
    if (!objects(first) && !objects(second))
        return;
    keep_rows(pd.attr("isna")(first).attr("__or__")(pd.attr("isna")(second)).attr("__invert__")(), first, second);
}

// matplotlib places dates on an axis of dates, but has no axis for
// durations.  The module reads durations as numbers nowhere (the density
// histogram finds no density in them, the box charts draw them as levels),
// so a duration column is refused by name, before any figure, rather than
// drawn in a unit the data do not give.
// Periods, intervals and complex numbers have no axis either (matplotlib
// fails on them with float()'s error, naming no column), whether pandas
// holds them as its own kinds, as objects or as the categories of a
// category column (pd.cut's intervals): refused by name as well.
void refuse_durations(py::handle np, py::handle data, py::ssize_t position, py::handle name) {
    py::object column = door_column(data, position);
    py::object dtype = column.attr("dtype");
    const std::string held = vt::held_not_numbers(column);
    if (held == "periods" || held == "intervals" || held == "complex numbers") {
        const char *as_numbers = held == "periods"     ? "each period's start as a date"
                                 : held == "intervals" ? "each interval's middle"
                                                       : "each one's real part or magnitude";
        throw py::type_error("column " + std::string(py::repr(name)) + " holds " + held + " (dtype " +
                             std::string(py::str(dtype)) + ") and the scatter chart has no axis for them: draw " +
                             "them as numbers (" + as_numbers + ", say)");
    }
    const std::string durations = durations_held(np, column);
    if (durations.empty())
        return;
    throw py::type_error("column " + std::string(py::repr(name)) + " holds durations (" + durations +
                         ") and the scatter chart has no axis for them: draw them as numbers of one unit, such "
                         "as hours (each duration's total_seconds() / 3600)");
}

}  // namespace

py::object scatter_plot(Call &c) {
    py::object np = c.global("np");
    py::object plt = c.global("plt");
    py::object self = c.self();
    py::object name0 = c.arg("feature_name0"), name1 = c.arg("feature_name1"), figsize = c.arg("figsize");
    py::object columns = self.attr("columns");
    py::ssize_t pos0 = column_position(np, columns, name0);
    py::ssize_t pos1 = column_position(np, columns, name1);
    require_rows(c, self.attr("data"), "draw");
    refuse_durations(np, self.attr("data"), pos0, name0);
    refuse_durations(np, self.attr("data"), pos1, name1);
    return drawing_columns({name0, name1}, [&] {
        plt.attr("figure")("figsize"_a = figsize);
        {
            // The values are let go before the layout is drawn, which costs
            // memory of its own.
            py::object data = self.attr("data");
            py::object first = scatter_values(np, data, pos0), second = scatter_values(np, data, pos1);
            leave_out_missing_objects(c.global("pd"), first, second);
            plt.attr("scatter")(first, second);
        }
        plt.attr("xlabel")(vt::chart_text(name0));
        plt.attr("ylabel")(vt::chart_text(name1));
        plt.attr("tight_layout")();
        plt.attr("show")();
        return py::none();
    });
}

// plot(self, feature_name_list): a pair-plot matrix over a row sample; the
// figure is left open for the notebook to display.
py::object matrix_plot(Call &c) {
    py::object np = c.global("np");
    py::object self = c.self();
    py::object columns = self.attr("columns");
    py::list positions;
    for (py::handle name : c.arg("feature_name_list"))
        positions.append(column_position(np, columns, name));
    if (positions.empty())
        throw py::value_error("feature_name_list is empty: name at least one column to draw");
    require_rows(c, self.attr("data"), "draw");
    py::object sampler = c.global("RandomSampler")("sample_ratio"_a = 0.1, "sample_min"_a = 100,
                                                   "sample_max"_a = 2000, "random_state"_a = 0);
    py::object rows = sampler.attr("sample")(self.attr("data"), "scatter"_a = true);
    py::object frame = rows.attr("reset_index")("drop"_a = true);
    py::object all = vt::all_rows();
    double height = 10.0 / static_cast<double>(positions.size());
    // the columns as the numpy kinds they stand for, as every chart reads them
    py::object chosen = py::module_::import("vantrel._columns")
                            .attr("read_data_frame")(frame.attr("iloc")[py::make_tuple(all, positions)]);
    // The pair-plot routine tells its variables apart by label: a name listed
    // twice (or two columns sharing a label) is drawn under stand-in labels
    // that are then put back on the axes.
    py::list labels = chosen.attr("columns").attr("tolist")();
    // The routine lays its grid out with the labels, so they go in as chart
    // text; the axes get the names as chart text in any case.
    const bool shared_labels = chosen.attr("columns").attr("has_duplicates").cast<bool>();
    if (shared_labels)
        chosen = chosen.attr("set_axis")(py::module_::import("builtins").attr("range")(labels.size()),
                                         "axis"_a = 1);
    else
        chosen = chosen.attr("set_axis")(vt::chart_texts(labels), "axis"_a = 1);
    py::object grid = c.global("sns").attr("pairplot")(chosen, "height"_a = height);
    py::object axes = grid.attr("axes");
    const py::ssize_t k = py::len(axes);
    for (py::ssize_t i = 0; i < k; ++i) {
        axes[py::make_tuple(k - 1, i)].attr("set_xlabel")(vt::chart_text(labels[i]));
        axes[py::make_tuple(i, 0)].attr("set_ylabel")(vt::chart_text(labels[i]));
    }
    return py::none();
}

}  // namespace scoutplot
