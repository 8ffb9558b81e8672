// The region table: one row per region statistics record, in record order,
// with the bounds headed by the features' names and the bracket that closes
// them.
#pragma once

#include <vantrel/vantrel.hpp>

#include "bound_text.hpp"
#include "door_checks.hpp"
#include "membership.hpp"
#include "py_bridge.hpp"
#include "region_table_class.hpp"

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {
namespace slicing {

namespace py = pybind11;

inline std::vector<RegionBox> record_boxes(py::list records, bool two) {
    std::vector<RegionBox> out;
    out.reserve(py::len(records));
    for (py::handle r : records) {
        RegionBox box;
        box.lb1 = to_double(r["lb1"]);
        box.ub1 = to_double(r["ub1"]);
        box.two = two;
        if (two) {
            box.lb2 = to_double(r["lb2"]);
            box.ub2 = to_double(r["ub2"]);
        }
        out.push_back(box);
    }
    return out;
}

// How a table shows every record's box: which ends are closed (decided on
// the test rows, the rows the regions were searched on and counted on) and
// the bounds it prints (each over its feature's test and training rows), so
// that the printed box holds the rows counted.
struct RegionLayout {
    std::vector<RegionClosure> closed;
    std::vector<PrintedBox> printed;
};

// The layout of `records` over `test_x` and `train_x` (None where the
// training rows are not known); `closed`, when given, holds the closed ends
// the analysis already decided.
inline RegionLayout region_layout(py::handle test_x, py::handle train_x, py::list fidx, py::list records,
                                  const std::vector<RegionClosure> *closed = nullptr) {
    const bool two = py::len(fidx) != 1;
    const py::ssize_t j1 = py::cast<py::ssize_t>(fidx[0]), j2 = two ? py::cast<py::ssize_t>(fidx[1]) : j1;
    F64Array x = slicing_numbers(test_x);
    VecView c1 = column(x, j1), c2 = column(x, j2);
    const bool trained = !train_x.is_none();
    F64Array t = trained ? slicing_numbers(train_x) : F64Array();
    VecView t1 = trained ? column(t, j1) : VecView{}, t2 = trained ? column(t, j2) : VecView{};
    std::vector<RegionBox> boxes = record_boxes(records, two);
    RegionLayout out;
    if (closed) {
        out.closed = *closed;
    } else {
        BoxRows<VecView> rows(c1, &c2, boxes.size());
        for (const RegionBox &box : boxes)
            out.closed.push_back(rows.closure(box));
    }
    out.printed = printed_boxes(c1, two ? &c2 : nullptr, trained ? &t1 : nullptr, trained && two ? &t2 : nullptr,
                                boxes, out.closed);
    return out;
}

// Kept beside the region statistics, so that a table built later shows the
// regions as the analysis counted them; the training rows are kept (not
// copied) for a layout decided anew on records changed since.
inline void store_region_layout(py::handle self, const RegionLayout &layout, py::handle train_x) {
    py::list ends, printed;
    for (const auto &k : layout.closed)
        ends.append(py::make_tuple(py::bool_(k.top1), py::bool_(k.top2)));
    for (const auto &p : layout.printed)
        printed.append(py::make_tuple(p.lb1, p.ub1, p.lb2, p.ub2));
    self.attr("_closed_ends") = ends;
    self.attr("_printed_bounds") = printed;
    self.attr("_training_rows") = train_x;
}

// The stored layout of `records`, or, when none matches them, the layout
// decided anew on the rows the regions were searched on (`x`, `fidx`) and
// the training rows of the analysis.
inline RegionLayout stored_region_layout(py::handle self, py::list records) {
    py::object ends = py::getattr(self, "_closed_ends", py::none());
    py::object printed = py::getattr(self, "_printed_bounds", py::none());
    const size_t n = py::len(records);
    if (ends.is_none() || printed.is_none() || py::len(ends) != n || py::len(printed) != n)
        return region_layout(self.attr("x"), py::getattr(self, "_training_rows", py::none()),
                             py::list(self.attr("fidx")), records);
    RegionLayout out;
    for (py::handle e : ends) {
        RegionClosure k;
        k.top1 = py::cast<bool>(e[py::int_(0)]);
        k.top2 = py::cast<bool>(e[py::int_(1)]);
        out.closed.push_back(k);
    }
    for (py::handle b : printed) {
        PrintedBox p;
        p.lb1 = to_double(b[py::int_(0)]);
        p.ub1 = to_double(b[py::int_(1)]);
        p.lb2 = to_double(b[py::int_(2)]);
        p.ub2 = to_double(b[py::int_(3)]);
        out.printed.push_back(p);
    }
    return out;
}

// `records` is non-empty and `layout` holds one entry per record; `two`
// selects the two-feature columns.  A feature's lower bounds are headed
// "[" + name; its upper bounds "name)" where the interval is open and
// "name]" where it is closed, each column holding NaN in the rows of the
// other kind and appearing only when some row is of its kind.  The bounds
// are the records' own, so that callers find the table's numbers in the
// records; beside them the table keeps, per bound column, the text of each
// exact bound it holds (column_texts): a bound's text depends on its value
// alone, so any view of the table finds it without the row it stood in.
// The test count stands before the training count, as users read the
// table.  The result is the calling module's RegionTable.
inline py::object region_table(const Call &c, py::list records, bool two, py::object f1, py::object f2,
                               const std::string &score_name, const RegionLayout &layout) {
    py::object series = c.global("pd").attr("Series");
    py::object nan = py::float_(std::nan(""));
    py::list names, columns, bound_names;
    // header text -> (header, the column's exact and printed bounds)
    std::map<std::string, std::pair<py::object, std::vector<std::pair<double, double>>>> cells_by_column;
    const std::vector<RegionBox> exact = record_boxes(records, two);
    auto bounds = [&](py::object name, bool second) {
        py::list lower, open_upper, closed_upper;
        std::vector<std::pair<double, double>> lower_cells, open_cells, closed_cells;
        for (size_t k = 0; k < layout.printed.size(); ++k) {
            const bool top = second ? layout.closed[k].top2 : layout.closed[k].top1;
            const PrintedBox &p = layout.printed[k];
            const RegionBox &b = exact[k];
            const double lb = second ? b.lb2 : b.lb1, ub = second ? b.ub2 : b.ub1;
            lower.append(py::float_(lb));
            open_upper.append(top ? nan : py::object(py::float_(ub)));
            closed_upper.append(top ? py::object(py::float_(ub)) : nan);
            lower_cells.emplace_back(lb, second ? p.lb2 : p.lb1);
            (top ? closed_cells : open_cells).emplace_back(ub, second ? p.ub2 : p.ub1);
        }
        auto add = [&](py::object header, py::list values, const std::vector<std::pair<double, double>> &cells) {
            names.append(header);
            bound_names.append(header);
            columns.append(series(values, py::arg("dtype") = "float64"));
            // a feature named like the other gives the same header twice
            auto &known = cells_by_column[py::str(header).cast<std::string>()];
            known.first = header;
            known.second.insert(known.second.end(), cells.begin(), cells.end());
        };
        add(py::str("[") + name, lower, lower_cells);
        if (!open_cells.empty())
            add(name + py::str(")"), open_upper, open_cells);
        if (!closed_cells.empty())
            add(name + py::str("]"), closed_upper, closed_cells);
    };
    bounds(f1, false);
    if (two)
        bounds(f2, true);
    py::dict texts_by_column;
    for (const auto &entry : cells_by_column)
        texts_by_column[entry.second.first] = column_texts(entry.second.second);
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
    py::object frame = c.global("RegionTable")(by_position);
    frame.attr("columns") = names;
    frame.attr("_bound_columns") = bound_names;
    frame.attr("_printed_bounds") = texts_by_column;
    return frame;
}

}  // namespace slicing
}  // namespace vantrel
