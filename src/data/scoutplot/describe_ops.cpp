// The three describe operations of DataDescriber: per-column summaries of a
// frame, with previews, counts, top values, bar data and histogram data.
#include "column_views.hpp"
#include "chart_columns.hpp"
#include "ops.hpp"

#include <vantrel/model_rows.hpp>

#include <string>

namespace scoutplot {

namespace vt = vantrel;

namespace {

using namespace pybind11::literals;

py::object row_slice(py::ssize_t start, py::object stop) {
    return py::reinterpret_steal<py::object>(PySlice_New(py::int_(start).ptr(), stop.ptr(), nullptr));
}

py::object column_at(py::handle frame, py::ssize_t i) {
    return door_column(frame, i);
}

py::object rows_as_lists(py::handle frame, py::object slice) {
    return frame.attr("iloc")[slice].attr("values").attr("tolist")();
}

// Head, middle and tail rows.  The middle window starts at the first row
// when the frame is too short for twenty rows around its middle.
py::dict previews(py::handle frame) {
    const py::ssize_t n = frame.attr("shape")[py::int_(0)].cast<py::ssize_t>();
    const py::ssize_t half = n / 2;
    const py::ssize_t mid_start = half - 10 > 0 ? half - 10 : 0;
    py::dict out;
    out["head"] = rows_as_lists(frame, row_slice(0, py::int_(20)));
    out["mid"] = rows_as_lists(frame, row_slice(mid_start, py::int_(half + 10)));
    out["tail"] = rows_as_lists(frame, row_slice(-20, py::none()));
    return out;
}

struct Levels {
    py::object values;
    py::object counts;
};

// Distinct values in ascending order with their counts.  Values that cannot
// be ordered against each other (texts with numbers, texts with missing
// entries) are counted in their text form, with the missing entries left out
// (the caller counts those with isna).
Levels distinct_values(py::handle np, py::handle column) {
    // numpy orders objects by comparing them, and NaN compares false with
    // anything: among objects, the present values alone are levels (text
    // with nothing missing, told apart in one pass, is ordered as it is)
    py::object infer = py::module_::import("pandas").attr("api").attr("types").attr("infer_dtype");
    if (py::str(column.attr("dtype").attr("kind")).cast<std::string>() == "O" &&
        !py::str(infer(column, "skipna"_a = false)).equal(py::str("string"))) {
        py::object present_mask = column.attr("isna")().attr("__invert__")();
        if (!present_mask.attr("all")().cast<bool>()) {
            py::object present = column[present_mask];
            try {
                py::tuple r = np.attr("unique")(present, "return_counts"_a = true);
                return {r[0], r[1]};
            } catch (py::error_already_set &) {
            }
            py::tuple r = np.attr("unique")(present.attr("astype")(py::type::of(py::str())), "return_counts"_a = true);
            return {r[0], r[1]};
        }
    }
    try {
        py::tuple r = np.attr("unique")(column, "return_counts"_a = true);
        return {r[0], r[1]};
    } catch (py::error_already_set &) {
    }
    py::object present = column[column.attr("isna")().attr("__invert__")()];
    py::tuple r = np.attr("unique")(present.attr("astype")(py::type::of(py::str())), "return_counts"_a = true);
    return {r[0], r[1]};
}

Levels numeric_distinct_values(py::handle np, py::handle column) {
    py::tuple r = np.attr("unique")(column, "return_counts"_a = true);
    return {r[0], r[1]};
}

// Values over counts as one two-row array.  Values numpy cannot promote
// together with integer counts (dates) are joined as objects instead.
py::object bar_array(py::handle np, const Levels &l) {
    auto rows = [&](py::object v, py::object c) {
        py::list parts;
        parts.append(v.attr("reshape")(1, -1));
        parts.append(c.attr("reshape")(1, -1));
        return np.attr("concatenate")(parts, "axis"_a = 0);
    };
    try {
        return rows(l.values, l.counts);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_TypeError))
            throw;
    }
    py::object obj = py::module_::import("builtins").attr("object");
    return rows(l.values.attr("astype")(obj), l.counts.attr("astype")(obj));
}

