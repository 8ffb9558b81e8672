// Charts that fail part-way close what they opened.
//
// A chart draws on pyplot's list of open figures; the notebook's show()
// shows and releases every figure on that list.  A chart that raises after
// opening its figure would leave it there, and the next chart shown anywhere
// -- in another output area, another tab -- would show it again, with its
// error a second time.
#pragma once

#include "function.hpp"

#include <exception>
#include <utility>

namespace vantrel {

namespace detail {

inline py::list open_figure_managers() {
    return py::module_::import("matplotlib._pylab_helpers").attr("Gcf").attr("get_all_fig_managers")();
}

// Closes the figures opened since `before` was taken.  Runs while an error
// is on its way out: a failure to close must not replace that error.
inline void close_figures_opened_since(const py::list &before) noexcept {
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    try {
        py::object close = py::module_::import("matplotlib.pyplot").attr("close");
        for (py::handle manager : open_figure_managers()) {
            bool known = false;
            for (py::handle old : before)
                if (old.is(manager)) {
                    known = true;
                    break;
                }
            if (!known)
                close(manager.attr("canvas").attr("figure"));
        }
    } catch (...) {
        PyErr_Clear();
    }
    PyErr_Restore(type, value, trace);
}

}  // namespace detail

// Put at the top of a drawing function: when the function is left by an
// error, the figures opened since are closed before the error goes on.  A
// chart that succeeds is left as it is.
class ClosingFailedFigures {
public:
    ClosingFailedFigures() : before_(detail::open_figure_managers()), pending_(std::uncaught_exceptions()) {}
    ~ClosingFailedFigures() {
        if (std::uncaught_exceptions() > pending_)
            detail::close_figures_opened_since(before_);
    }
    ClosingFailedFigures(const ClosingFailedFigures &) = delete;
    ClosingFailedFigures &operator=(const ClosingFailedFigures &) = delete;

private:
    py::list before_;
    int pending_;
};

// Runs `draw` under that guard.
template <class F>
inline auto closing_failed_figures(F &&draw) -> decltype(draw()) {
    ClosingFailedFigures guard;
    return draw();
}

// A method or callback body that draws a chart, under that guard.
inline Body chart(Body body) {
    return [body = std::move(body)](Call &c) {
        ClosingFailedFigures guard;
        return body(c);
    };
}

}  // namespace vantrel
