// From a full feature name to the position a ReLU-DNN result gives it.
#include "panel_support.hpp"

#include <vector>

namespace insightboard {

py::int_ feature_id_by_full_name(const vt::Call &c, py::handle self, py::handle full_name) {
    py::object experiment = self.attr("experiment");
    py::object reg_model_name = self.attr("reg_model_name");
    py::object short_names = experiment.attr("data").attr("truncated_columns_dict")[py::int_(10)];
    py::object shown = short_names[full_name];
    py::object known = c.global("np").attr("asarray")(experiment.attr("res_inter")[reg_model_name].attr("feature_names"));

    std::vector<py::ssize_t> matches;
    py::ssize_t pos = 0;
    for (py::handle entry : known) {
        if (same(entry, shown))
            matches.push_back(pos);
        ++pos;
    }
    if (matches.empty())
        throw py::value_error("feature " + quoted(full_name) + " (shown as " + quoted(shown) +
                              ") is not among the features of the interpretation of model " +
                              quoted(reg_model_name));
    // Rank of the feature among the model's features sharing its display
    // name, in the model's column order (the order of the result's names).
    py::object pipeline = experiment.attr("registered_pipeline")[reg_model_name];
    py::object model_features = py::hasattr(pipeline, "get_feature_names")
                                    ? pipeline.attr("get_feature_names")()
                                    : experiment.attr("act_fea_lis")[reg_model_name];
    size_t rank = 0;
    for (py::handle other : model_features) {
        if (same(other, full_name))
            break;
        if (short_names.contains(other) && same(short_names[other], shown))
            ++rank;
    }
    return py::int_(matches[rank < matches.size() ? rank : 0] + 1);
}

}  // namespace insightboard