py::list top_five(py::handle np, const Levels &l) {
    py::object last_five_reversed =
        py::reinterpret_steal<py::object>(PySlice_New(nullptr, nullptr, py::int_(-1).ptr()));
    py::object tail = row_slice(-5, py::none());
    py::object order = np.attr("argsort")(l.counts)[tail][last_five_reversed];
    py::object top_values = l.values[order].attr("tolist")();
    py::object top_counts = np.attr("sort")(l.counts)[tail][last_five_reversed].attr("tolist")();
    py::list out;
    out.append(top_values);
    out.append(top_counts);
    return out;
}

py::dict new_summary_record(py::ssize_t position) {
    py::dict rec;
    rec["signal"] = "normal";
    rec["categorical"] = py::dict();
    rec["numerical"] = py::dict();
    rec["id"] = py::int_(position);
    return rec;
}

// The number of levels among distinct values: a missing value is no level
// (numpy lists NaN among the distinct values of a numeric column, and the
// bar data show it, but the rows holding it are counted as missing).
py::ssize_t present_levels(const Levels &levels) {
    py::object missing = py::module_::import("pandas").attr("isna")(levels.values);
    return py::len(levels.values) - missing.attr("sum")().cast<py::ssize_t>();
}

py::dict categorical_section(py::handle np, py::handle column, const Levels &levels) {
    py::dict sec;
    sec["count"] = py::int_(py::len(column));
    sec["missing"] = py::int_(missing_count(column));
    sec["unique"] = py::int_(present_levels(levels));
    sec["top5"] = top_five(np, levels);
    sec["bar_plot"] = bar_array(np, levels).attr("tolist")();
    return sec;
}

py::dict empty_histogram() {
    py::dict h;
    for (const char *key : {"10", "15", "20"}) {
        py::dict entry;
        entry["height"] = py::list();
        entry["mid"] = py::list();
        entry["density"] = py::list();
        h[key] = entry;
    }
    return h;
}

// The statistics and histogram data of a numeric column.  Minimum, maximum,
// mean and deviation skip missing entries (pandas' reductions); the median,
// the quartiles and the histogram are taken on the present values too.
struct NumericPart {
    py::dict section;
    Levels levels;
    py::object present;
    py::ssize_t missing = 0;
};

NumericPart numeric_section(const Call &c, py::handle np, py::handle declared_column) {
    py::object column;
    if (holds_numbers(np, declared_column)) {
        column = as_number_column(np, declared_column);
    } else {
        // Numbers held as objects with None or pandas' NA where they are
        // missing are described as the same numbers with NaN there.
        column = numbers_with_missing_as_nan(np, declared_column);
        // Bools the caller types numerical are counted as 1 and 0, as the
        // density histogram draws them; numpy cannot take the quantiles of
        // bools, nor compare pandas' NA.
        if (column.is_none())
            column = bools_as_numbers(np, declared_column);
        if (column.is_none())
            column = py::reinterpret_borrow<py::object>(declared_column);
    }
    py::object min = np.attr("min")(column);
    py::object max = np.attr("max")(column);
    py::object mean = np.attr("mean")(column);
    py::object std = np.attr("std")(column);
    NumericPart part;
    part.levels = numeric_distinct_values(np, column);
    part.missing = missing_count(column);
    part.present = part.missing ? column.attr("dropna")() : py::reinterpret_borrow<py::object>(column);
    py::tuple order = present_order_statistics(np, part.present);
    const py::ssize_t unique = py::len(part.levels.values);
    const py::ssize_t missing_levels =
        part.missing ? c.global("pd").attr("isna")(part.levels.values).attr("sum")().cast<py::ssize_t>() : 0;

    py::dict &sec = part.section;
    sec["count"] = py::int_(py::len(column));
    sec["unique"] = py::int_(unique);
    sec["missing"] = py::int_(part.missing);
    sec["min"] = min;
    sec["max"] = max;
    sec["std"] = std;
    sec["median"] = order[0];
    sec["mean"] = mean;
    sec["quantile"] = order[1];
    sec["histogram"] = c.global("HisDensityPlot")().attr("plot")(
        part.present, "jupyter"_a = false, "unique_num"_a = unique - missing_levels);
    return part;
}

