// The local-linear-model summary view, or "Not support" when the result
// cannot produce a summary.
#include "panel_support.hpp"

namespace insightboard {

py::object summary_panel(const vt::Call &c, py::handle self) {
    py::object out = vt::widget(c, "Output");
    py::object summary;
    // Asked before the output block: inside a kernel the block would show the
    // error and swallow it, and the fallback would never be reached.  Only
    // ordinary errors fall back; an interrupt or an exit goes on.
    try {
        summary = self.attr("experiment").attr("res_inter")[self.attr("reg_model_name")].attr("summary")();
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_Exception))
            throw;
        return vt::box(c, "Box", {vt::html(c, "Not support")});
    }
    vt::within_output(out, [&] { vt::display(c, summary); });
    return out;
}

}  // namespace insightboard
