// Which form row feeds which keyword, and how each free text is read.
#include "training_settings.hpp"

#include "form_text.hpp"

#include <string>

namespace trainboard {

namespace vt = vantrel;

namespace {

// Reads the widget's value at the time of the call, so a run uses what the form says when RUN is
// pressed. An unknown model or row raises a Python error.
py::object row_value(py::handle model_config_dict, const char *model, const char *row) {
    return model_config_dict[py::str(model)][py::str(row)].attr("value");
}

// GAMI-Net trains in three stages (main effects, interactions, fine-tuning),
// each with its own epochs and learning rate.
constexpr size_t gami_stages = 3;

// Compares each pair by Python equality and stops at the first match. With increasing ["age",
// "income"] and decreasing ["income"], the message names 'income'; if either list is empty,
// nothing is refused.
void refuse_overlap(py::handle increasing, py::handle decreasing) {
    for (py::handle a : increasing)
        for (py::handle b : decreasing)
            if (a.equal(b))
                throw FormTextError("Feature_increasing and Feature_decreasing both name '" + vt::str(a) +
                                    "'; a feature can be constrained one way only");
}

}  // namespace

// Reads the forms of all three models whether ticked or not, so an unreadable GAMI-Net text
// refuses a run of EBM alone. Nothing on the experiment is set here, which lets the caller stop at
// a FormTextError with its settings unchanged.
py::dict training_settings(const vt::Call &c, py::handle experiment, py::handle model_config_dict) {
    // Fetched first because both monotone texts are read against these names; an error raised here
    // reaches the caller as a Python error, not as a FormTextError.
    py::object names = experiment.attr("model_dict")[py::str("gaminet")][py::str("pipeline")].attr("get_feature_names")();

    py::list mono_inc = feature_names(row_value(model_config_dict, "gaminet", "Feature_increasing"), names,
                                      "Feature_increasing");
    py::list mono_dec = feature_names(row_value(model_config_dict, "gaminet", "Feature_decreasing"), names,
                                      "Feature_decreasing");
    refuse_overlap(mono_inc, mono_dec);
    py::list subnet_main = layer_sizes(c, row_value(model_config_dict, "gaminet", "Subnet1_size"), "Subnet1_size");
    py::list subnet_inter = layer_sizes(c, row_value(model_config_dict, "gaminet", "Subnet2_size"), "Subnet2_size");
    // The stage count is passed along because both this text and the learning rates stand for one
    // number per stage.
    py::list epochs = whole_numbers(c, row_value(model_config_dict, "gaminet", "Max_epochs"), "Max_epochs", gami_stages);
    py::list rates =
        decimal_numbers(c, row_value(model_config_dict, "gaminet", "Learning_rates"), "Learning_rates", gami_stages);

    // The caller unpacks this dict into keyword arguments of model_config_setting, so the keys
    // have to be names that method accepts.
    py::dict kw;
    kw["gami_interactions"] = row_value(model_config_dict, "gaminet", "n_interactions");
    kw["gami_random"] = row_value(model_config_dict, "gaminet", "Random_state");
    kw["gami_mono_inc"] = mono_inc;
    kw["gami_mono_dec"] = mono_dec;
    kw["gami_subnet_size_main_effect"] = subnet_main;
    kw["gami_subnet_size_interaction"] = subnet_inter;
    kw["gami_max_epochs"] = epochs;
    kw["gami_learning_rates"] = rates;
    kw["ebm_interactions"] = row_value(model_config_dict, "ebm", "n_interactions");
    kw["ebm_outer_bags"] = row_value(model_config_dict, "ebm", "Outer_bags");
    kw["ebm_inner_bags"] = row_value(model_config_dict, "ebm", "Inner_bags");
    kw["ebm_max_bins"] = row_value(model_config_dict, "ebm", "Max_bins");
    kw["ebm_max_interaction_bins"] = row_value(model_config_dict, "ebm", "Max_interaction_bins");
    // Parsed while the dict is half filled; if the text is refused, the exception discards the
    // dict and no partial settings get out.
    kw["relu_layer"] = layer_sizes(c, row_value(model_config_dict, "reludnn", "Layer_sizes"), "Layer_sizes");
    kw["relu_epochs"] = row_value(model_config_dict, "reludnn", "Max_epochs");
    kw["relu_lr"] = row_value(model_config_dict, "reludnn", "Learning_rate");
    kw["relu_batch"] = row_value(model_config_dict, "reludnn", "Batch_size");
    kw["relu_l1"] = row_value(model_config_dict, "reludnn", "L1_regularization");
    kw["relu_earlystop_thres"] = row_value(model_config_dict, "reludnn", "Early_stop_epochs");
    kw["relu_random"] = row_value(model_config_dict, "reludnn", "Random_state");
    return kw;
}

}  // namespace trainboard
