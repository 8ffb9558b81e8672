// RegionTable: the data frame type of the region tables, which holds the
// regions' exact bounds and prints each with the digits its rows need.
//
// pandas prints every float column at `display.precision` decimals, the
// same for all cells of a column; a bound then may read as another number
// than the one the table holds, and as an interval that holds other rows.
// The analysis therefore decides, per bound, a printed value (bound_text.hpp)
// that read as written keeps the rows counted, and the table keeps these in
// `_printed_bounds`, per bound column a dict from row label to the pair
// (exact bound, printed value).  Printing (to_string, repr, to_html, the
// notebook's HTML) shows each bound cell's printed value, one count of
// decimals per column as pandas prints a float column, as many as the
// printed values need; a cell whose number is not the one the table made
// (a user changed it) is printed in its own shortest form.
//
// Which columns are bounds: the table lists their names in `_bound_columns`
// (both are pandas' _metadata, so row selections, copies and pickles keep
// them, and row labels follow the rows); a frame that lost it (a
// concatenation) falls back to the headers' pattern, "[" first or ")" / "]"
// last.  Listing the names keeps a statistic column out of the bound
// formatting even when a score name ends in a bracket; a feature named like
// a statistic gives bound headers with brackets, which never coincide with
// the statistics' headers.
#pragma once

#include <vantrel/vantrel.hpp>

#include "bound_text.hpp"
#include "py_bridge.hpp"

#include <string>
#include <unordered_map>
#include <vector>