py::dict text_numerical_section(py::handle column, const Levels &levels) {
    py::dict sec;
    sec["count"] = py::int_(py::len(column));
    sec["unique"] = py::int_(py::len(levels.values));
    sec["missing"] = py::int_(missing_count(column));
    for (const char *key : {"min", "max", "std", "median", "mean", "quantile"})
        sec[key] = py::list();
    sec["histogram"] = empty_histogram();
    sec["box_plot"] = py::list();
    return sec;
}

// Runs one column's summary; an error names the column it came from.
template <class F>
void for_column(py::handle name, py::ssize_t position, F &&body) {
    try {
        body();
    } catch (py::error_already_set &e) {
        py::object exc = e.value();
        if (py::hasattr(exc, "add_note")) {
            std::string note = "while describing column " + std::string(py::repr(name)) +
                               " (position " + std::to_string(position) + ")";
            exc.attr("add_note")(note);
        }
        throw;
    }
}

// Dates, durations, periods, intervals and complex numbers have no mean nor
// deviation the numerical summary could give (numpy's own error names no
// column): refused by name (not_numerical_reason), with the fix, `otherwise`
// what else the caller may do.
void require_real_numbers(py::handle column, py::handle name, const char *otherwise) {
    const std::string reason = not_numerical_reason(column, name);
    if (reason.empty())
        return;
    const std::string message = reason + " or " + otherwise;
    PyErr_SetString(PyExc_ValueError, message.c_str());
    throw py::error_already_set();
}

// Calls body(name, position, column) for every column of the frame, each
// read as the numpy kind it stands for (a kind without a numpy counterpart
// as it is) just before it is described, so that no more than one column is
// held read at a time; an error names the column it came from.  With
// `previews`, the head, middle and tail rows are taken from the columns so
// read, as previews() takes them from a frame of them.
template <class F>
void each_column(py::handle frame, F &&body, py::dict *previews_out = nullptr) {
    py::list names = frame.attr("columns").attr("tolist")();
    const py::ssize_t n = frame.attr("shape")[py::int_(0)].cast<py::ssize_t>();
    const py::ssize_t half = n / 2;
    const py::ssize_t mid_start = half - 10 > 0 ? half - 10 : 0;
    const py::object windows[3] = {row_slice(0, py::int_(20)), row_slice(mid_start, py::int_(half + 10)),
                                   row_slice(-20, py::none())};
    py::list parts[3];
    for (py::ssize_t i = 0; i < (py::ssize_t)names.size(); ++i) {
        py::object name = names[i];
        for_column(name, i, [&] {
            py::object column = column_at(frame, i);
            if (previews_out)
                for (int w = 0; w < 3; ++w)
                    // a copy, so that the rows kept do not hold the whole
                    // column read
                    parts[w].append(
                        column.attr("iloc")[windows[w]].attr("reset_index")("drop"_a = true).attr("copy")("deep"_a = true));
            body(name, i, column);
        });
    }
    if (!previews_out)
        return;
    if (names.empty()) {
        previews_out->attr("update")(previews(frame));
        return;
    }
    py::object concat = py::module_::import("pandas").attr("concat");
    py::object positions = py::module_::import("builtins").attr("range")(names.size());
    const char *keys[3] = {"head", "mid", "tail"};
    for (int w = 0; w < 3; ++w)
        (*previews_out)[keys[w]] =
            concat(parts[w], "axis"_a = 1, "keys"_a = positions).attr("values").attr("tolist")();
}

