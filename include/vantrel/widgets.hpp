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
// says so).  escape_html makes user text (column names, model names, error
// messages, category labels) safe inside HTML: every such text placed in an
// HTML value goes through it.  The second half of this header holds what the
// dashboards' panels share: styles, layouts, paragraphs, error texts and the
// writing of output areas.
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

// Text made safe for HTML content and attribute values, as html.escape does;
// with `quote` false the quote marks stay as they are (text that is only
// ever the content of an element).
inline std::string escape_html(const std::string &text, bool quote = true) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += quote ? "&quot;" : "\""; break;
        case '\'': out += quote ? "&#x27;" : "'"; break;
        default: out += ch;
        }
    }
    return out;
}

inline std::string escape_html(py::handle value, bool quote = true) {
    return escape_html(std::string(py::str(value)), quote);
}

// ---- what every dashboard's panels are made of ------------------------------

// {"description_width": "initial"}: a description as wide as its text.
inline py::dict initial_style() {
    py::dict style;
    style["description_width"] = "initial";
    return style;
}

// widgets.Layout(width=w)
inline py::object width_layout(const Call &c, py::object w) { return layout(c, {{"width", std::move(w)}}); }
inline py::object width_layout(const Call &c, const char *w) { return width_layout(c, py::str(w)); }

// widgets.HTML(value=text); `text` is mark-up already safe.
inline py::object html(const Call &c, const std::string &text) { return widget(c, "HTML", {{"value", text}}); }

// The spacers of VnWidget.
inline py::object margin_top(const Call &c, const char *size) { return c.global("VnWidget").attr("margin_top")(size); }
inline py::object margin_right(const Call &c, const char *size) {
    return c.global("VnWidget").attr("margin_right")(size);
}

// The mark-up of a paragraph of class `css` ("notification error") around
// `inner_html`, which is already safe.  `quote` is the mark around the class:
// each dashboard keeps the one its notebooks have always shown.
inline std::string paragraph_html(const std::string &css, const std::string &inner_html, char quote = '"') {
    return std::string("<p class=") + quote + css + quote + ">" + inner_html + "</p>";
}

inline py::object paragraph(const Call &c, const std::string &css, const std::string &inner_html, char quote = '"') {
    return html(c, paragraph_html(css, inner_html, quote));
}

// Python's `value == text`.
inline bool equals_text(py::handle value, const char *text) {
    return py::reinterpret_borrow<py::object>(value).equal(py::str(text));
}

// An ordinary error (an Exception): the kind a panel reports in a paragraph;
// an interrupt or an exit request still ends the callback.
inline bool is_ordinary(const py::error_already_set &e) { return e.matches(PyExc_Exception); }

// The message of an exception object; its type's name when it has none.
inline std::string error_message(py::handle error) {
    std::string text = py::str(error);
    return text.empty() ? std::string(py::str(py::type::of(error).attr("__name__"))) : text;
}

inline std::string error_message(const py::error_already_set &e) {
    return e.value() ? error_message(e.value()) : std::string(py::str(e.type().attr("__name__")));
}

// "Type: message" of an exception object, or the type alone.
inline std::string error_text(py::handle error) {
    std::string type = py::str(py::type::of(error).attr("__name__"));
    std::string text = py::str(error);
    return text.empty() ? type : type + ": " + text;
}

inline std::string error_text(const py::error_already_set &e) {
    return e.value() ? error_text(e.value()) : std::string(py::str(e.type().attr("__name__")));
}

// `with area: clear_output(); display(item) ...`: the area shows the items
// and nothing else.
inline void show_only(const Call &c, py::object area, const std::vector<py::object> &items) {
    replace_output(c, std::move(area), [&] {
        for (const py::object &w : items)
            c.global("display")(w);
    });
}

inline void clear_area(const Call &c, py::object area) { show_only(c, std::move(area), {}); }

// Runs `call` inside `area`, so that whatever it prints or draws lands there,
// but keeps an ordinary exception it raises out of the area (the output
// widget would record it where nobody looks, and swallow it).  Returns the
// exception, null when the call succeeded; other errors still propagate.
template <class F>
inline py::object muted_call(py::object area, F &&call) {
    py::object error;
    with_block(std::move(area), [&](py::object) {
        try {
            call();
        } catch (py::error_already_set &e) {
            if (!is_ordinary(e))
                throw;
            error = py::reinterpret_borrow<py::object>(e.value());
        }
        return py::none();
    });
    return error;
}

}  // namespace vantrel
