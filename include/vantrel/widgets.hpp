// Building notebook dashboards (ipywidgets panels) from native code.
//
// The helpers look `widgets` (ipywidgets), `display` and `clear_output`
// (IPython.display) up in the calling function's module globals, so a module
// binds them at import and a test may rebind them.  Typical use inside a
// panel method body `c`:
//
//   py::object pick = vt::widget(c, "Dropdown", {{"options", names}, {"value", "Select"},
//                                               {"layout", vt::layout(c, {{"width", "20%"}})}});
//   py::object row = vt::box(c, "HBox", {label, pick}, {{"layout", vt::layout(c, {{"width", "100%"}})}});
//   vt::add_class(row, "form");
//
//   // A callback: a native function whose parameter names are the keywords
//   // interactive_output passes (or `b`, the clicked button, for on_click);
//   // the objects it needs are captured by name and read back with captured().
//   py::object show = vt::callback(c, "Board.panel.<locals>.show", {"feature"},
//       [](vt::Call &cb) {
//           vt::replace_output(cb, vt::captured(cb, "out"), [&] { vt::display(cb, ...); });
//           return py::none();
//       },
//       {{"out", out}});
//   py::object area = vt::interactive_output(c, show, {{"feature", pick}});
//   vt::on_click(button, show);
//
// replace_output is `with out: clear_output(); ...` through with_block, so an
// error inside lands where Output.__exit__ puts it (and is suppressed when it
// says so).  escape_html makes user text (column names) safe inside HTML.
#pragma once

#include "classes.hpp"
#include "function.hpp"
#include "interp.hpp"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

// One keyword argument of a widget constructor.
struct Kw {
    const char *name;
    py::object value;
    Kw(const char *n, py::object v) : name(n), value(std::move(v)) {}
    Kw(const char *n, const char *s) : name(n), value(py::str(s)) {}
    Kw(const char *n, const std::string &s) : name(n), value(py::str(s)) {}
    Kw(const char *n, bool b) : name(n), value(py::bool_(b)) {}
    Kw(const char *n, int i) : name(n), value(py::int_(i)) {}
    Kw(const char *n, long i) : name(n), value(py::int_(i)) {}
    Kw(const char *n, long long i) : name(n), value(py::int_(i)) {}
    Kw(const char *n, double d) : name(n), value(py::float_(d)) {}
};

using Kws = std::initializer_list<Kw>;

inline py::dict kwargs(Kws kws) {
    py::dict d;
    for (const Kw &k : kws)
        d[py::str(k.name)] = k.value;
    return d;
}

// widgets.<kind>(**kws)
inline py::object widget(const Call &c, const char *kind, Kws kws = {}) {
    return c.global("widgets").attr(kind)(**kwargs(kws));
}

// widgets.Layout(**kws)
inline py::object layout(const Call &c, Kws kws) { return widget(c, "Layout", kws); }

// widgets.<kind>([children...], **kws): a box.
inline py::object box(const Call &c, const char *kind, std::initializer_list<py::object> children,
                      Kws kws = {}) {
    py::list items;
    for (const py::object &w : children)
        items.append(w);
    return c.global("widgets").attr(kind)(items, **kwargs(kws));
}

inline void add_class(py::handle w, const char *css_class) { w.attr("add_class")(css_class); }

inline void on_click(py::handle button, py::handle callback) { button.attr("on_click")(callback); }

// `with out: body()`: the exact with statement (see with_block).
template <class F>
inline void within_output(py::object out, F &&body) {
    with_block(std::move(out), [&](py::object) {
        body();
        return py::none();
    });
}

// `with out: clear_output(); body()`: the area shows only what body shows.
template <class F>
inline void replace_output(const Call &c, py::object out, F &&body) {
    with_block(std::move(out), [&](py::object) {
        c.global("clear_output")();
        body();
        return py::none();
    });
}

// A native callback made at run time; `qualname` reads like a Python inner
// function's ("Cls.method.<locals>.name").  The captured objects are kept in
// one dict the garbage collector can see.
inline py::object callback(const Call &c, const std::string &qualname, std::vector<Param> params,
                           Body body,
                           std::initializer_list<std::pair<const char *, py::object>> captures = {}) {
    py::dict kept;
    for (const auto &kv : captures)
        kept[py::str(kv.first)] = kv.second;
    std::string name = qualname.substr(qualname.rfind('.') + 1);
    return make_closure(c.function().attr("__globals__"), name, qualname, std::move(params),
                        std::move(body), {kept});
}

// An object a callback captured under `name`.
inline py::object captured(const Call &c, const char *name) { return c.capture(0)[py::str(name)]; }

// widgets.interactive_output(callback, {name: control, ...})
inline py::object interactive_output(const Call &c, py::handle callback,
                                     std::initializer_list<std::pair<const char *, py::object>> controls) {
    py::dict bound;
    for (const auto &kv : controls)
        bound[py::str(kv.first)] = kv.second;
    return c.global("widgets").attr("interactive_output")(callback, bound);
}

// Text made safe for HTML content and attribute values, as html.escape does.
inline std::string escape_html(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#x27;"; break;
        default: out += ch;
        }
    }
    return out;
}

inline std::string escape_html(py::handle value) { return escape_html(std::string(py::str(value))); }

}  // namespace vantrel
