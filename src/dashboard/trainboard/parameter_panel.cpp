// ModelParameterPanel: a parameter table turned into a training form (one
// input per row under a model-name field) or a tuning form (a Max and a Min
// input per row, plus network-size texts for the two network families).
#include "families.hpp"
#include "panel_kit.hpp"

namespace trainboard {

namespace {

// Both forms read these attributes when they are called, so a later change to either shows in the
// next form built. The forms expect different values in parameter_dict: train_panel takes one
// widget description per key, tune_panel a pair with the Min description first and the Max
// description second.
py::object set_up(vt::Call &c) {
    c.self().attr("model_name") = c.arg("model_name");
    c.self().attr("parameter_dict") = c.arg("parameter_dict");
    return py::none();
}

// Builds one input from a description of the form (kind, args). The meaning of args depends on the
// kind: (value, min, max) for the two bounded numbers, (value, placeholder) for Text and (value,
// options) for Dropdown.
py::object widget_render(vt::Call &c) {
    py::object spec = c.arg("lis");
    py::object describe = c.arg("describe");
    py::object kind = spec[py::int_(0)];
    py::object args = spec[py::int_(1)];
    py::object W = widgets(c);
    auto common = [&](py::dict kw) {
        kw["disabled"] = false;
        kw["description"] = describe;
        kw["style"] = vt::initial_style();
        kw["layout"] = vt::width_layout(c, "auto");
        return kw;
    };
    if (vt::equals_text(kind, "BoundedIntText") || vt::equals_text(kind, "BoundedFloatText")) {
        py::dict kw;
        kw["value"] = args[py::int_(0)];
        kw["min"] = args[py::int_(1)];
        kw["max"] = args[py::int_(2)];
        return W.attr(kind)(**common(kw));
    }
    if (vt::equals_text(kind, "Text")) {
        py::dict kw;
        kw["value"] = args[py::int_(0)];
        kw["placeholder"] = args[py::int_(1)];
        return W.attr("Text")(**common(kw));
    }
    if (vt::equals_text(kind, "Dropdown")) {
        // The options go first, so that the value is checked against them.
        py::dict kw;
        kw["options"] = args[py::int_(1)];
        kw["value"] = args[py::int_(0)];
        return W.attr("Dropdown")(**common(kw));
    }
    // Any other kind gives None. The form methods place the result without testing it, so their
    // tables need one of the four kinds above.
    return py::none();
}

// Returns the panel, the model-name input and a dict from parameter key to input. The inputs are
// live widgets, so the caller can read what the user entered from their value later.
py::object train_panel(vt::Call &c) {
    py::object W = widgets(c);
    py::object self = c.self();
    py::object name_label = W.attr("Box")(children({vt::html(c, "Model name:")}), "layout"_a = vt::width_layout(c, "155px"));
    py::object model_tuning_name =
        W.attr("Text")("value"_a = self.attr("model_name"), "placeholder"_a = "Input name",
                       "style"_a = vt::initial_style(), "disabled"_a = false, "layout"_a = vt::width_layout(c, "65%"));
    py::object name_row = W.attr("HBox")(children({name_label, model_tuning_name}), "layout"_a = vt::width_layout(c, "99%"));

    py::dict model_up_config;
    // Labels and inputs stand in two separate columns, so a row lines up only because each pass
    // appends exactly one of each, in the same order.
    py::list labels, inputs;
    py::object render = self.attr("widget_render");
    for (py::handle item : self.attr("parameter_dict").attr("items")()) {
        py::object key = item[py::int_(0)];
        // The label is HTML and needs the key escaped; the dict below keeps the raw key for
        // lookup.
        labels.append(vt::html(c, vt::escape_html(key) + ":"));
        py::object input = render(item[py::int_(1)], "");
        model_up_config[key] = input;
        inputs.append(input);
    }
    // The column widths repeat those of the name row, which keeps the labels and inputs of both in
    // line.
    py::object parameter_row = W.attr("HBox")(
        children({W.attr("VBox")(labels, "layout"_a = vt::width_layout(c, "155px")),
                  W.attr("VBox")(inputs, "layout"_a = vt::width_layout(c, "65%"))}),
        "layout"_a = vt::width_layout(c, "99%"));
    py::object inner = with_class(
        W.attr("Box")(children({name_row, VnWidget(c).attr("divider")(), parameter_row}),
                      "layout"_a = flex_layout(c, "column", "auto")),
        "inner-card");
    py::object model_content_all = W.attr("Box")(
        children({vt::html(c, "<h4 style='margin: 10px 0px;'>Customize Model</h4>"), inner}),
        "layout"_a = flex_layout(c, "column", "100%"));
    return py::make_tuple(model_content_all, model_tuning_name, model_up_config);
}

// The label goes into the page as mark-up without escaping, so it has to stay a fixed text of the
// program. The value is the starting text, in the semicolon-separated form that layer_size_choices
// reads.
struct ExtraRow {
    const char *label;
    const char *value;
};

// The result has five items for model_sig 1, four for 2 and three for any other value, so the
// caller has to unpack it according to the value it passed.
py::object tune_panel(vt::Call &c) {
    py::object W = widgets(c);
    py::object self = c.self();
    py::object sig = c.arg("model_sig");
    py::object render = self.attr("widget_render");

    py::dict model_up_config, model_down_config;
    py::list rows;
    for (py::handle item : self.attr("parameter_dict").attr("items")()) {
        py::object key = item[py::int_(0)];
        py::object entry = item[py::int_(1)];
        // The pair holds Min first, but the form shows Max first: index 1 feeds the up dict and
        // index 0 the down dict.
        py::object max_input = render(entry[py::int_(1)], "Max:");
        model_up_config[key] = max_input;
        py::object min_input = render(entry[py::int_(0)], "Min:");
        model_down_config[key] = min_input;
        rows.append(W.attr("HBox")(
            children({W.attr("Box")(children({vt::html(c, "<p>" + vt::escape_html(key) + ":</p>")}),
                                    "layout"_a = vt::width_layout(c, "28%")),
                      W.attr("Box")(children({max_input}), "layout"_a = vt::width_layout(c, "41%")),
                      W.attr("Box")(children({min_input}), "layout"_a = vt::width_layout(c, "41%"))}),
            "layout"_a = W.attr("Layout")("align_items"_a = "center")));
    }

    std::vector<ExtraRow> extra;
    if (sig.equal(py::int_(1)))
        extra = {{"<p>Subnet1_size:</p>", "[20, ]; [40, 40]; [100, 100]"},
                 {"<p>Subnet2_size:</p>", "[20, ]; [40, 40]"}};
    else if (sig.equal(py::int_(2)))
        extra = {{"<p>Layer_sizes:</p>", "[20, ]; [40, 40]; [100, 100]"}};
    std::vector<py::object> texts;
    for (const auto &row : extra) {
        py::object text = W.attr("Text")("value"_a = row.value, "placeholder"_a = "[20,]; [40,40]...",
                                         "disabled"_a = false, "style"_a = vt::initial_style(),
                                         "layout"_a = vt::width_layout(c, "90%"));
        // Kept in row order, so with model_sig 1 texts[0] is the Subnet1_size input and texts[1]
        // the Subnet2_size one.
        texts.push_back(text);
        rows.append(W.attr("HBox")(
            children({W.attr("Box")(children({vt::html(c, row.label)}), "layout"_a = vt::width_layout(c, "32%")), text}),
            "layout"_a = W.attr("Layout")("align_items"_a = "center")));
    }
    py::object body = with_class(W.attr("VBox")(rows), "inner-card");
    py::object model_content = W.attr("Box")(children({vt::html(c, "<h4>Hyperparameter Configuration:</h4>"), body}),
                                             "layout"_a = flex_layout(c, "column", "50%"));
    if (texts.size() == 2)
        return py::make_tuple(model_content, model_up_config, model_down_config, texts[0], texts[1]);
    if (texts.size() == 1)
        return py::make_tuple(model_content, model_up_config, model_down_config, texts[0]);
    return py::make_tuple(model_content, model_up_config, model_down_config);
}

}  // namespace

// widget_render has to stay registered under this name, because both forms fetch it from self as a
// Python attribute. Without a model_sig the default 0 gives a tuning form with no network-size
// rows.
void register_parameter_panel(py::module_ &m) {
    vt::ClassBuilder(m, "ModelParameterPanel")
        .method("__init__", {"self", {"model_name", py::str("")}, {"parameter_dict", py::dict()}}, set_up)
        .method("widget_render", {"self", "lis", "describe"}, widget_render)
        .method("train_panel", {"self"}, train_panel)
        .method("tune_panel", {"self", {"model_sig", py::int_(0)}}, tune_panel)
        .build();
}

}  // namespace trainboard