namespace vantrel {
namespace slicing {

namespace py = pybind11;

namespace region_table_detail {

inline bool bound_header(py::handle name) {
    if (!PyUnicode_Check(name.ptr()))
        return false;
    const std::string s = py::str(name);
    return !s.empty() && (s.front() == '[' || s.back() == ')' || s.back() == ']');
}

inline py::list bound_columns(py::handle self) {
    py::object listed = py::getattr(self, "_bound_columns", py::none());
    py::object columns = self.attr("columns");
    py::list out;
    if (!listed.is_none()) {
        for (py::handle name : listed)
            if (columns.contains(name))
                out.append(name);
        return out;
    }
    for (py::handle name : columns)
        if (bound_header(name) && !out.contains(name))
            out.append(name);
    return out;
}

// One bound column as printed: each cell's printed value, and whether the
// table knows it (a cell the table made, or NaN) or holds a number of the
// user's, printed as it is.
struct ShownColumn {
    py::object cells;
    std::vector<double> values;
    std::vector<bool> known, replaced;
};

// The printed values the table keeps for the column headed `name`, looked
// up by row label and checked against the cell, so that a cell changed
// since is never shown as another number; where the labels no longer are
// the table's (a reset index), by the exact value when all the column's
// rows holding it print it alike.
inline ShownColumn shown_column(py::handle self, py::handle name, py::ssize_t j) {
    ShownColumn out;
    py::object iloc = self.attr("iloc");
    out.cells = iloc[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(j))];
    py::object numbers = py::module_::import("pandas").attr("to_numeric")(out.cells, py::arg("errors") = "coerce");
    F64Array a = as_f64_flat(numbers.attr("to_numpy")(py::arg("dtype") = "float64"));
    const size_t n = static_cast<size_t>(a.shape(0));
    out.values.assign(a.data(), a.data() + n);
    out.known.assign(n, false);
    out.replaced.assign(n, false);
    py::object store = py::getattr(self, "_printed_bounds", py::none());
    py::object printed = PyDict_Check(store.ptr()) ? py::object(store.attr("get")(name)) : py::object(py::none());
    std::unordered_map<double, double> by_value;
    std::unordered_map<double, bool> ambiguous;
    if (PyDict_Check(printed.ptr())) {
        for (auto item : py::reinterpret_borrow<py::dict>(printed)) {
            const double exact = to_double(item.second[py::int_(0)]);
            const double shown = to_double(item.second[py::int_(1)]);
            if (std::isnan(exact))
                continue;
            auto found = by_value.find(exact);
            if (found == by_value.end())
                by_value.emplace(exact, shown);
            else if (!(found->second == shown))
                ambiguous[exact] = true;
        }
    }
    py::object labels = self.attr("index");
    for (size_t i = 0; i < n; ++i) {
        const double v = out.values[i];
        if (std::isnan(v)) {
            out.known[i] = true;
            continue;
        }
        if (!PyDict_Check(printed.ptr()))
            continue;
        py::object entry = py::none();
        try {
            entry = printed.attr("get")(labels[py::int_(i)]);
        } catch (const py::error_already_set &) {  // an unhashable label
            entry = py::none();
        }
        if (!entry.is_none() && to_double(entry[py::int_(0)]) == v) {
            out.values[i] = to_double(entry[py::int_(1)]);
            out.known[i] = out.replaced[i] = true;
            continue;
        }
        auto found = by_value.find(v);
        if (found != by_value.end() && !ambiguous.count(v)) {
            out.values[i] = found->second;
            out.known[i] = out.replaced[i] = true;
        }
    }
    return out;
}

// The formatter of one bound column: each cell at the column's decimals.
inline py::object bound_text_function(const Call &c, int decimals) {
    return make_closure(
        c.globals(), "bound_text", "RegionTable.<locals>.bound_text", {"value"},
        [](Call &k) {
            py::object value = k.arg("value");
            const double v = PyFloat_AsDouble(value.ptr());
            if (v == -1.0 && PyErr_Occurred()) {
                PyErr_Clear();
                return py::object(py::str(value));
            }
            return py::object(py::str(bound_text(v, py::cast<int>(k.capture(0)))));
        },
        {py::int_(decimals)});
}

// What a printing method is given: the frame to print, which holds the
// printed values in the bound columns the table formats, and the caller's
// formatters completed with those columns'.  A caller's formatter of a
// bound column, and formatters in any other form than a dict (a list by
// position), are the caller's choice and see the table's own numbers.
struct PrintJob {
    py::object frame;
    py::object formatters;
};

inline PrintJob print_job(const Call &c, py::handle self, py::object given) {
    PrintJob job{py::reinterpret_borrow<py::object>(self), given};
    if (!given.is_none() && !PyDict_Check(given.ptr()))
        return job;
    py::list bounds;
    for (py::handle name : bound_columns(self))
        if (given.is_none() || !given.contains(name))
            bounds.append(name);
    if (py::len(bounds) == 0)
        return job;
    py::object columns = self.attr("columns");
    const py::ssize_t width = py::len(columns);
    py::object frame = c.global("pd").attr("DataFrame").attr("copy")(self);
    py::dict out;
    for (py::handle name : bounds) {
        // The column's decimals: as many as the printed values need; a
        // user's number beside them is printed in its own shortest form.
        int most = 1, most_any = 1;
        bool any_known = false, fixed = true, fixed_any = true;
        for (py::ssize_t j = 0; j < width; ++j) {
            if (!py::object(columns[py::int_(j)]).equal(name))
                continue;
            ShownColumn shown = shown_column(self, name, j);
            for (size_t i = 0; i < shown.values.size(); ++i) {
                const double v = shown.values[i];
                const int k = column_decimals(&v, 1);
                if (k < 0)
                    fixed_any = false;
                else
                    most_any = std::max(most_any, k);
                if (shown.known[i] && !std::isnan(v)) {
                    any_known = true;
                    if (k < 0)
                        fixed = false;
                    else
                        most = std::max(most, k);
                }
            }
            // only the cells the table made change: any other cell (text a
            // user put in) is printed as it stands
            const py::ssize_t n = static_cast<py::ssize_t>(shown.values.size());
            py::array_t<double> values(n);
            py::array_t<bool> replaced(n);
            bool any = false;
            for (py::ssize_t i = 0; i < n; ++i) {
                values.mutable_data()[i] = shown.values[static_cast<size_t>(i)];
                replaced.mutable_data()[i] = shown.replaced[static_cast<size_t>(i)];
                any |= shown.replaced[static_cast<size_t>(i)];
            }
            if (any)
                frame.attr("isetitem")(py::int_(j), shown.cells.attr("mask")(replaced, values));
        }
        const int decimals = any_known ? (fixed ? most : -1) : (fixed_any ? most_any : -1);
        out[name] = bound_text_function(c, decimals);
    }
    if (!given.is_none())
        for (auto item : py::reinterpret_borrow<py::dict>(given))
            out[item.first] = item.second;
    job.frame = frame;
    job.formatters = out;
    return job;
}

inline py::object print_through(Call &c, const char *method) {
    py::object self = c.self();
    py::dict kwargs(py::reinterpret_borrow<py::dict>(c.arg("kwargs")));
    py::object given = kwargs.contains("formatters") ? py::object(kwargs["formatters"]) : py::object(py::none());
    PrintJob job = print_job(c, self, given);
    kwargs["formatters"] = job.formatters;
    return c.global("pd").attr("DataFrame").attr(method)(job.frame, c.arg("buf"), **kwargs);
}

// DataFrame._repr_html_ with the bound formatters: the same options read,
// the same formatter and renderer.
inline py::object repr_html(Call &c) {
    py::object self = c.self();
    py::object pd = c.global("pd");
    py::object frame_type = pd.attr("DataFrame");
    py::object option = pd.attr("get_option");
    if (py::bool_(self.attr("_info_repr")()) || !py::bool_(option("display.notebook_repr_html")))
        return frame_type.attr("_repr_html_")(self);
    py::object fmt = py::module_::import("pandas.io.formats.format");
    PrintJob job = print_job(c, self, py::none());
    py::object formatter = fmt.attr("DataFrameFormatter")(
        job.frame, py::arg("columns") = py::none(), py::arg("col_space") = py::none(), py::arg("na_rep") = "NaN",
        py::arg("formatters") = job.formatters,
        py::arg("float_format") = option("display.float_format"), py::arg("sparsify") = py::none(),
        py::arg("justify") = py::none(), py::arg("index_names") = true, py::arg("header") = true,
        py::arg("index") = true, py::arg("bold_rows") = true, py::arg("escape") = true,
        py::arg("max_rows") = option("display.max_rows"), py::arg("min_rows") = option("display.min_rows"),
        py::arg("max_cols") = option("display.max_columns"),
        py::arg("show_dimensions") = option("display.show_dimensions"), py::arg("decimal") = ".");
    return fmt.attr("DataFrameRenderer")(formatter).attr("to_html")(py::arg("notebook") = true);
}

}  // namespace region_table_detail

// Creates RegionTable in the module; the module imports pandas as `pd`.
inline void register_region_table(py::module_ &m) {
    namespace d = region_table_detail;
    py::list metadata;
    metadata.append("_bound_columns");
    metadata.append("_printed_bounds");
    ClassBuilder(m, "RegionTable", {"pd.DataFrame"})
        .doc(lines({"Regions of one analysis, one row per region: the bounds under \"[\" + feature and",
                    "feature + \")\" (or \"]\" where the interval is closed), then \"#Test\", \"#Train\",",
                    "the test and training scores and \"Gap\".",
                    "",
                    "The table holds the regions' exact bounds and prints each with the digits that",
                    "keep, read as written, the test rows counted."}))
        .attr("_metadata", metadata)
        .attr("_bound_columns", py::none())
        .attr("_printed_bounds", py::none())
        .property("_constructor", [](Call &c) { return c.global("RegionTable"); })
        .method("to_string", {"self", {"buf", py::none()}, Param::varkwargs("kwargs")},
                [](Call &c) { return d::print_through(c, "to_string"); })
        .method("to_html", {"self", {"buf", py::none()}, Param::varkwargs("kwargs")},
                [](Call &c) { return d::print_through(c, "to_html"); })
        .method("_repr_html_", {"self"}, d::repr_html)
        .build();
}

}  // namespace slicing
}  // namespace vantrel
