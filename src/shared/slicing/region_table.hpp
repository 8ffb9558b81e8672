// The region table: one row per region statistics record, in record order,
// with the bounds headed by the features' names and the bracket that closes
// them.
#pragma once

#include <vantrel/vantrel.hpp>

#include "bound_text.hpp"
#include "membership.hpp"
#include "py_bridge.hpp"

#include <cmath>
#include <string>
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

// How a table shows every record's box: which ends are closed and the
// bounds it prints, both decided on the reference rows (the rows the regions
// were searched on and counted on), so that the printed box holds the rows
// counted.
struct RegionLayout {
    std::vector<RegionClosure> closed;
    std::vector<PrintedBox> printed;
};

// The layout of `records` over `reference`; `closed`, when given, holds the
// closed ends the analysis already decided.
inline RegionLayout region_layout(py::handle reference, py::list fidx, py::list records,
                                  const std::vector<RegionClosure> *closed = nullptr) {
    const bool two = py::len(fidx) != 1;
    F64Array x = as_f64(reference);
    VecView c1 = column(x, py::cast<py::ssize_t>(fidx[0]));
    VecView c2 = two ? column(x, py::cast<py::ssize_t>(fidx[1])) : c1;
    std::vector<RegionBox> boxes = record_boxes(records, two);
    RegionLayout out;
    if (closed) {
        out.closed = *closed;
    } else {
        BoxRows<VecView> rows(c1, &c2, boxes.size());
        for (const RegionBox &box : boxes)
            out.closed.push_back(rows.closure(box));
    }
    out.printed = printed_boxes(c1, two ? &c2 : nullptr, boxes, out.closed);
    return out;
}

// Kept beside the region statistics, so that a table built later shows the
// regions as the analysis counted them.
inline void store_region_layout(py::handle self, const RegionLayout &layout) {
    py::list ends, printed;
    for (const auto &k : layout.closed)
        ends.append(py::make_tuple(py::bool_(k.top1), py::bool_(k.top2)));
    for (const auto &p : layout.printed)
        printed.append(py::make_tuple(p.lb1, p.ub1, p.lb2, p.ub2));
    self.attr("_closed_ends") = ends;
    self.attr("_printed_bounds") = printed;
}

// The stored layout of `records`, or, when none matches them, the layout
// decided anew on the rows the regions were searched on (`x`, `fidx`).
inline RegionLayout stored_region_layout(py::handle self, py::list records) {
    py::object ends = py::getattr(self, "_closed_ends", py::none());
    py::object printed = py::getattr(self, "_printed_bounds", py::none());
    const size_t n = py::len(records);
    if (ends.is_none() || printed.is_none() || py::len(ends) != n || py::len(printed) != n)
        return region_layout(self.attr("x"), py::list(self.attr("fidx")), records);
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
// records; beside them the table keeps, per bound column and row label, the
// printed value of the layout: the number with the digits a reader needs to
// see the same rows.  The test count stands before the training count, as
// users read the table.  The result is the calling module's RegionTable.
inline py::object region_table(const Call &c, py::list records, bool two, py::object f1, py::object f2,
                               const std::string &score_name, const RegionLayout &layout) {
    py::object series = c.global("pd").attr("Series");
    py::object nan = py::float_(std::nan(""));
    py::list names, columns, bound_names;
    py::dict printed_by_column;
    const std::vector<RegionBox> exact = record_boxes(records, two);
    auto bounds = [&](py::object name, bool second) {
        py::list lower, open_upper, closed_upper;
        py::dict lower_printed, open_printed, closed_printed;
        bool any_open = false, any_closed = false;
        for (size_t k = 0; k < layout.printed.size(); ++k) {
            const bool top = second ? layout.closed[k].top2 : layout.closed[k].top1;
            const PrintedBox &p = layout.printed[k];
            const RegionBox &b = exact[k];
            py::int_ label(k);
            py::float_ lb(second ? b.lb2 : b.lb1), ub(second ? b.ub2 : b.ub1);
            lower.append(lb);
            open_upper.append(top ? nan : py::object(ub));
            closed_upper.append(top ? py::object(ub) : nan);
            lower_printed[label] = py::make_tuple(lb, py::float_(second ? p.lb2 : p.lb1));
            (top ? closed_printed : open_printed)[label] = py::make_tuple(ub, py::float_(second ? p.ub2 : p.ub1));
            any_open |= !top;
            any_closed |= top;
        }
        auto add = [&](py::object header, py::list values, py::dict printed) {
            names.append(header);
            bound_names.append(header);
            columns.append(series(values, py::arg("dtype") = "float64"));
            // a feature named like the other gives the same header twice
            py::object known = printed_by_column.attr("get")(header);
            if (known.is_none())
                printed_by_column[header] = printed;
            else
                for (auto item : printed)
                    known.attr("setdefault")(item.first, item.second);
        };
        add(py::str("[") + name, lower, lower_printed);
        if (any_open)
            add(name + py::str(")"), open_upper, open_printed);
        if (any_closed)
            add(name + py::str("]"), closed_upper, closed_printed);
    };
    bounds(f1, false);
    if (two)
        bounds(f2, true);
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
    frame.attr("_printed_bounds") = printed_by_column;
    return frame;
}

}  // namespace slicing
}  // namespace vantrel
