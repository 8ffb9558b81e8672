// A run reports every refusal and failure in the panel's message area: a
// run with a failure never ends in the completion message, and the models it
// filed but could not train leave the registry again, while those it trained
// stay on the board and in the registration row.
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
    vt::show_only(c, std::move(area), items);
}

// Runs one call of the experiment with its printed output muted; an
// ordinary error is handed back as text instead of ending the run.
template <class F>
std::string muted(py::object mute, F &&call) {
    py::object error = vt::muted_call(std::move(mute), std::forward<F>(call));
    return error ? vt::error_text(error) : std::string();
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

namespace {

// What one click works with: the panel, its widgets and areas, and the
// paragraphs the run has to say besides its closing message.
struct Run {
    vt::Call &c;
    py::object panel, experiment, out_cap, prog_out, mute, metric_drop;
    std::vector<py::object> warnings;

    explicit Run(vt::Call &call)
        : c(call), panel(vt::captured(call, "panel")), experiment(panel.attr("experiment")),
          out_cap(vt::captured(call, "out_cap")), prog_out(vt::captured(call, "prog_out")),
          mute(vt::captured(call, "train_out_mute")), metric_drop(vt::captured(call, "train_metrics")) {}

    void refuse(const char *kind, const std::string &inner) { report(c, out_cap, kind, inner); }

    void warn(const std::string &inner) { warnings.push_back(notification(c, "warn", inner)); }

    // Calls `step`; an ordinary error is said in the panel, after `what`.
    template <class F>
    bool attempt(const std::string &what, F &&step) {
        try {
            step();
            return true;
        } catch (py::error_already_set &e) {
            if (!vt::is_ordinary(e))
                throw;
            refuse("error", what + escaped(c, py::str(vt::error_text(e))));
            return false;
        }
    }
};

py::list ticked_models(py::handle panel, py::handle model_to_train) {
    py::list ticked;
    for (py::handle key : panel.attr("model_lis"))
        if (py::bool_(model_to_train[key][py::str("check")].attr("value")))
            ticked.append(key);
    return ticked;
}

// A model filed under a blank name could never be registered.
bool names_typed(Run &run, py::handle ticked, py::handle name_fields) {
    for (py::handle key : ticked) {
        if (!is_key(name_fields, key))
            continue;
        if (vt::str(py::str(name_fields[key].attr("value")).attr("strip")()).empty()) {
            run.refuse("warn", std::string("Please type a name for the ") + model_label(run.c, key) + " model");
            return false;
        }
    }
    return true;
}

// The forms' settings handed to the experiment, and the ticked models as
// its model list; nothing is changed when a form text cannot be read or the
// settings are refused.
bool configure(Run &run, py::handle ticked) {
    py::dict settings;
    try {
        settings = training_settings(run.c, run.experiment, vt::captured(run.c, "model_config_dict"));
    } catch (FormTextError &e) {
        run.refuse("error", escaped(run.c, py::str(e.what())));
        return false;
    } catch (py::error_already_set &e) {
        if (!vt::is_ordinary(e))
            throw;
        run.refuse("error", "The feature names of the data could not be read: " + escaped(run.c, py::str(vt::error_text(e))));
        return false;
    }
    py::object config;
    if (!run.attempt("The training settings were refused: ",
                     [&] { config = run.experiment.attr("model_config_setting")(**settings); }))
        return false;
    run.experiment.attr("model_list") = ticked;
    run.experiment.attr("model_config") = config;
    return true;
}

// Files each prepared model of `model_lis` under its typed name or the
// first free version of it; returns the filed names in filing order.
py::list file_models(Run &run, py::handle prepared, py::handle ticked, py::list typed_names) {
    py::list filed;
    py::object registry = run.experiment.attr("custom_model_dict");
    py::list model_lis(run.panel.attr("model_lis"));
    for (size_t i = 0; i < py::len(model_lis) && i < py::len(typed_names); ++i) {
        py::object key = model_lis[i];
        if (!is_key(prepared, key)) {
            if (is_key(ticked, key))
                run.warn(model_label(run.c, key) + " was ticked, but the experiment prepared no such model: it was not trained");
            continue;
        }
        py::object typed = typed_names[i];
        py::object name = free_model_name(registry, typed);
        if (name.is_none()) {
            std::string t = escaped(run.c, typed);
            run.warn("The names " + t + " and " + t + "_v2 to " + t + "_v" + std::to_string(last_version) +
                     " are all taken: " + model_label(run.c, key) + " was not trained; type another name");
            continue;
        }
        registry[name] = prepared[key];
        filed.append(name);
    }
    return filed;
}

// Trains and ranks the filed models one after another behind a progress
// bar. A model that fails to train leaves the registry and is said in the
// panel, and the others train on: what did train is ranked and can be
// registered. A board that cannot be read stops the run, and the models it
// left untrained leave the registry again. Returns the number of models
// trained; the run's failures are in `failures`.
size_t train_and_rank(Run &run, py::list filed, size_t n_ticked, std::vector<py::object> &failures) {
    vt::Call &c = run.c;
    py::object W = widgets(c);
    py::object bar = with_class(W.attr("IntProgress")("min"_a = 0, "max"_a = n_ticked, "description"_a = "",
                                                      "style"_a = vt::initial_style()),
                                "progress-train");
    vt::within_output(run.prog_out, [&] { c.global("display")(bar); });
    bar.attr("value") = 0;

    py::object registry = run.experiment.attr("custom_model_dict");
    py::object leaderboard = py::none();
    size_t trained = 0;
    const size_t n_filed = py::len(filed);
    for (size_t i = 0; i < n_filed; ++i) {
        py::object name = filed[i];
        bar.attr("description") = py::str("Training {}:").attr("format")(name);
        std::string failure = muted(run.mute, [&] { run.experiment.attr("singlerun")(name); });
        if (!failure.empty()) {
            if (is_key(registry, name))
                registry.attr("__delitem__")(name);
            failures.push_back(notification(c, "error", "Training " + escaped(c, name) + " failed: " +
                                                            escaped(c, py::str(failure))));
            bar.attr("value") = i + 1;
            continue;
        }
        ++trained;
        py::object board;
        failure = muted(run.mute, [&] { board = run.experiment.attr("get_leaderboard")(run.metric_drop.attr("value")); });
        if (!failure.empty()) {
            for (size_t j = i + 1; j < n_filed; ++j)
                if (is_key(registry, filed[j]))
                    registry.attr("__delitem__")(filed[j]);
            failures.push_back(notification(c, "error", "Ranking " + escaped(c, name) + " failed: " +
                                                            escaped(c, py::str(failure))));
            break;
        }
        leaderboard = board;
        py::object heading = W.attr("VBox")(children(
            {VnWidget(c).attr("divider")(), vt::html(c, "<h4 style='margin-top: 0px;margin-bottom: 0px;'>Leaderboard</h4>")}));
        py::object table = trained == n_ticked ? VnWidget(c).attr("table")(leaderboard, "hightlight_row"_a = 1)
                                               : VnWidget(c).attr("table")(leaderboard);
        vt::show_only(c, vt::captured(c, "out_c"), {heading, table});
        bar.attr("value") = i + 1;
    }
    vt::clear_area(c, run.prog_out);
    if (!leaderboard.is_none())
        run.panel.attr("leaderboard_df") = leaderboard;
    return trained;
}

}  // namespace

py::object run_training(vt::Call &c) {
    Run run(c);
    py::object name_fields = vt::captured(c, "model_tuning_name_dict");

    vt::clear_area(c, run.out_cap);
    run.panel.attr("leaderboard_df") = c.global("pd").attr("DataFrame")(py::list());

    py::list ticked = ticked_models(run.panel, vt::captured(c, "model_to_train"));
    if (py::len(ticked) == 0) {
        run.refuse("warn", "Please tick at least one model to train");
        return py::none();
    }
    if (!names_typed(run, ticked, name_fields))
        return py::none();
    if (!configure(run, ticked))
        return py::none();

    py::dict name_config;
    for (const char *key : {"ebm", "gaminet", "reludnn"})
        name_config[key] = name_fields[py::str(key)].attr("value");
    run.panel.attr("model_name_config") = name_config;

    py::object prepared;
    if (!run.attempt("The models could not be prepared: ", [&] { prepared = run.experiment.attr("model_prepare")(); }))
        return py::none();
    py::list filed = file_models(run, prepared, ticked, py::list(name_config.attr("values")()));
    if (py::len(filed) == 0) {
        run.warn("No model was trained");
        vt::show_only(c, run.out_cap, run.warnings);
        return py::none();
    }
    std::vector<py::object> failures;
    const size_t trained = train_and_rank(run, filed, py::len(ticked), failures);
    if (failures.empty()) {
        report(c, run.out_cap, "info", "Model Training Done", run.warnings);
    } else {
        failures.insert(failures.end(), run.warnings.begin(), run.warnings.end());
        vt::show_only(c, run.out_cap, failures);
    }
    if (trained == 0)
        return py::none();
    py::object row = run.panel.attr("register_panel")(vt::captured(c, "reg_res_out"), vt::captured(c, "out_d"),
                                                      run.metric_drop.attr("value"));
    vt::show_only(c, vt::captured(c, "reg_out"), {row});
    return py::none();
}

}  // namespace trainboard
