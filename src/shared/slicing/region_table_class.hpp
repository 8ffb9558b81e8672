// RegionTable: the data frame type of the region tables, which holds the
// regions' exact bounds and prints each with the digits its rows need; and
// RegionSeries, the type of one region or one bound column taken from it.
//
// pandas prints every float column at `display.precision` decimals, the
// same for all cells of a column; a bound then may read as another number
// than the one the table holds, and as an interval that holds other rows.
// The analysis therefore decides, per bound, a printed value (bound_text.hpp)
// that read as written keeps the rows counted; it depends on the exact value,
// the column's side and the feature's rows only.  The table keeps, per bound
// column, a dict from exact bound to its text (`_printed_bounds`, pandas'
// _metadata, so row selections, sorting, renumbering, copies, pickles and
// the Series of one row or one column keep it).  Printing looks up only the
// cells pandas shows; a cell whose number the table does not know (a user
// changed it) is printed in its own digits.
//
// One class of each for both modules that make region tables: the first of
// them imported makes the classes and leaves them on their package, the
// other takes them from there, so that a table pickled from either loads as
// the same type.
#pragma once

#include <vantrel/vantrel.hpp>

#include "bound_text.hpp"
#include "py_bridge.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {
namespace slicing {

namespace py = pybind11;

// The texts of one bound column: its cells' printed values, each as the
// column prints it, keyed by the exact bound.  One count of decimals for the
// column, as pandas prints a float column: as many as the printed values
// need (trailing zeros that all leave out dropped, at least one), or each in
// its shortest form where some value has no fixed form.  An exact value
// with two printed values (two features under one header) is left out and
// printed as the number it is.
inline py::dict column_texts(const std::vector<std::pair<double, double>> &cells) {
    std::map<double, double> printed;
    std::set<double> ambiguous;
    std::vector<double> values;
    for (const auto &cell : cells) {
        if (std::isnan(cell.first))
            continue;
        auto known = printed.emplace(cell.first, cell.second);
        if (!known.second && !(known.first->second == cell.second))
            ambiguous.insert(cell.first);
        values.push_back(cell.second);
    }
    const int decimals = column_decimals(values.data(), values.size());
    py::dict out;
    for (const auto &entry : printed)
        if (!ambiguous.count(entry.first))
            out[py::float_(entry.first)] = py::str(bound_text(entry.second, decimals));
    return out;
}

namespace region_table_detail {

// The decimals of a column's texts (all share one count), -1 where they are
// in shortest form.
inline int text_decimals(py::handle texts) {
    for (auto item : py::reinterpret_borrow<py::dict>(texts)) {
        const std::string t = py::str(item.second);
        if (t.find_first_of("eE") != std::string::npos)
            return -1;
        const size_t point = t.find('.');
        if (point != std::string::npos)
            return static_cast<int>(t.size() - point - 1);
    }
    return -1;
}

// The text of `value` in a column printed with `texts`; an empty string for
// a cell that is not a number.
inline std::string cell_text(py::handle texts, py::handle value) {
    const double v = PyFloat_AsDouble(value.ptr());
    if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return std::string();
    }
    if (std::isnan(v))
        return "NaN";
    py::float_ key(v);
    PyObject *found = PyDict_GetItemWithError(texts.ptr(), key.ptr());
    if (found)
        return py::str(found);
    if (PyErr_Occurred())
        throw py::error_already_set();
    return bound_text(v, text_decimals(texts));
}

// The texts the table keeps for the column headed `name`, None where it
// keeps none.  A table pickled by the earlier build keeps, per row label,
// the pair (exact bound, printed value): read the same way.
inline py::object column_texts_of(py::handle store, py::handle name) {
    if (!store || !PyDict_Check(store.ptr()))
        return py::none();
    PyObject *found = PyDict_GetItemWithError(store.ptr(), name.ptr());
    if (!found) {
        PyErr_Clear();  // an unhashable name has no texts
        return py::none();
    }
    if (!PyDict_Check(found))
        return py::none();
    py::dict texts = py::reinterpret_borrow<py::dict>(found);
    bool pairs = false;
    for (auto item : texts) {
        pairs = PyTuple_Check(item.second.ptr());
        break;
    }
    if (!pairs)
        return std::move(texts);
    std::vector<std::pair<double, double>> cells;
    for (auto item : texts)
        cells.emplace_back(to_double(item.second[py::int_(0)]), to_double(item.second[py::int_(1)]));
    return column_texts(cells);
}

// The formatter of one bound column: each cell's text.
inline py::object bound_text_function(const Call &c, py::object texts) {
    return make_closure(
        c.globals(), "bound_text", "RegionTable.<locals>.bound_text", {"value"},
        [](Call &k) {
            py::object value = k.arg("value");
            const std::string text = cell_text(k.capture(0), value);
            return text.empty() ? py::object(py::str(value)) : py::object(py::str(text));
        },
        {std::move(texts)});
}

// The caller's formatters completed with the bound columns'.  A caller's
// formatter of a bound column, and formatters in any other form than a
// dict (a list by position), are the caller's choice.  Nothing is looked
// up here: pandas calls the formatters on the cells it shows.
inline py::object bound_formatters(const Call &c, py::handle self, py::object given) {
    if (!given.is_none() && !PyDict_Check(given.ptr()))
        return given;
    py::object store = py::getattr(self, "_printed_bounds", py::none());
    if (!PyDict_Check(store.ptr()))
        return given;
    py::object columns = self.attr("columns");
    py::dict out;
    for (auto item : py::reinterpret_borrow<py::dict>(store)) {
        if (!given.is_none() && given.contains(item.first))
            continue;
        if (!columns.contains(item.first))
            continue;
        py::object texts = column_texts_of(store, item.first);
        if (!texts.is_none())
            out[item.first] = bound_text_function(c, texts);
    }
    if (py::len(out) == 0)
        return given;
    if (!given.is_none())
        for (auto item : py::reinterpret_borrow<py::dict>(given))
            out[item.first] = item.second;
    return std::move(out);
}

inline py::object print_through(Call &c, const char *method) {
    py::object self = c.self();
    py::dict kwargs(py::reinterpret_borrow<py::dict>(c.arg("kwargs")));
    py::object given = kwargs.contains("formatters") ? py::object(kwargs["formatters"]) : py::object(py::none());
    py::object formatters = bound_formatters(c, self, given);
    if (!formatters.is_none())
        kwargs["formatters"] = formatters;
    return c.global("pd").attr("DataFrame").attr(method)(self, c.arg("buf"), **kwargs);
}

// DataFrame._repr_html_ with the bound formatters: the same options read,
// the same formatter and renderer.
inline py::object repr_html(Call &c) {
    py::object self = c.self();
    py::object pd = c.global("pd");
    py::object frame_type = pd.attr("DataFrame");
    py::object option = pd.attr("get_option");
    py::object formatters = bound_formatters(c, self, py::none());
    if (formatters.is_none() || py::bool_(self.attr("_info_repr")()) ||
        !py::bool_(option("display.notebook_repr_html")))
        return frame_type.attr("_repr_html_")(self);
    py::object fmt = py::module_::import("pandas.io.formats.format");
    py::object formatter = fmt.attr("DataFrameFormatter")(
        self, py::arg("columns") = py::none(), py::arg("col_space") = py::none(), py::arg("na_rep") = "NaN",
        py::arg("formatters") = formatters,
        py::arg("float_format") = option("display.float_format"), py::arg("sparsify") = py::none(),
        py::arg("justify") = py::none(), py::arg("index_names") = true, py::arg("header") = true,
        py::arg("index") = true, py::arg("bold_rows") = true, py::arg("escape") = true,
        py::arg("max_rows") = option("display.max_rows"), py::arg("min_rows") = option("display.min_rows"),
        py::arg("max_cols") = option("display.max_columns"),
        py::arg("show_dimensions") = option("display.show_dimensions"), py::arg("decimal") = ".");
    return fmt.attr("DataFrameRenderer")(formatter).attr("to_html")(py::arg("notebook") = true);
}

// The texts of the values pandas shows of one Series: a bound column (the
// Series' name heads one) or a region (its labels head the bound columns).
// pandas' own texts of the other cells stay; all are set right-aligned to
// one width again, a sign's place kept as pandas keeps it.
inline py::object series_values_text(Call &k) {
    py::object formatter = k.capture(0), store = k.capture(1), base = k.capture(2);
    py::list shown = base(formatter);
    py::object series = formatter.attr("tr_series");
    py::object values = series.attr("_values");
    py::object labels = series.attr("index");
    py::object by_name = column_texts_of(store, series.attr("name"));
    const bool leading_space = py::bool_(formatter.attr("index"));
    const py::ssize_t n = py::len(shown);
    std::vector<std::string> out(static_cast<size_t>(n));
    bool any = false;
    for (py::ssize_t i = 0; i < n; ++i) {
        out[static_cast<size_t>(i)] = py::str(shown[i]);
        py::object texts = by_name.is_none() ? column_texts_of(store, labels[py::int_(i)]) : by_name;
        if (texts.is_none())
            continue;
        const std::string text = cell_text(texts, values[py::int_(i)]);
        if (text.empty() || text == "NaN")  // pandas' own text of a word or a missing value
            continue;
        out[static_cast<size_t>(i)] = (leading_space && text[0] != '-' ? " " : "") + text;
        any = true;
    }
    if (!any)
        return std::move(shown);
    size_t width = 0;
    for (const std::string &s : out)
        width = std::max(width, s.size());
    py::list result;
    for (const std::string &s : out)
        result.append(py::str(std::string(width - s.size(), ' ') + s));
    return std::move(result);
}

// Series.to_string, with the bound texts where the Series holds bounds.  A
// caller's float_format is the caller's choice.
inline py::object series_to_string(Call &c) {
    py::object self = c.self();
    py::dict kwargs(py::reinterpret_borrow<py::dict>(c.arg("kwargs")));
    py::object store = py::getattr(self, "_printed_bounds", py::none());
    py::object series_type = c.global("pd").attr("Series");
    const bool chosen_format = kwargs.contains("float_format") && !kwargs["float_format"].is_none();
    if (!PyDict_Check(store.ptr()) || py::len(store) == 0 || chosen_format)
        return series_type.attr("to_string")(self, c.arg("buf"), **kwargs);
    py::object fmt = py::module_::import("pandas.io.formats.format");
    // Series.to_string's own defaults, which the formatter's differ from
    py::dict options;
    options["na_rep"] = "NaN";
    options["float_format"] = py::none();
    options["header"] = true;
    options["index"] = true;
    options["length"] = false;
    options["dtype"] = false;
    options["name"] = false;
    options["max_rows"] = py::none();
    options["min_rows"] = py::none();
    for (auto item : kwargs)
        options[item.first] = item.second;
    py::object formatter_type = fmt.attr("SeriesFormatter");
    py::object formatter = formatter_type(self, **options);
    formatter.attr("_get_formatted_values") =
        make_closure(c.globals(), "_get_formatted_values", "RegionSeries.<locals>._get_formatted_values", {},
                     series_values_text, {formatter, store, formatter_type.attr("_get_formatted_values")});
    py::object result = formatter.attr("to_string")();
    // the formatter holds the closure that holds it: undone at once
    formatter.attr("__dict__").attr("pop")("_get_formatted_values");
    py::object buf = c.arg("buf");
    if (buf.is_none())
        return result;
    if (py::hasattr(buf, "write")) {
        buf.attr("write")(result);
    } else {
        py::object out = py::module_::import("builtins").attr("open")(buf, "w", py::arg("encoding") = "utf-8");
        out.attr("write")(result);
        out.attr("close")();
    }
    return py::none();
}

// pandas' __finalize__, and for a concatenation the texts of all the tables
// joined: one exact bound has one text in every table of the same data; a
// bound the tables print differently, or with other decimals, is printed
// with the column's longest decimals or, where they disagree, as the number
// it is.
inline py::object finalize(Call &c) {
    py::object self = c.self(), other = c.arg("other"), method = c.arg("method");
    py::dict kwargs(py::reinterpret_borrow<py::dict>(c.arg("kwargs")));
    c.global("pd").attr("core").attr("generic").attr("NDFrame").attr("__finalize__")(
        self, other, py::arg("method") = method, **kwargs);
    if (!(py::str("concat").equal(method)))
        return self;
    // the tables joined: pandas 2.2 hands over its concatenator (`objs`),
    // later releases a namespace that also holds them as `input_objs`
    py::object joined = py::getattr(other, "input_objs", py::getattr(other, "objs", py::none()));
    if (joined.is_none())
        return self;
    std::map<std::string, std::pair<py::object, std::vector<std::pair<double, std::string>>>> merged;
    std::vector<std::string> order;
    py::list bounds;
    for (py::handle obj : joined) {
        py::object store = py::getattr(obj, "_printed_bounds", py::none());
        if (!PyDict_Check(store.ptr()))
            continue;
        for (auto item : py::reinterpret_borrow<py::dict>(store)) {
            py::object texts = column_texts_of(store, item.first);
            if (texts.is_none() || !PyUnicode_Check(item.first.ptr()))
                continue;
            const std::string header = py::str(item.first);
            auto &entry = merged[header];
            if (!entry.first) {
                entry.first = py::reinterpret_borrow<py::object>(item.first);
                order.push_back(header);
            }
            for (auto cell : py::reinterpret_borrow<py::dict>(texts))
                entry.second.emplace_back(to_double(cell.first), py::str(cell.second).cast<std::string>());
        }
        py::object listed = py::getattr(obj, "_bound_columns", py::none());
        if (!listed.is_none())
            for (py::handle name : listed)
                if (!bounds.contains(name))
                    bounds.append(name);
    }
    if (merged.empty())
        return self;
    py::dict store;
    for (const std::string &header : order) {
        auto &entry = merged[header];
        std::map<double, std::string> texts;
        std::set<double> ambiguous;
        int decimals = 0;
        bool fixed = true;
        for (const auto &cell : entry.second) {
            auto known = texts.emplace(cell.first, cell.second);
            if (!known.second && known.first->second != cell.second) {
                // the same number at other decimals is still the same text
                const bool same = parse_text(known.first->second) == parse_text(cell.second);
                if (!same)
                    ambiguous.insert(cell.first);
                else if (cell.second.size() > known.first->second.size())
                    known.first->second = cell.second;
            }
            const size_t point = cell.second.find('.');
            if (cell.second.find_first_of("eE") != std::string::npos || point == std::string::npos)
                fixed = false;
            else
                decimals = std::max(decimals, static_cast<int>(cell.second.size() - point - 1));
        }
        py::dict column;
        for (const auto &cell : texts) {
            if (ambiguous.count(cell.first))
                continue;
            std::string text = cell.second;
            if (fixed)
                text += std::string(static_cast<size_t>(decimals) - (text.size() - text.find('.') - 1), '0');
            column[py::float_(cell.first)] = py::str(text);
        }
        store[entry.first] = column;
    }
    py::object builtins_object = py::module_::import("builtins").attr("object");
    builtins_object.attr("__setattr__")(self, "_printed_bounds", store);
    if (py::isinstance(self, c.global("pd").attr("DataFrame")))
        builtins_object.attr("__setattr__")(self, "_bound_columns", bounds);
    return self;
}

// Whether `index` is the table's row index: the Series over it is one of
// the table's columns.
inline bool over_rows(py::handle self, py::handle index) {
    py::object rows = self.attr("index");
    if (index.is(rows))
        return true;
    return py::len(index) == py::len(rows) && !index.is(self.attr("columns")) &&
           py::bool_(index.attr("equals")(rows)) && !py::bool_(index.attr("equals")(self.attr("columns")));
}

// pandas' _constructor_sliced: the Series of one region (a row) and of
// values over the columns is a RegionSeries, which prints the bound texts.
// A column pandas takes by position (assert_frame_equal compares a table
// with a plain frame so, and takes a RegionSeries for another type than a
// Series) stays the plain Series pandas made; a column taken by its name
// is a RegionSeries again (getitem).
inline py::object sliced(Call &c) {
    py::tuple args(py::reinterpret_borrow<py::tuple>(c.arg("args")));
    py::dict kwargs(py::reinterpret_borrow<py::dict>(c.arg("kwargs")));
    py::object series_type = c.global("pd").attr("Series");
    if (args.size() == 1 && kwargs.empty() && py::type::handle_of(args[0]).is(series_type) &&
        over_rows(c.self(), args[0].attr("index")))
        return args[0];
    return c.global("RegionSeries")(*args, **kwargs);
}

// DataFrame.__getitem__, with one column (t["[x"]) as a RegionSeries that
// prints the table's texts.
inline py::object getitem(Call &c) {
    py::object self = c.self();
    py::object result = c.global("pd").attr("DataFrame").attr("__getitem__")(self, c.arg("key"));
    if (!py::type::handle_of(result).is(c.global("pd").attr("Series")))
        return result;
    py::object column = c.global("RegionSeries")(result);
    return column.attr("__finalize__")(self);
}

}  // namespace region_table_detail

