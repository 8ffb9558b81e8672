// The region table: one row per region statistics record, in record order,
// with the bounds renamed after the slicing features.
#pragma once

#include <vantrel/vantrel.hpp>

#include <string>

namespace vantrel {
namespace slicing {

namespace py = pybind11;

// `records` is non-empty; `two` selects the two-feature columns.  The test
// count stands before the training count, as users read the table.
inline py::object region_table(const Call &c, py::list records, bool two, py::object f1,
                               py::object f2, const std::string &score_name) {
    py::list keys;
    keys.append("lb1");
    keys.append("ub1");
    if (two) {
        keys.append("lb2");
        keys.append("ub2");
    }
    for (const char *k : {"#Test", "#Train"})
        keys.append(k);
    keys.append("test_" + score_name);
    keys.append("train_" + score_name);
    keys.append("Gap");
    py::dict rename;
    rename["lb1"] = py::str("[") + f1;
    rename["ub1"] = f1 + py::str(")");
    if (two) {
        rename["lb2"] = py::str("[") + f2;
        rename["ub2"] = f2 + py::str(")");
    }
    // Column by column: a frame built from the whole records (score arrays
    // included) and then cut down costs more than the analysis itself on
    // small data.  Names that coincide after renaming keep the general form,
    // which allows repeated columns.
    py::dict columns;
    for (py::handle key : keys) {
        py::object name = rename.contains(key) ? py::object(rename[key]) : py::reinterpret_borrow<py::object>(key);
        if (columns.contains(name)) {
            py::object frame = c.global("pd").attr("DataFrame")(records);
            py::object all = py::slice(py::none(), py::none(), py::none());
            py::object picked = frame.attr("loc")[py::make_tuple(all, keys)];
            return picked.attr("rename")(py::arg("columns") = rename);
        }
        py::list values;
        for (py::handle record : records)
            values.append(record[key]);
        columns[name] = values;
    }
    return c.global("pd").attr("DataFrame")(columns);
}

}  // namespace slicing
}  // namespace vantrel
