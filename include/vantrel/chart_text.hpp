// Names a user chose (features, classes, models) as chart text.
//
// matplotlib reads the text between two `$` of a title, label, tick label,
// legend entry or annotation as mathematics: a column called
// `amount_$_total_$` fails the whole chart with a parse error when it is
// drawn, and `$x^2$` is drawn as a formula.  Every `$` is escaped instead,
// which leaves matplotlib no formula to find; it then shows each `\$` as the
// `$` it stands for, and a `\$` the user wrote stays `\$`.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace vantrel {

namespace py = pybind11;

inline std::string chart_text(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        if (ch == '$')
            out += '\\';
        out += ch;
    }
    return out;
}

// The name's text (str() of any other object) with every `$` escaped.
inline py::str chart_text(py::handle name) {
    return py::str(chart_text(std::string(py::str(name))));
}

// Each name of an iterable as chart text, in order.
inline py::list chart_texts(py::handle names) {
    py::list out;
    for (py::handle name : names)
        out.append(chart_text(name));
    return out;
}

// Values of a column a chart draws as categories: a text value gets its
// `$` escaped, any other value (a number, a missing value) stays as it is,
// so the chart still orders and groups the levels as before.
inline py::list chart_levels(py::handle values) {
    py::list out;
    for (py::handle v : values) {
        if (PyUnicode_Check(v.ptr()))
            out.append(chart_text(v));
        else
            out.append(v);
    }
    return out;
}

}  // namespace vantrel
