// Turning a C++ exception that leaves native code into the Python exception
// a user should see.
#pragma once

#include <pybind11/pybind11.h>

#include <cctype>
#include <string>

#ifdef __GLIBCXX__
#include <cxxabi.h>
#endif

namespace vantrel {

namespace py = pybind11;

namespace detail {

// What a user calls the C++ type a Python object failed to convert to.
inline std::string expected_kind(const std::string &cpp_type) {
    static const struct {
        const char *prefix;
        const char *kind;
    } kinds[] = {{"double", "a real number"},
                 {"float", "a real number"},
                 {"long double", "a real number"},
                 {"bool", "a bool"},
                 {"long", "an integer"},
                 {"int", "an integer"},
                 {"unsigned", "a non-negative integer"},
                 {"short", "an integer"},
                 {"char", "an integer"},
                 {"signed char", "an integer"},
                 {"std::__cxx11::basic_string", "a str"},
                 {"std::basic_string", "a str"},
                 {"std::string", "a str"},
                 {"pybind11::array_t<double", "an array of real numbers"},
                 {"pybind11::array_t<long", "an array of integers"},
                 {"pybind11::array_t", "an array"},
                 {"std::vector", "a sequence"},
                 {"std::pair", "a pair"},
                 {"std::tuple", "a tuple"}};
    for (const auto &k : kinds) {
        const std::string prefix = k.prefix;
        if (cpp_type.compare(0, prefix.size(), prefix) == 0 &&
            (cpp_type.size() == prefix.size() || !std::isalnum(static_cast<unsigned char>(cpp_type[prefix.size()]))))
            return k.kind;
    }
    return "'" + cpp_type + "'";
}

// pybind11 says "Unable to cast Python instance of type <class 'list'> to C++
// type 'double'"; users read "f() expected a real number, got list".
inline std::string cast_message(PyObject *qualname, const std::string &what) {
    std::string who;
    if (qualname && PyUnicode_Check(qualname)) {
        const char *q = PyUnicode_AsUTF8(qualname);
        if (q)
            who = std::string(q) + "() ";
        else
            PyErr_Clear();
    }
    const std::string from = "instance of type <class '";
    const std::string to = "to C++ type '";
    const auto a = what.find(from);
    const auto b = what.find(to);
    if (a == std::string::npos || b == std::string::npos)
        return who.empty() ? what : who + "could not convert an argument: " + what;
    const auto a_end = what.find("'>", a + from.size());
    const auto b_end = what.rfind('\'');
    if (a_end == std::string::npos || b_end <= b + to.size())
        return who + "could not convert an argument: " + what;
    const std::string got = what.substr(a + from.size(), a_end - a - from.size());
    const std::string expected = what.substr(b + to.size(), b_end - b - to.size());
    return who + "expected " + expected_kind(expected) + ", got " + got;
}

// Sets the Python error for the C++ exception being handled.  Call it from a
// catch block only; `qualname` (a str, or null) names the native function
// in messages that pybind11 would leave anonymous.
inline void set_python_error(PyObject *qualname) {
    try {
        throw;
    } catch (py::error_already_set &e) {
        e.restore();
#ifdef __GLIBCXX__
    } catch (abi::__forced_unwind &) {
        // Thread cancellation must unwind through us.
        throw;
#endif
    } catch (py::cast_error &e) {
        PyErr_SetString(PyExc_TypeError, cast_message(qualname, e.what()).c_str());
    } catch (...) {
        try {
            py::detail::try_translate_exceptions();
        } catch (...) {
            PyErr_SetString(PyExc_SystemError, "a C++ exception could not be translated");
        }
    }
}

}  // namespace detail
}  // namespace vantrel
