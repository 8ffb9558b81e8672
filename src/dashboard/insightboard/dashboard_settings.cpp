// The dashboard's settings: what it was handed, the layout sizes of its
// platform, and the interpretation the experiment prepares for the model.
#include "panel_support.hpp"

namespace insightboard {

// A model the registry does not hold would otherwise fail deep inside the
// experiment's interpretation with a bare KeyError.
static void require_registered(py::handle experiment, py::handle reg_model_name) {
    if (experiment.is_none())
        throw py::type_error("experiment is required: pass the experiment object that holds the "
                             "registered model");
    py::object registry = experiment.attr("registered_pipeline");
    if (!registry.contains(reg_model_name)) {
        py::list known;
        for (py::handle name : registry)
            known.append(name);
        throw py::value_error("reg_model_name " + quoted(reg_model_name) +
                              " is not a registered model; registered models: " + quoted(known));
    }
}

void init_dashboard(const vt::Call &, py::handle self, py::object experiment,
                    py::object reg_model_name, py::object platform) {
    self.attr("experiment") = experiment;
    self.attr("reg_model_name") = reg_model_name;
    self.attr("platform") = platform;
    const bool colab = vt::equals_text(platform, "colab");
    self.attr("widget_size") = py::str(colab ? "36%" : "45%");
    self.attr("space_size") = py::str(colab ? "18%" : "1%");
    self.attr("space_style") = py::str("space-between");
    require_registered(experiment, reg_model_name);
    experiment.attr("interpret_single")(reg_model_name);
}

}  // namespace insightboard
