/*
 * Reads columns of a pandas DataFrame by position and works out the distinct levels and counts
 * behind the charts of levels. column_position turns a label into a position; door_column settles
 * the pandas kind, chart_column makes an array of the result and level_column puts back
 * whole-number levels. column_levels takes such an array and returns values and counts that match
 * entry by entry. The other functions refuse unusable frames and columns with errors that name
 * them, or add the column names to an error raised while drawing.
 */
#include "chart_columns.hpp"

#include "ops.hpp"

#include <vantrel/model_rows.hpp>

namespace scoutplot {

namespace vt = vantrel;

py::object column_label_array(py::handle np, py::handle labels) {
    py::list as_list = py::module_::import("builtins").attr("list")(labels);
    py::object arr = np.attr("array")(as_list);
    const std::string kind = py::str(arr.attr("dtype").attr("kind"));
    // numpy turns mixed labels such as "a" and 1 into the texts "a" and "1". A text dtype together
    // with a label that is not a str shows that this happened, and the array is built again as
    // objects.
    if (kind == "U" || kind == "S") {
        for (py::handle l : as_list)
            if (!PyUnicode_Check(l.ptr()))
                return np.attr("array")(as_list, py::arg("dtype") = py::module_::import("builtins").attr("object"));
    }
    return arr;
}

py::ssize_t column_position(py::handle np, py::handle columns, py::handle name) {
    py::object mask = np.attr("asarray")(columns.attr("__eq__")(name));
    // A comparison need not give one bool per label. Only a one-dimensional bool mask is searched;
    // any other result ends in the IndexError below.
    if (mask.attr("ndim").cast<int>() == 1 && py::object(mask.attr("dtype")).equal(np.attr("dtype")("bool"))) {
        py::object hits = np.attr("flatnonzero")(mask);
        if (py::len(hits) > 0)
            return hits[py::int_(0)].cast<py::ssize_t>();
    }
    throw py::index_error(std::string(py::repr(name)) + " is not a column of the data; the columns are " +
                          std::string(py::repr(columns.attr("tolist")())));
}

void add_column_note(py::error_already_set &e, std::initializer_list<py::handle> names) {
    py::object exc = e.value();
    // Exceptions have add_note from Python 3.11 on; without it the error goes on unchanged.
    if (!py::hasattr(exc, "add_note"))
        return;
    std::string what;
    size_t k = 0;
    // The names are quoted with repr and joined, so a and b give "while drawing columns 'a' and
    // 'b'".
    for (py::handle n : names) {
        if (k++)
            what += " and ";
        what += py::repr(n);
    }
    exc.attr("add_note")(std::string(names.size() > 1 ? "while drawing columns " : "while drawing column ") + what);
}

bool is_categorical(py::handle column) {
    return py::isinstance(column.attr("dtype"), py::module_::import("pandas").attr("CategoricalDtype"));
}

py::object door_column(py::handle frame, py::ssize_t position) {
    py::object column = vt::column_of(frame.attr("iloc"), py::int_(position));
    py::object dtype = column.attr("dtype");
    if (py::isinstance(dtype, py::module_::import("numpy").attr("dtype"))) {
        const std::string kind = py::str(dtype.attr("kind"));
        // Numbers, bools, dates and durations of numpy are returned as they are. Objects, texts
        // and void types go on to the reader below, as do pandas' own dtypes.
        if (kind != "O" && kind != "U" && kind != "S" && kind != "V")
            return column;
    }
    // The reader is looked up once and kept in a heap object that is never deleted, so that no
    // static destructor releases a Python reference after the interpreter has shut down.
    static py::object *read_series = nullptr;
    if (!read_series)
        read_series = new py::object(py::module_::import("vantrel._columns").attr("read_data_series"));
    // a kind without a numpy counterpart (periods, say) is read as before
    return (*read_series)(column, frame.attr("columns")[py::int_(position)]);
}

py::object chart_column(py::handle frame, py::ssize_t position) {
    py::object column = door_column(frame, position);
    // The array behind the column is the pandas Categorical itself, with the codes and categories
    // that categorical_levels reads.
    if (is_categorical(column))
        return column.attr("array");
    py::object dtype = column.attr("dtype");
    py::object np = py::module_::import("numpy");
    if (py::isinstance(dtype, np.attr("dtype"))) {
        const std::string kind = py::str(dtype.attr("kind"));
        // Dates and durations are numpy kinds as well but are not listed here, so they go on to
        // the object conversion and become Timestamp and Timedelta values.
        if (kind == "f" || kind == "i" || kind == "u" || kind == "b" || kind == "c")
            return column.attr("to_numpy")();
    }
    return column.attr("to_numpy")(py::arg("dtype") = py::module_::import("builtins").attr("object"));
}

py::object level_column(py::handle frame, py::ssize_t position) {
    py::object read = chart_column(frame, position);
    // A Categorical is no numpy array and leaves here, as does any array that is not float: only
    // floats can be integers that were converted to make room for NaN.
    if (!py::isinstance<py::array>(read) || py::str(read.attr("dtype").attr("kind")).cast<std::string>() != "f")
        return read;
    // The frame's own column is passed beside the floats read from it, since the floats alone no
    // longer show what the column held. None keeps the floats.
    py::object levels = py::module_::import("vantrel.data.utils")
                            .attr("whole_number_levels")(vt::column_of(frame.attr("iloc"), py::int_(position)), read);
    return levels.is_none() ? read : levels;
}

void require_ordered_levels(py::handle column, py::handle name) {
    // A Categorical is let through first: its dtype reports kind O too, but its levels follow the
    // order of its categories and are not compared with each other.
    if (is_categorical(column) || py::str(column.attr("dtype").attr("kind")).cast<std::string>() != "O" ||
        vt::held_not_numbers(column) != "complex numbers")
        return;
    throw py::type_error("column " + std::string(py::repr(name)) +
                         " holds complex numbers, whose levels the bar charts cannot order: give them as text "
                         "(astype(str)) or as numbers (each one's real part or magnitude, say)");
}

namespace {

// The level that stands for a column's missing entries, last among its levels.
py::object missing_level_value(py::handle np) {
    using namespace pybind11::literals;
    // An array of one element, so that it can be concatenated with the levels; the object dtype
    // keeps those from being cast to another type.
    return np.attr("array")(py::make_tuple(np.attr("nan")),
                            "dtype"_a = py::module_::import("builtins").attr("object"));
}

// Works on the integer codes, where -1 marks a missing entry. For categories a, b, c and codes 0,
// 2, 2, -1 the counts are 1, 0, 2 and the held positions 0 and 2, so the result is a, c, NaN with
// counts 1, 2, 1.
ColumnLevels categorical_levels(py::handle np, py::handle column) {
    using namespace pybind11::literals;
    py::object categories = column.attr("categories");
    py::object codes = np.attr("asarray")(column.attr("codes"));
    py::object present = codes.attr("__ge__")(0);
    // Negative codes are masked out because bincount refuses them.
    py::object counts = np.attr("bincount")(codes[present], "minlength"_a = py::len(categories));
    py::object held = np.attr("flatnonzero")(counts);
    py::object object = py::module_::import("builtins").attr("object");
    py::object values = categories.attr("take")(held).attr("to_numpy")("dtype"_a = object);
    // Cut down to the held categories, so that counts and values stay the same length and in the
    // same order.
    counts = counts[held];
    const py::ssize_t n_missing = py::len(codes) - np.attr("count_nonzero")(present).cast<py::ssize_t>();
    if (n_missing > 0) {
        values = np.attr("concatenate")(py::make_tuple(values, missing_level_value(np)));
        counts = np.attr("concatenate")(
            py::make_tuple(counts, np.attr("array")(py::make_tuple(n_missing), "dtype"_a = counts.attr("dtype"))));
    }
    return {values, counts};
}

}  // namespace

ColumnLevels column_levels(py::handle np, py::handle column) {
    using namespace pybind11::literals;
    if (is_categorical(column))
        return categorical_levels(np, column);
    py::object dtype = column.attr("dtype");
    if (py::str(dtype.attr("kind")).cast<std::string>() == "O") {
        py::object missing = py::module_::import("pandas").attr("isna")(column);
        py::object hits = np.attr("flatnonzero")(missing);
        if (py::len(hits) > 0) {
            // unique sorts by comparing, and None or NA cannot be ordered against numbers or
            // texts, so the missing entries are taken out first. The values 2, None, 1, 2 give the
            // levels 1, 2, NaN with counts 1, 2, 1.
            py::tuple r = np.attr("unique")(column[missing.attr("__invert__")()], "return_counts"_a = true);
            // Named "nan" whichever missing value the column holds (None,
            // pandas' NA, NaN), as a Categorical's missing entries are.
            py::object missing_level = missing_level_value(np);
            py::object count = np.attr("array")(py::make_tuple(py::len(hits)), "dtype"_a = r[1].attr("dtype"));
            return {np.attr("concatenate")(py::make_tuple(r[0], missing_level)),
                    np.attr("concatenate")(py::make_tuple(r[1], count))};
        }
    }
    // Object columns with nothing missing come here too, along with the typed ones.
    py::tuple r = np.attr("unique")(column, "return_counts"_a = true);
    return {r[0], r[1]};
}

void require_frame(Call &c, py::handle data) {
    if (py::isinstance(data, c.global("pd").attr("DataFrame")))
        return;
    py::handle type = py::type::handle_of(data);
    // The name comes from the object's own type, so an error raised for a subclass names the
    // subclass.
    const std::string cls = py::str(py::type::handle_of(c.self()).attr("__name__"));
    throw py::type_error(cls + " expects a pandas DataFrame as data, got " +
                         std::string(py::str(type.attr("__module__"))) + "." +
                         std::string(py::str(type.attr("__qualname__"))) +
                         "; wrap an array as pd.DataFrame(array, columns=names)");
}

void require_rows(Call &c, py::handle data, const char *task) {
    if (py::len(data) > 0)
        return;
    const std::string cls = py::str(py::type::handle_of(c.self()).attr("__name__"));
    throw py::value_error("data has no rows: " + cls + " has nothing to " + task);
}

py::object column_chart_init(Call &c) {
    py::object data = c.arg("data");
    // Checked before anything is stored, so a refused argument leaves neither data nor columns set
    // here.
    require_frame(c, data);
    // the frame itself: every chart built on one frame reads the same columns
    c.self().attr("data") = data;
    c.self().attr("columns") = column_label_array(c.global("np"), data.attr("columns"));
    return py::none();
}

}  // namespace scoutplot
