// A run reports every refusal and failure in the panel's message area and
// stops there: a failed run never ends in the completion message, and the
// models it filed but could not train leave the registry again.
#include "training_run.hpp"

#include "form_text.hpp"
#include "panel_kit.hpp"
#include "training_settings.hpp"

#include <string>
#include <vector>

namespace trainboard {

namespace {

constexpr int last_version = 19;

const char *family_label(const std::string &key) {
    if (key == "ebm")
        return "EBM";
    if (key == "gaminet")
        return "GAMI-Net";
    if (key == "reludnn")
        return "ReLU-DNN";
    return nullptr;
}

std::string model_label(const vt::Call &c, py::handle key) {
    const char *label = family_label(vt::str(key));
    return label ? label : escaped(c, key);
}

void report(const vt::Call &c, py::object area, const char *kind, const std::string &inner,
            const std::vector<py::object> &after = {}) {
    std::vector<py::object> items{notification(c, kind, inner)};
    items.insert(items.end(), after.begin(), after.end());
    show_in(c, std::move(area), items);
}

// Runs one call of the experiment with its printed output muted; an
// ordinary error is handed back as text instead of ending the run.
template <class F>
std::string muted(const vt::Call &c, py::object mute, F &&call) {
    std::string failure;
    vt::with_block(mute, [&](py::object) {
        try {
            call();
        } catch (py::error_already_set &e) {
            if (!is_ordinary(e))
                throw;
            failure = error_text(e);
        }
        return py::none();
    });
    return failure;
}

}  // namespace

py::object free_model_name(py::handle registry, py::handle typed) {
    if (!is_key(registry, typed))
        return py::reinterpret_borrow<py::object>(typed);
    std::string base = vt::str(typed);
    for (int v = 2; v <= last_version; ++v) {
        py::str candidate(base + "_v" + std::to_string(v));
        if (!is_key(registry, candidate))
            return std::move(candidate);
    }
    return py::none();
}

py::object run_training(vt::Call &c) {
    py::object self = vt::captured(c, "panel");
    py::object model_to_train = vt::captured(c, "model_to_train");
    py::object name_fields = vt::captured(c, "model_tuning_name_dict");
    py::object metric_drop = vt::captured(c, "train_metrics");
    py::object out_cap = vt::captured(c, "out_cap");
    py::object prog_out = vt::captured(c, "prog_out");
    py::object mute = vt::captured(c, "train_out_mute");
    py::object experiment = self.attr("experiment");

    clear_area(c, out_cap);
    self.attr("leaderboard_df") = c.global("pd").attr("DataFrame")(py::list());

    py::list ticked;
    for (py::handle key : self.attr("model_lis"))
        if (py::bool_(model_to_train[key][py::str("check")].attr("value")))
            ticked.append(key);
    if (py::len(ticked) == 0) {
        report(c, out_cap, "warn", "Please tick at least one model to train");
        return py::none();
    }
    // A model filed under a blank name could never be registered.
    for (py::handle key : ticked) {
        if (!is_key(name_fields, key))
            continue;
        py::object typed = name_fields[key].attr("value");
        if (vt::str(py::str(typed).attr("strip")()).empty()) {
            report(c, out_cap, "warn", std::string("Please type a name for the ") + model_label(c, key) + " model");
            return py::none();
        }
    }
    experiment.attr("model_list") = ticked;

    py::dict settings;
    try {
        settings = training_settings(c, experiment, vt::captured(c, "model_config_dict"));
    } catch (FormTextError &e) {
        report(c, out_cap, "error", escaped(c, py::str(e.what())));
        return py::none();
    } catch (py::error_already_set &e) {
        if (!is_ordinary(e))
            throw;
        report(c, out_cap, "error", "The feature names of the data could not be read: " + escaped(c, py::str(error_text(e))));
        return py::none();
    }
    py::object config;
    try {
        config = experiment.attr("model_config_setting")(**settings);
    } catch (py::error_already_set &e) {
        if (!is_ordinary(e))
            throw;
        report(c, out_cap, "error", "The training settings were refused: " + escaped(c, py::str(error_text(e))));
        return py::none();
    }
    experiment.attr("model_config") = config;

    py::dict name_config;
    for (const char *key : {"ebm", "gaminet", "reludnn"})
        name_config[key] = name_fields[py::str(key)].attr("value");
    self.attr("model_name_config") = name_config;
    py::list typed_names(name_config.attr("values")());

    py::object prepared;
    try {
        prepared = experiment.attr("model_prepare")();
    } catch (py::error_already_set &e) {
        if (!is_ordinary(e))
            throw;
        report(c, out_cap, "error", "The models could not be prepared: " + escaped(c, py::str(error_text(e))));
        return py::none();
    }

    std::vector<py::object> warnings;
    py::list filed;
    py::object registry = experiment.attr("custom_model_dict");
    py::list model_lis(self.attr("model_lis"));
    for (size_t i = 0; i < py::len(model_lis) && i < py::len(typed_names); ++i) {
        py::object key = model_lis[i];
        if (!is_key(prepared, key)) {
            if (is_key(ticked, key))
                warnings.push_back(notification(c, "warn", model_label(c, key) +
                                                               " was ticked, but the experiment prepared no such "
                                                               "model: it was not trained"));
            continue;
        }
        py::object typed = typed_names[i];
        py::object name = free_model_name(registry, typed);
        if (name.is_none()) {
            std::string t = escaped(c, typed);
            warnings.push_back(notification(c, "warn", "The names " + t + " and " + t + "_v2 to " + t + "_v" +
                                                           std::to_string(last_version) + " are all taken: " +
                                                           model_label(c, key) +
                                                           " was not trained; type another name"));
            continue;
        }
        registry[name] = prepared[key];
        filed.append(name);
    }
    if (py::len(filed) == 0) {
        warnings.push_back(notification(c, "warn", "No model was trained"));
        show_in(c, out_cap, warnings);
        return py::none();
    }

    py::object W = widgets(c);
    const size_t n_ticked = py::len(ticked);
    py::object bar = with_class(W.attr("IntProgress")("min"_a = 0, "max"_a = n_ticked, "description"_a = "",
                                                      "style"_a = initial_style()),
                                "progress-train");
    vt::with_block(prog_out, [&](py::object) {
        c.global("display")(bar);
        return py::none();
    });
    bar.attr("value") = 0;

    py::object leaderboard = py::none();
    size_t counter = 0;
    const size_t n_filed = py::len(filed);
    for (size_t i = 0; i < n_filed; ++i) {
        py::object name = filed[i];
        ++counter;
        bar.attr("description") = py::str("Training {}:").attr("format")(name);
        std::string failure = muted(c, mute, [&] { experiment.attr("singlerun")(name); });
        size_t untrained_from = i;
        if (failure.empty()) {
            untrained_from = i + 1;
            failure = muted(c, mute, [&] { leaderboard = experiment.attr("get_leaderboard")(metric_drop.attr("value")); });
        }
        if (!failure.empty()) {
            for (size_t j = untrained_from; j < n_filed; ++j)
                if (is_key(registry, filed[j]))
                    registry.attr("__delitem__")(filed[j]);
            clear_area(c, prog_out);
            const char *stage = untrained_from == i ? "Training " : "Ranking ";
            report(c, out_cap, "error", stage + escaped(c, name) + " failed: " + escaped(c, py::str(failure)),
                   warnings);
            return py::none();
        }
        py::object heading = W.attr("VBox")(children(
            {VnWidget(c).attr("divider")(), html(c, "<h4 style='margin-top: 0px;margin-bottom: 0px;'>Leaderboard</h4>")}));
        py::object table = counter == n_ticked ? VnWidget(c).attr("table")(leaderboard, "hightlight_row"_a = 1)
                                               : VnWidget(c).attr("table")(leaderboard);
        show_in(c, vt::captured(c, "out_c"), {heading, table});
        bar.attr("value") = counter;
    }
    self.attr("leaderboard_df") = leaderboard;
    report(c, out_cap, "info", "Model Training Done", warnings);
    clear_area(c, prog_out);
    py::object row = self.attr("register_panel")(vt::captured(c, "reg_res_out"), vt::captured(c, "out_d"), metric_drop.attr("value"));
    show_in(c, vt::captured(c, "reg_out"), {row});
    return py::none();
}

}  // namespace trainboard
