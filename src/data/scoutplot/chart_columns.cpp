#include "chart_columns.hpp"

#include "ops.hpp"

namespace scoutplot {

namespace vt = vantrel;

py::object column_label_array(py::handle np, py::handle labels) {
    py::list as_list = py::module_::import("builtins").attr("list")(labels);
    py::object arr = np.attr("array")(as_list);
    const std::string kind = py::str(arr.attr("dtype").attr("kind"));
    if (kind == "U" || kind == "S") {
        for (py::handle l : as_list)
            if (!PyUnicode_Check(l.ptr()))
                return np.attr("array")(as_list, py::arg("dtype") = py::module_::import("builtins").attr("object"));
    }
    return arr;
}

py::ssize_t column_position(py::handle np, py::handle columns, py::handle name) {
    py::object mask = np.attr("asarray")(columns.attr("__eq__")(name));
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
    if (!py::hasattr(exc, "add_note"))
        return;
    std::string what;
    size_t k = 0;
    for (py::handle n : names) {
        if (k++)
            what += " and ";
        what += py::repr(n);
    }
    exc.attr("add_note")(std::string(names.size() > 1 ? "while drawing columns " : "while drawing column ") + what);
}

py::object array_column(py::handle data, py::ssize_t position) {
    py::object all = vt::all_rows();
    return data[py::make_tuple(all, position)];
}

ColumnLevels column_levels(py::handle np, py::handle column) {
    using namespace pybind11::literals;
    py::object dtype = column.attr("dtype");
    if (py::str(dtype.attr("kind")).cast<std::string>() == "O") {
        py::object missing = py::module_::import("pandas").attr("isna")(column);
        py::object hits = np.attr("flatnonzero")(missing);
        if (py::len(hits) > 0) {
            py::tuple r = np.attr("unique")(column[missing.attr("__invert__")()], "return_counts"_a = true);
            py::object first = hits[py::int_(0)];
            py::object missing_level = column[py::reinterpret_steal<py::object>(
                PySlice_New(first.ptr(), (first + py::int_(1)).ptr(), nullptr))];
            py::object count = np.attr("array")(py::make_tuple(py::len(hits)), "dtype"_a = r[1].attr("dtype"));
            return {np.attr("concatenate")(py::make_tuple(r[0], missing_level)),
                    np.attr("concatenate")(py::make_tuple(r[1], count))};
        }
    }
    py::tuple r = np.attr("unique")(column, "return_counts"_a = true);
    return {r[0], r[1]};
}

void require_frame(Call &c, py::handle data) {
    if (py::isinstance(data, c.global("pd").attr("DataFrame")))
        return;
    py::handle type = py::type::handle_of(data);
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
    require_frame(c, data);
    c.self().attr("data") = data.attr("values");
    c.self().attr("columns") = column_label_array(c.global("np"), data.attr("columns"));
    return py::none();
}

}  // namespace scoutplot
