// RegionTable: the data frame type of the region tables, which prints its
// bound columns with the digits every bound needs.
//
// pandas prints every float column at `display.precision` decimals, the
// same for all cells of a column; a bound then may read as another number
// than the one the table holds, and as an interval that holds other rows.
// The table's bound columns are therefore printed (to_string, repr,
// to_html, the notebook's HTML) as pandas prints a float column, one count
// of decimals per column, but with as many as its cells need to read back as
// the numbers held.
//
// Which columns are bounds: the table lists their names in `_bound_columns`
// (pandas' _metadata, so row selections, copies and pickles keep it); a frame
// that lost it (a concatenation) falls back to the headers' pattern, "["
// first or ")" / "]" last.  Listing the names keeps a statistic column out
// of the bound formatting even when a score name ends in a bracket; a
// feature named like a statistic gives bound headers with brackets, which
// never coincide with the statistics' headers.
#pragma once

#include <vantrel/vantrel.hpp>

#include "bound_text.hpp"

#include <string>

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

// The decimals of the bound columns headed `name` (a name may repeat).
inline int decimals_of(py::handle self, py::handle name) {
    py::object columns = self.attr("columns");
    py::object iloc = self.attr("iloc");
    int most = 1;
    const py::ssize_t n = py::len(columns);
    for (py::ssize_t j = 0; j < n; ++j) {
        if (!py::object(columns[py::int_(j)]).equal(name))
            continue;
        py::object values = iloc[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(j))];
        py::object numbers = py::module_::import("pandas").attr("to_numeric")(values, py::arg("errors") = "coerce");
        F64Array a = as_f64_flat(numbers.attr("to_numpy")(py::arg("dtype") = "float64"));
        const int k = column_decimals(a.data(), static_cast<size_t>(a.shape(0)));
        if (k < 0)
            return -1;
        most = std::max(most, k);
    }
    return most;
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

// The caller's formatters with the bound columns' added where the caller
// set none: a dict keyed by column name is completed, any other form (a
// list by position) is the caller's own choice and kept as given.
inline py::object with_bound_formatters(const Call &c, py::handle self, py::object given) {
    if (!given.is_none() && !PyDict_Check(given.ptr()))
        return given;
    py::list bounds = bound_columns(self);
    if (py::len(bounds) == 0)
        return given;
    py::dict out;
    for (py::handle name : bounds)
        out[name] = bound_text_function(c, decimals_of(self, name));
    if (!given.is_none())
        for (auto item : py::reinterpret_borrow<py::dict>(given))
            out[item.first] = item.second;
    return out;
}

inline py::object print_through(Call &c, const char *method) {
    py::object self = c.self();
    py::dict kwargs(py::reinterpret_borrow<py::dict>(c.arg("kwargs")));
    py::object given = kwargs.contains("formatters") ? py::object(kwargs["formatters"]) : py::object(py::none());
    kwargs["formatters"] = with_bound_formatters(c, self, given);
    return c.global("pd").attr("DataFrame").attr(method)(self, c.arg("buf"), **kwargs);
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
    py::object formatter = fmt.attr("DataFrameFormatter")(
        self, py::arg("columns") = py::none(), py::arg("col_space") = py::none(), py::arg("na_rep") = "NaN",
        py::arg("formatters") = with_bound_formatters(c, self, py::none()),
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
    ClassBuilder(m, "RegionTable", {"pd.DataFrame"})
        .doc(lines({"Regions of one analysis, one row per region: the bounds under \"[\" + feature and",
                    "feature + \")\" (or \"]\" where the interval is closed), then \"#Test\", \"#Train\",",
                    "the test and training scores and \"Gap\".",
                    "",
                    "Each bound is printed with the digits that keep, read as written, the test rows",
                    "counted."}))
        .attr("_metadata", metadata)
        .attr("_bound_columns", py::none())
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