// Binds RegionTable and RegionSeries in the module, made here or taken from
// the package where the other region-table module made them; the module
// imports pandas as `pd`.
inline void register_region_table(py::module_ &m) {
    namespace d = region_table_detail;
    const std::string module_name = py::str(m.attr("__name__"));
    const size_t dot = module_name.rfind('.');
    py::object home = dot == std::string::npos ? py::object(m) : py::object(py::module_::import(module_name.substr(0, dot).c_str()));
    // the package's own names only: looking further would import the
    // module being made
    py::dict made = home.attr("__dict__");
    if (!home.is(m) && made.contains("RegionTable") && made.contains("RegionSeries")) {
        m.attr("RegionTable") = made["RegionTable"];
        m.attr("RegionSeries") = made["RegionSeries"];
        return;
    }
    py::object home_name = home.attr("__name__");
    py::list metadata;
    metadata.append("_bound_columns");
    metadata.append("_printed_bounds");
    py::object table = ClassBuilder(m, "RegionTable", {"pd.DataFrame"})
        .doc(lines({"Regions of one analysis, one row per region: the bounds under \"[\" + feature and",
                    "feature + \")\" (or \"]\" where the interval is closed), then \"#Test\", \"#Train\",",
                    "the test and training scores and \"Gap\".",
                    "",
                    "The table holds the regions' exact bounds and prints each with the digits that",
                    "keep, read as written, the test and training rows counted; a region or a bound",
                    "column taken alone (a RegionSeries) prints the same texts."}))
        .attr("__module__", home_name)
        .attr("_metadata", metadata)
        .attr("_bound_columns", py::none())
        .attr("_printed_bounds", py::none())
        .property("_constructor", [](Call &c) { return c.global("RegionTable"); })
        .property("_constructor_sliced", [](Call &c) { return c.self().attr("_sliced"); })
        .method("_sliced", {"self", Param::varargs("args"), Param::varkwargs("kwargs")}, d::sliced)
        .method("__getitem__", {"self", "key"}, d::getitem)
        .method("to_string", {"self", {"buf", py::none()}, Param::varkwargs("kwargs")},
                [](Call &c) { return d::print_through(c, "to_string"); })
        .method("to_html", {"self", {"buf", py::none()}, Param::varkwargs("kwargs")},
                [](Call &c) { return d::print_through(c, "to_html"); })
        .method("_repr_html_", {"self"}, d::repr_html)
        .method("__finalize__", {"self", "other", {"method", py::none()}, Param::varkwargs("kwargs")},
                d::finalize)
        .build();
    py::list series_metadata;
    series_metadata.append("_name");
    series_metadata.append("_printed_bounds");
    py::object series = ClassBuilder(m, "RegionSeries", {"pd.Series"})
        .doc(lines({"One region or one bound column of a RegionTable.",
                    "",
                    "It holds the exact bounds and prints each with the text its table prints."}))
        .attr("__module__", home_name)
        .attr("_metadata", series_metadata)
        .attr("_printed_bounds", py::none())
        .property("_constructor", [](Call &c) { return c.global("RegionSeries"); })
        .property("_constructor_expanddim", [](Call &c) { return c.global("RegionTable"); })
        .method("to_string", {"self", {"buf", py::none()}, Param::varkwargs("kwargs")}, d::series_to_string)
        .method("__finalize__", {"self", "other", {"method", py::none()}, Param::varkwargs("kwargs")},
                d::finalize)
        .build();
    if (!home.is(m)) {
        home.attr("RegionTable") = table;
        home.attr("RegionSeries") = series;
    }
}

}  // namespace slicing
}  // namespace vantrel