py::tuple describe_message(py::dict summary) {
    return py::make_tuple("False", "", summary, "describe");
}

}  // namespace

py::object describer_init(Call &c) {
    require_frame(c, c.arg("data"));
    c.self().attr("data") = c.arg("data");
    return py::none();
}

py::object describe_onetype(Call &c) {
    py::object np = c.global("np");
    py::object frame = c.self().attr("data");
    require_rows(c, frame, "describe");
    py::object meta_info = c.arg("meta_info");
    py::dict summary;
    py::dict preview;
    summary["preview"] = preview;
    py::dict features;
    each_column(frame, [&](py::object name, py::ssize_t i, py::object column) {
        py::dict rec = new_summary_record(i);
        py::object type = meta_info[name]["type"];
        rec["type"] = type;
        if (type.equal(py::str("categorical"))) {
            rec["categorical"] = categorical_section(np, column, distinct_values(np, column));
        } else if (type.equal(py::str("numerical"))) {
            require_real_numbers(column, name, "type it categorical in meta_info");
            require_no_text(np, column, name);
            rec["numerical"] = numeric_section(c, np, column).section;
        }
        features[name] = rec;
    }, &preview);
    summary["features"] = features;
    return describe_message(summary);
}

py::object describe(Call &c) {
    py::object np = c.global("np");
    py::object frame = c.self().attr("data");
    require_rows(c, frame, "describe");
    py::dict summary;
    py::dict preview;
    summary["preview"] = preview;
    py::dict features;
    each_column(frame, [&](py::object name, py::ssize_t i, py::object column) {
        py::dict rec = new_summary_record(i);
        rec["type"] = c.global("auto_type_classification")(column);
        if (!holds_numbers(np, column)) {
            Levels levels = distinct_values(np, column);
            rec["categorical"] = categorical_section(np, column, levels);
            rec["numerical"] = text_numerical_section(column, levels);
        } else {
            // numbers numpy reads, but not as real ones
            require_real_numbers(column, name, "as text");
            NumericPart part = numeric_section(c, np, column);
            rec["numerical"] = part.section;
            py::dict cat;
            cat["count"] = py::int_(py::len(part.present));
            cat["missing"] = py::int_(part.missing);
            cat["unique"] = py::int_(present_levels(part.levels));
            cat["top5"] = top_five(np, part.levels);
            cat["bar_plot"] = bar_array(np, part.levels).attr("tolist")();
            rec["categorical"] = cat;
        }
        features[name] = rec;
    }, &preview);
    summary["features"] = features;
    return describe_message(summary);
}

py::object scoutplot_describe(Call &c) {
    py::object np = c.global("np");
    py::object frame = c.self().attr("data");
    require_rows(c, frame, "describe");
    py::dict features;
    each_column(frame, [&](py::object name, py::ssize_t i, py::object column) {
        py::dict rec;
        py::dict cat;
        py::dict num;
        rec["categorical"] = cat;
        rec["numerical"] = num;
        rec["id"] = py::int_(i);
        if (holds_numbers(np, column)) {
            column = as_number_column(np, column);
            if (missing_count(column))
                column = column.attr("dropna")();
            Levels levels = numeric_distinct_values(np, column);
            num["type"] = "numerical";
            num["histogram"] = c.global("HisDensityPlot")().attr("plot")(
                column, "jupyter"_a = true, "unique_num"_a = py::len(levels.values));
            cat["type"] = "categorical";
            cat["bar_plot"] = bar_array(np, levels).attr("tolist")();
        } else {
            Levels levels = distinct_values(np, column);
            cat["type"] = "categorical";
            cat["bar_plot"] = bar_array(np, levels).attr("tolist")();
            num["type"] = "numerical";
            num["histogram"] = empty_histogram();
            num["box_plot"] = py::list();
        }
        features[name] = rec;
    });
    py::dict summary;
    summary["features"] = features;
    return describe_message(summary);
}

}  // namespace scoutplot
