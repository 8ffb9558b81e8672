// The region table: one row per region statistics record, in record order,
// with the bounds headed by the features' names and the bracket that closes
// them.
#pragma once

#include <vantrel/vantrel.hpp>

#include "membership.hpp"
#include "py_bridge.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace vantrel {
namespace slicing {

namespace py = pybind11;

// The closed ends of every record's box, decided on the reference rows (the
// rows the regions were searched on) as the region statistics decide them.
inline std::vector<RegionClosure> record_closures(py::handle reference, py::list fidx, py::list records) {
    const bool two = py::len(fidx) != 1;
    F64Array x = as_f64(reference);
    VecView c1 = column(x, py::cast<py::ssize_t>(fidx[0]));
    VecView c2 = two ? column(x, py::cast<py::ssize_t>(fidx[1])) : c1;
    BoxRows<VecView> boxes(c1, &c2, py::len(records));
    std::vector<RegionClosure> out;
    for (py::handle r : records) {
        RegionBox box;
        box.lb1 = to_double(r["lb1"]);
        box.ub1 = to_double(r["ub1"]);
        box.two = two;
        if (two) {
            box.lb2 = to_double(r["lb2"]);
            box.ub2 = to_double(r["ub2"]);
        }
        out.push_back(boxes.closure(box));
    }
    return out;
}

// `records` is non-empty and `closed` holds one entry per record; `two`
// selects the two-feature columns.  A feature's lower bounds are headed
// "[" + name; its upper bounds "name)" where the interval is open and
// "name]" where it is closed, each column holding NaN in the rows of the
// other kind and appearing only when some row is of its kind.  The test
// count stands before the training count, as users read the table.
inline py::object region_table(const Call &c, py::list records, bool two, py::object f1, py::object f2,
                               const std::string &score_name, const std::vector<RegionClosure> &closed) {
    py::object series = c.global("pd").attr("Series");
    py::object nan = py::float_(std::nan(""));
    py::list names, columns;
    auto bounds = [&](py::object name, const char *lb, const char *ub, bool second) {
        py::list lower, open_upper, closed_upper;
        bool any_open = false, any_closed = false;
        size_t k = 0;
        for (py::handle r : records) {
            const bool top = second ? closed[k].top2 : closed[k].top1;
            lower.append(r[lb]);
            open_upper.append(top ? nan : py::object(r[ub]));
            closed_upper.append(top ? py::object(r[ub]) : nan);
            any_open |= !top;
            any_closed |= top;
            ++k;
        }
        names.append(py::str("[") + name);
        columns.append(series(lower));
        if (any_open) {
            names.append(name + py::str(")"));
            columns.append(series(open_upper));
        }
        if (any_closed) {
            names.append(name + py::str("]"));
            columns.append(series(closed_upper));
        }
    };
    bounds(f1, "lb1", "ub1", false);
    if (two)
        bounds(f2, "lb2", "ub2", true);
    py::list keys;
    for (const char *key : {"#Test", "#Train"})
        keys.append(key);
    keys.append("test_" + score_name);
    keys.append("train_" + score_name);
    keys.append("Gap");
    for (py::handle key : keys) {
        py::list values;
        for (py::handle record : records)
            values.append(record[key]);
        names.append(key);
        columns.append(series(values));
    }
    // Columns by position, named afterwards: names that coincide (a feature
    // named like a statistic) are kept as repeated columns.
    py::dict by_position;
    for (size_t j = 0; j < py::len(columns); ++j)
        by_position[py::int_(j)] = columns[j];
    py::object frame = c.global("pd").attr("DataFrame")(by_position);
    frame.attr("columns") = names;
    return frame;
}

}  // namespace slicing
}  // namespace vantrel
