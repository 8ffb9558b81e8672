/*
 * Turns the text typed into a form row into checked Python lists. The number readers share one
 * path: literal_items parses the text with Python's ast.literal_eval, each item is then tested,
 * and check_count compares the length where the caller asks for one. layer_size_choices splits at
 * semicolons and hands each piece to layer_sizes, while feature_names splits its text by hand
 * because bare names are not literals. Text that fails a check ends in a FormTextError that begins
 * with the row's name, so no partly read list is returned.
 */
#include "form_text.hpp"

#include <cmath>
#include <vector>

namespace trainboard {

namespace vt = vantrel;

namespace {

std::string strip(const std::string &s) {
    const char *blanks = " \t\r\n\f\v";
    size_t a = s.find_first_not_of(blanks);
    if (a == std::string::npos)
        return "";
    size_t b = s.find_last_not_of(blanks);
    return s.substr(a, b - a + 1);
}

std::string shown(const std::string &s) { return "'" + s + "'"; }

// The items of a list literal whose brackets may be left out.
py::list literal_items(const vt::Call &c, py::handle text, const std::string &row, const char *example) {
    if (!py::isinstance<py::str>(text))
        throw FormTextError(row + ": expected a text such as " + example + ", got " + vt::str(py::repr(text)));
    std::string t = strip(vt::str(text));
    if (t.empty())
        throw FormTextError(row + ": the text is empty; write a list such as " + example);
    // The first character alone decides on the wrapping: "40, 40" becomes "[40, 40]", while
    // "(64,)" stays as it is and parses as a tuple. "(64)" parses as the plain number 64 and is
    // refused by the type test below.
    std::string source = (t.front() == '[' || t.front() == '(') ? t : "[" + t + "]";
    py::object value;
    try {
        value = c.global("ast").attr("literal_eval")(source);
    } catch (py::error_already_set &e) {
        // Exceptions outside Exception, such as KeyboardInterrupt, go on to the caller; a syntax
        // or value error in the text becomes the row's message.
        if (!e.matches(PyExc_Exception))
            throw;
        throw FormTextError(row + ": " + shown(t) + " is not a list such as " + example);
    }
    if (!py::isinstance<py::list>(value) && !py::isinstance<py::tuple>(value))
        throw FormTextError(row + ": " + shown(t) + " is not a list such as " + example);
    return py::list(value);
}

// Python's bool is a subclass of int, so PyLong_Check alone would take True as the number 1.
bool is_whole(py::handle x) { return PyLong_Check(x.ptr()) && !PyBool_Check(x.ptr()); }

// The largest count a row takes (epochs, units of a layer): what the
// training libraries hold in a 32-bit integer.
constexpr long long largest_count = 2147483647LL;

// A number as the message shows it; a text of hundreds of digits is cut.
std::string shown_number(py::handle x) {
    std::string text = vt::str(py::repr(x));
    return text.size() > 24 ? text.substr(0, 20) + "..." : text;
}

// A whole number of `x` between 1 and largest_count; compared as Python
// numbers, so that no number is too large to be refused with the row.
bool is_count(py::handle x) {
    if (!is_whole(x))
        return false;
    // Each comparison gives 1, 0 or -1 with a Python error set; the -1 has to be caught before the
    // results are used as truth values.
    int small = PyObject_RichCompareBool(x.ptr(), py::int_(1).ptr(), Py_LT);
    int large = PyObject_RichCompareBool(x.ptr(), py::int_(largest_count).ptr(), Py_GT);
    if (small < 0 || large < 0)
        throw py::error_already_set();
    return !small && !large;
}

std::string count_range() { return "between 1 and " + std::to_string(largest_count); }

// The value of a whole or decimal number as a double; false when it is no
// number or too large for one.
bool as_double(py::handle x, double &v) {
    if (!is_whole(x) && !PyFloat_Check(x.ptr()))
        return false;
    v = PyFloat_AsDouble(x.ptr());
    // -1.0 is both a real value and the error mark, so the error state tells them apart. An
    // integer such as 10**400 overflows here; the error is cleared so that it does not surface in
    // a later Python call.
    if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return true;
}

// A count of 0 accepts every length, the empty list included.
void check_count(const py::list &items, size_t count, const std::string &row, const std::string &text) {
    if (count && py::len(items) != count)
        throw FormTextError(row + ": " + shown(text) + " has " + std::to_string(py::len(items)) +
                            " values; it needs " + std::to_string(count));
}

}  // namespace

py::list whole_numbers(const vt::Call &c, py::handle text, const std::string &row, size_t count) {
    py::list items = literal_items(c, text, row, "1000, 1000, 1000");
    py::list out;
    for (py::handle x : items) {
        if (!is_count(x))
            throw FormTextError(row + ": " + shown_number(x) + " is not a whole number " + count_range());
        out.append(x);
    }
    // The length is tested after the items, so a bad item is reported ahead of a wrong count.
    check_count(out, count, row, strip(vt::str(text)));
    return out;
}

py::list decimal_numbers(const vt::Call &c, py::handle text, const std::string &row, size_t count) {
    py::list items = literal_items(c, text, row, "1e-3, 1e-3, 1e-4");
    py::list out;
    for (py::handle x : items) {
        double v = 0.0;
        // as_double has to run first because it fills v. The finite test refuses a literal such as
        // 1e999, which Python reads as infinity.
        if (!as_double(x, v) || !std::isfinite(v) || v <= 0)
            throw FormTextError(row + ": " + shown_number(x) + " is not a finite positive number");
        out.append(py::float_(v));
    }
    check_count(out, count, row, strip(vt::str(text)));
    return out;
}

py::list layer_sizes(const vt::Call &c, py::handle text, const std::string &row) {
    py::list items = literal_items(c, text, row, "[40, 40]");
    // The item loop would pass "[]" without complaint, so the empty list is refused here.
    if (py::len(items) == 0)
        throw FormTextError(row + ": no layer size given; write a list such as [40, 40]");
    py::list out;
    for (py::handle x : items) {
        if (!is_count(x))
            throw FormTextError(row + ": " + shown_number(x) + " is not a layer size (a whole number " + count_range() +
                                ")");
        out.append(x);
    }
    return out;
}

py::list feature_names(py::handle text, py::handle names, const std::string &row) {
    if (!py::isinstance<py::str>(text))
        throw FormTextError(row + ": expected a text of feature names, got " + vt::str(py::repr(text)));
    std::vector<std::string> known;
    for (py::handle n : names)
        known.push_back(vt::str(n));
    std::string t = strip(vt::str(text));
    py::list out;
    if (t.empty())
        return out;
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']')
        t = strip(t.substr(1, t.size() - 2));
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        size_t comma = t.find(',', start);
        // After a trailing comma start equals t.size(); find then returns npos and substr gives an
        // empty piece rather than throwing.
        pieces.push_back(strip(t.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // A trailing comma is allowed.
    if (pieces.size() > 1 && pieces.back().empty())
        pieces.pop_back();
    const long long n = static_cast<long long>(known.size());
    for (const std::string &p : pieces) {
        if (p.empty())
            throw FormTextError(row + ": " + shown(t) + " has an empty item; separate the features by single commas");
        std::string name;
        // The length test keeps a lone quote from counting as its own closing quote. Quoted digits
        // are taken as a name, not as a position.
        if (p.size() >= 2 && (p.front() == '"' || p.front() == '\'') && p.back() == p.front()) {
            name = strip(p.substr(1, p.size() - 2));
        } else {
            size_t digits = (p[0] == '-' || p[0] == '+') ? 1 : 0;
            // A sign needs at least one digit after it, so "-" alone is read as a name.
            bool position = digits < p.size() && p.find_first_not_of("0123456789", digits) == std::string::npos;
            if (position) {
                // More digits than any feature count: out of range, not an overflow.
                bool huge = p.size() - digits > 15;
                long long at = huge ? n : std::stoll(p.substr(p[0] == '+' ? 1 : 0));
                if (huge || at < -n || at >= n)
                    throw FormTextError(row + ": there is no feature at position " + p + "; positions run from 0 to " +
                                        std::to_string(n - 1));
                // With three features, -1 becomes index 2 and -3 becomes index 0.
                name = known[static_cast<size_t>(at < 0 ? at + n : at)];
            } else {
                name = p;
            }
        }
        bool found = false;
        // The match is exact, case included. A name taken from a position is found by
        // construction; the search matters for quoted and bare names.
        for (const auto &k : known)
            found = found || k == name;
        if (!found) {
            std::string list;
            for (size_t i = 0; i < known.size() && i < 12; ++i)
                list += (i ? ", " : "") + known[i];
            if (known.size() > 12)
                list += ", ...";
            throw FormTextError(row + ": unknown feature name " + shown(name) + "; the features are " + list);
        }
        out.append(py::str(name));
    }
    return out;
}

// "[20, ]; [40, 40]" gives [[20], [40, 40]]. Blank pieces are skipped, so a trailing or doubled
// semicolon is accepted, but a text of nothing except blanks and semicolons is refused at the end.
py::list layer_size_choices(const vt::Call &c, py::handle text, const std::string &row) {
    if (!py::isinstance<py::str>(text))
        throw FormTextError(row + ": expected a text such as [20, ]; [40, 40], got " + vt::str(py::repr(text)));
    std::string t = vt::str(text);
    py::list choices;
    size_t start = 0;
    while (true) {
        size_t semi = t.find(';', start);
        std::string piece = strip(t.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
        if (!piece.empty())
            choices.append(layer_sizes(c, py::str(piece), row));
        if (semi == std::string::npos)
            break;
        start = semi + 1;
    }
    if (py::len(choices) == 0)
        throw FormTextError(row + ": no layer sizes given; write one or more lists separated by \";\", such as [20, ]; [40, 40]");
    return choices;
}

}  // namespace trainboard
