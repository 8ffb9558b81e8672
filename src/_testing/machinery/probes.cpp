// Native functions that exercise one piece of the machinery each.
#include "probes.hpp"

#include <memory>
#include <stdexcept>
#include <string>

namespace machinery {

namespace vt = vantrel;
using vt::Param;

namespace {

// Throws the C++ exception called `kind`, as engine code might.
[[noreturn]] void throw_cpp(const std::string &kind) {
    // A list never converts to a double, so the cast itself throws pybind11's cast_error; the
    // result is cast to void because it is never used.
    if (kind == "cast")
        (void)py::cast<double>(py::list());
    // The kinds mix pybind11's own exception types, which name a Python error, with plain standard
    // ones that carry only a C++ type and a text.
    if (kind == "value")
        throw py::value_error("a value error from C++");
    if (kind == "runtime")
        throw std::runtime_error("a runtime error from C++");
    if (kind == "out_of_range")
        throw std::out_of_range("an index out of range in C++");
    if (kind == "logic")
        throw std::logic_error("a logic error from C++");
    if (kind == "bad_alloc")
        throw std::bad_alloc();
    // An int does not derive from std::exception, so a handler that catches only that base class
    // misses it.
    if (kind == "int")
        throw 42;
    // Every kind not matched above ends here as a KeyError holding that text, which is also what
    // lets the function be noreturn.
    throw py::key_error(kind);
}

// No return statement is needed because throw_cpp never comes back.
py::object raise_cpp(vt::Call &c) { throw_cpp(py::str(c.arg("kind"))); }

// with ctx as entered: return body(entered), with the body optionally
// followed by a C++ throw.
py::object run_with(vt::Call &c) {
    py::object body = c.arg("body"), kind = c.arg("cpp_error");
    // Both arguments are fetched before the block is entered, so the lambda can take them by
    // reference while with_block runs it.
    return vt::with_block(c.arg("ctx"), [&](py::object entered) -> py::object {
        py::object result = body.is_none() ? py::object(py::none()) : body(entered);
        // The throw comes after the body has run, so the body's side effects stay while its result
        // is dropped.
        if (!kind.is_none())
            throw_cpp(py::str(kind));
        return result;
    });
}

// The arguments as a dict, read by name.
py::object args_by_name(vt::Call &c) {
    py::dict out;
    // These four names must match the parameters that register_probes declares for args_by_name.
    for (const char *name : {"first", "second", "rest", "options"})
        out[name] = c.arg(name);
    return std::move(out);
}

// Asks for a name the function was not declared with: its single parameter is "value".
py::object unknown_arg(vt::Call &c) { return c.arg("nowhere"); }

// The cast throws when the value cannot become a double; 1.5 comes back as 3.0.
py::object convert_float(vt::Call &c) { return py::float_(c.arg("value").cast<double>() * 2); }

// counter(step): a closure over a one-element list, adding step on each call.
py::object counter_body(vt::Call &c) {
    // The list plays the part of a Python closure cell: its one element is replaced while the list
    // stays the same object, so the next call goes on from the new total. With start 0 and the
    // default step, calls return 1, 2, 3.
    py::list total = c.capture(0);
    total[0] = py::object(total[0]) + c.arg("step");
    return total[0];
}

// Each call builds a fresh list, so two counters never share a total.
py::object make_counter(vt::Call &c) {
    py::list total;
    total.append(c.arg("start"));
    return vt::make_closure(c.globals(), "counter", "make_counter.<locals>.counter", {{"step", py::int_(1)}},
                            counter_body, {total});
}

// Used both to register scale_body and to build closures over it, so the two places have to keep
// naming the same string.
const char *const scaler_qualname = "make_scaler.<locals>.scale";

// Capture 0 is the factor given to make_scaler; with factor 2, an x of 3 gives 6.
py::object scale_body(vt::Call &c) { return c.arg("x") * c.capture(0); }

// Passes only the captured values: the body and the parameter x come from the register_closure
// call in register_probes.
py::object make_scaler(vt::Call &c) { return vt::make_registered_closure(c.globals(), scaler_qualname, {c.arg("factor")}); }

// A walk over range(n) that ends with error `fail_at` (None: no error)
// after that many items.
struct Countdown : vt::GeneratorState {
    // i is both the next item and the number of items already given. A fail_at of -1 never
    // matches, since i starts at 0 and only grows.
    long n, i = 0, fail_at;
    Countdown(long n_, long fail_at_) : n(n_), fail_at(fail_at_) {}
    py::object next() override {
        // Tested before the end of the range, so n = 3 with fail_at = 3 gives 0, 1, 2 and then
        // throws, while fail_at = 4 finishes normally.
        if (i == fail_at)
            throw std::runtime_error("walk failed");
        // The end is marked by an empty object, a null handle, which is not the same as yielding
        // None.
        if (i >= n)
            return py::object();
        return py::int_(i++);
    }
};

// Both numbers are converted here, before the generator exists, so a value that is not an integer
// fails in this body and not in a later step.
py::object countdown(vt::Call &c) {
    py::object fail = c.arg("fail_at");
    return vt::make_generator(std::make_unique<Countdown>(c.arg("n").cast<long>(),
                                                          fail.is_none() ? -1 : fail.cast<long>()));
}

// Each element is weighted by its position, so reading the wrong element or stride changes the
// sum. In one dimension [10, 20] gives 10*1 + 20*2 = 50.
py::object element_view_sum(vt::Call &c) {
    vt::F64Array a = vt::as_f64(c.arg("values"));
    double total = 0;
    if (a.ndim() == 1) {
        vt::VecView v = vt::view(a);
        for (std::ptrdiff_t i = 0; i < v.size; ++i)
            total += v[i] * static_cast<double>(i + 1);
    } else {
        // Goes column by column with weight (i + 1) * (j + 2), which also tells rows from columns:
        // [[1, 2], [3, 4]] gives 2 + 12 + 6 + 24 = 44.
        for (std::ptrdiff_t j = 0; j < a.shape(1); ++j) {
            vt::VecView v = vt::column(a, j);
            for (std::ptrdiff_t i = 0; i < v.size; ++i)
                total += v[i] * static_cast<double>((i + 1) * (j + 2));
        }
    }
    return py::float_(total);
}

// What the garbage collector does to a function when it breaks a cycle
// through it.
py::object clear_references(vt::Call &c) {
    py::object fn = c.arg("function");
    // The check has to come first: tp_clear is a null pointer in types that do not define it, and
    // calling it would crash.
    if (!vt::is_native_function(fn))
        throw py::type_error("clear_references() needs a native function");
    // Calls the type's slot directly. The reference in fn keeps the function object itself alive
    // while it drops what it refers to.
    Py_TYPE(fn.ptr())->tp_clear(fn.ptr());
    return py::none();
}

// A native function with the parameters described: "name", ("name",
// default), "*name" or "**name"; its body returns its arguments by name.
py::object build_function(vt::Call &c) {
    std::vector<Param> params;
    // Kept beside params, without the stars, because params is moved into the spec while the body
    // still needs the names.
    std::vector<std::string> names;
    for (py::handle item : c.arg("params")) {
        if (py::isinstance<py::tuple>(item)) {
            std::string name = py::str(item[py::int_(0)]);
            params.emplace_back(name.c_str(), py::reinterpret_borrow<py::object>(item[py::int_(1)]));
            names.push_back(name);
            continue;
        }
        std::string name = py::str(item);
        // The two-star test must come before the one-star test, since "**options" also starts with
        // "*". It is stored as "options".
        if (name.rfind("**", 0) == 0)
            params.push_back(Param::varkwargs(name.c_str() + 2)), names.push_back(name.substr(2));
        else if (name.rfind("*", 0) == 0)
            params.push_back(Param::varargs(name.c_str() + 1)), names.push_back(name.substr(1));
        else
            params.emplace_back(name), names.push_back(name);
    }
    vt::FunctionSpec spec;
    spec.name = spec.qualname = "built";
    // The dict's get gives None when the globals have no "__name__", where indexing would raise.
    spec.module = c.globals().attr("get")("__name__");
    spec.globals = c.globals();
    spec.params = std::move(params);
    // The names are captured by copy because the built function outlives this call and its local
    // vector.
    spec.body = [names](vt::Call &call) -> py::object {
        py::dict out;
        for (const auto &n : names)
            out[py::str(n)] = call.arg(n.c_str());
        return std::move(out);
    };
    return vt::make_function(std::move(spec));
}

}  // namespace

void register_probes(py::module_ &m) {
    py::object none = py::none();
    py::object globals = m.attr("__dict__");
    // Builds a native function whose module and globals are those of m, and sets it on m under the
    // same name.
    auto function = [&](const char *name, std::vector<Param> params, vt::Body body) {
        vt::FunctionSpec spec;
        spec.name = name;
        spec.qualname = name;
        spec.module = m.attr("__name__");
        spec.globals = globals;
        spec.params = std::move(params);
        spec.body = std::move(body);
        m.attr(name) = vt::make_function(std::move(spec));
    };
    function("raise_cpp", {"kind"}, raise_cpp);
    function("run_with", {"ctx", {"body", none}, {"cpp_error", none}}, run_with);
    function("args_by_name", {"first", {"second", py::int_(2)}, Param::varargs("rest"), Param::varkwargs("options")},
             args_by_name);
    function("unknown_arg", {"value"}, unknown_arg);
    function("convert_float", {"value"}, convert_float);
    function("make_counter", {{"start", py::int_(0)}}, make_counter);
    // Only the body is registered here; callers obtain a scale function through make_scaler, which
    // supplies the factor.
    vt::register_closure(m, "scale", scaler_qualname, {"x"}, scale_body);
    function("make_scaler", {"factor"}, make_scaler);
    function("countdown", {"n", {"fail_at", none}}, countdown);
    function("element_view_sum", {"values"}, element_view_sum);
    function("clear_references", {"function"}, clear_references);
    function("build_function", {"params"}, build_function);
}

}  // namespace machinery
