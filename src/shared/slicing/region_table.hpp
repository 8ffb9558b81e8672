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
    py::object frame = c.global("pd").attr("DataFrame")(records);
    py::object all = py::slice(py::none(), py::none(), py::none());
    py::object picked = frame.attr("loc")[py::make_tuple(all, keys)];
    return picked.attr("rename")(py::arg("columns") = rename);
}

}  // namespace slicing
}  // namespace vantrel
