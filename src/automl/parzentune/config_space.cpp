// ConfigSpace entries: "continuous" (a uniform draw over "Range", turned into
// the value by "Wrapper"), "integer" (one of the numbers of "Mapping") and
// "categorical" (one of the elements of "Mapping").
#include "config_space.hpp"

#include "grid_position.hpp"

#include <string>

namespace parzentune {

namespace {

// Unknown is a value and not an error, so each caller decides: append_dimensions refuses such an
// entry and decode_point skips it.
enum class Kind { Continuous, Integer, Categorical, Unknown };

// Compares with Python equality, so a "Type" that is not a string, such as None, ends as Unknown
// instead of failing a conversion. Case matters.
Kind kind_of(py::handle type) {
    if (type.equal(py::str("continuous")))
        return Kind::Continuous;
    if (type.equal(py::str("integer")))
        return Kind::Integer;
    if (type.equal(py::str("categorical")))
        return Kind::Categorical;
    return Kind::Unknown;
}

// Uses the repr, so text names appear quoted and names of other types still print.
std::string named(py::handle name) { return "Parameter " + std::string(py::repr(name)); }

// The log heads its last two columns "Score" and "Time" and the record gets
// them as keys after the call: a parameter of either name would be
// overwritten and lost from the log.
void refuse_reserved_name(py::handle name) {
    for (const char *reserved : {"Score", "Time"})
        if (name.equal(py::str(reserved)))
            throw py::value_error(named(name) + ": the name \"" + reserved +
                                  "\" is reserved for the log's " + reserved +
                                  " column; rename the parameter.");
}

py::object uniform_dimension(py::handle hp, py::handle name, py::handle entry) {
    py::object range = entry["Range"];
    py::object low = range[py::int_(0)];
    py::object high = range[py::int_(1)];
    // The comparison has three outcomes: -1 for a Python error, which is passed on, 0 for false
    // and 1 for true. Equal bounds are refused, and so is a NaN bound, because it never compares
    // as below.
    int below = PyObject_RichCompareBool(low.ptr(), high.ptr(), Py_LT);
    if (below < 0)
        throw py::error_already_set();
    if (!below)
        throw py::value_error(named(name) + ": \"Range\" needs a low bound below its high bound, got " +
                              std::string(py::repr(low)) + " and " + std::string(py::repr(high)) + ".");
    return hp.attr("uniform")(name, low, high);
}

// Samples a position in "Mapping", not a value: for [10, 20, 50] the draw is 0, 1 or 2, and
// decode_point turns it back into the value. A single value would make both bounds 0, an empty
// interval, hence the minimum of two.
py::object integer_dimension(py::handle hp, py::handle name, py::handle entry) {
    py::object mapping = entry["Mapping"];
    Py_ssize_t n = py::len(mapping);
    if (n < 2)
        throw py::value_error(named(name) + ": an integer \"Mapping\" needs at least two values, got " +
                              std::to_string(n) + ".");
    return hp.attr("quniform")(name, 0, n - 1, 1);
}

py::object categorical_dimension(py::handle hp, py::handle name, py::handle entry) {
    py::object mapping = entry["Mapping"];
    Py_ssize_t n = py::len(mapping);
    if (n < 1)
        throw py::value_error(named(name) + ": a categorical \"Mapping\" needs at least one value, got none.");
    // randint excludes its upper bound, so the draw is 0 .. n-1, a valid index. One element is
    // enough here and is then always drawn.
    return hp.attr("randint")(name, n);
}

// Linear search by Python equality; the index found is also the parameter's place in a sampled
// point.
Py_ssize_t position_of(py::handle name, py::handle para_names) {
    Py_ssize_t i = 0;
    for (py::handle known : para_names) {
        if (known.equal(name))
            return i;
        ++i;
    }
    // The KeyError carries the name object itself, as a failed dict lookup would.
    PyErr_SetObject(PyExc_KeyError, name.ptr());
    throw py::error_already_set();
}

}  // namespace

// The list is passed by value, but that copies only the reference: the dimensions land in the
// caller's own list. When an entry is refused, those appended before it remain there.
void append_dimensions(py::list space, py::handle hp, py::handle config) {
    for (py::handle item : config.attr("items")()) {
        py::object name = item[py::int_(0)];
        py::object entry = item[py::int_(1)];
        refuse_reserved_name(name);
        py::object type = entry["Type"];
        switch (kind_of(type)) {
        case Kind::Continuous:
            space.append(uniform_dimension(hp, name, entry));
            break;
        case Kind::Integer:
            space.append(integer_dimension(hp, name, entry));
            break;
        case Kind::Categorical:
            space.append(categorical_dimension(hp, name, entry));
            break;
        case Kind::Unknown:
            throw py::value_error(named(name) + " has an unknown \"Type\" " + std::string(py::repr(type)) +
                                  "; expected \"continuous\", \"integer\" or \"categorical\".");
        }
    }
}

// Values are found by name through para_names and not by the config's present order, so reordering
// the config after set-up does not mix up parameters.
py::dict decode_point(py::handle config, py::handle para_names, py::handle point) {
    py::dict record;
    for (py::handle item : config.attr("items")()) {
        py::object name = item[py::int_(0)];
        py::object entry = item[py::int_(1)];
        Kind kind = kind_of(entry["Type"]);
        // Skipped before the position lookup, so such an entry leaves no key in the record.
        if (kind == Kind::Unknown)
            continue;
        py::object value = point[py::int_(position_of(name, para_names))];
        switch (kind) {
        case Kind::Continuous:
            // "Wrapper" receives a plain Python float whatever numeric type the sampler gave.
            record[name] = entry["Wrapper"](py::float_(value));
            break;
        case Kind::Integer: {
            py::object mapping = entry["Mapping"];
            auto n = static_cast<std::size_t>(py::len(mapping));
            // For the mapping [10, 20, 50], a coordinate of 1.0 gives position 1 and so the value
            // 20.
            std::size_t at = grid_position(py::float_(value).cast<double>(), n);
            py::object chosen = mapping[py::int_(at)];
            // The record gets a Python int, so a mapping element of 2.0 is stored as 2.
            record[name] = py::int_(chosen);
            break;
        }
        case Kind::Categorical:
            // The sampled value is itself the index, as drawn by randint, and the element is
            // stored without conversion.
            record[name] = entry["Mapping"][value];
            break;
        // Already skipped above; the case only keeps the switch complete.
        case Kind::Unknown:
            break;
        }
    }
    return record;
}

py::object searchable_space(py::handle hp, py::handle space) {
    if (py::len(space) > 0)
        return py::reinterpret_borrow<py::object>(space);
    // The only option is an empty tuple, so the sampled point is (). That suits decode_point,
    // which indexes nothing when the config has no entries.
    py::list one_choice;
    one_choice.append(py::tuple());
    return hp.attr("choice")("(no parameters)", one_choice);
}

}  // namespace parzentune
