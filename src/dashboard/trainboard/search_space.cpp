/*
 * Turns the values entered in a tuning form into the dictionary that describes a search. A model's
 * family comes from the class name of its estimator, and form.family decides which rows
 * search_space reads and which keys it writes. Each entry carries a Type with either a list of
 * candidates or a two-ended range. A size text or range that cannot be used raises FormTextError,
 * so no partial space is returned.
 */
#include "search_space.hpp"

#include "form_text.hpp"

#include <vantrel/widgets.hpp>

namespace trainboard {

namespace vt = vantrel;

namespace {

// Names are compared exactly, so a subclass under another name is not recognised and family_of
// gives Family::None for it.
bool named(py::handle estimator_name, std::initializer_list<const char *> names) {
    for (const char *n : names)
        if (estimator_name.equal(py::str(n)))
            return true;
    return false;
}

py::object estimator_of(py::handle experiment, py::handle model) {
    return experiment.attr("custom_model_dict")[model][py::str("pipeline")].attr("estimator");
}

// The Min and Max values of a range row; a search needs Min below Max (an
// integer range of one value, or an empty one, leaves nothing to search).
std::pair<py::object, py::object> range_of(const RangeForm &form, const char *row) {
    py::object lo = form.down[py::str(row)].attr("value");
    py::object hi = form.up[py::str(row)].attr("value");
    // Compared as Python numbers, so whole and decimal values may be mixed; -1 means the
    // comparison itself failed.
    int below = PyObject_RichCompareBool(lo.ptr(), hi.ptr(), Py_LT);
    if (below < 0)
        throw py::error_already_set();
    if (!below)
        throw FormTextError(std::string(row) + ": the Min value (" + vt::str(lo) + ") must be below the Max value (" +
                            vt::str(hi) + ")");
    return {lo, hi};
}

py::dict integer_entry(const RangeForm &form, const char *row) {
    auto [lo, hi] = range_of(form, row);
    py::list mapping;
    // Both ends are included: Min 2 and Max 5 give [2, 3, 4, 5]. Every value is stored, so the
    // list grows with the width of the range.
    for (long long v = lo.cast<long long>(); v <= hi.cast<long long>(); ++v)
        mapping.append(py::int_(v));
    py::dict entry;
    entry["Type"] = "integer";
    entry["Mapping"] = mapping;
    return entry;
}

py::dict categorical_entry(py::list choices) {
    py::dict entry;
    entry["Type"] = "categorical";
    entry["Mapping"] = choices;
    return entry;
}

}  // namespace

Family family_of(py::handle experiment, py::handle model) {
    if (named(estimator_of(experiment, model).attr("__class__").attr("__name__"), {"GAMINetRegressor", "GAMINetClassifier"}))
        return Family::GamiNet;
    if (named(estimator_of(experiment, model).attr("__class__").attr("__name__"),
              {"ExplainableBoostingRegressor", "ExplainableBoostingClassifier"}))
        return Family::Ebm;
    if (named(estimator_of(experiment, model).attr("__class__").attr("__name__"), {"ReluDNNRegressor", "ReluDNNClassifier"}))
        return Family::ReluDnn;
    return Family::None;
}

std::string estimator_class(py::handle experiment, py::handle model) {
    return vt::str(estimator_of(experiment, model).attr("__class__").attr("__name__"));
}

py::dict search_space(const vt::Call &c, const RangeForm &form) {
    py::dict space;
    switch (form.family) {
    case Family::GamiNet: {
        // Both texts are read before the range, so a bad size text is reported ahead of a bad
        // n_interactions range.
        py::list main = layer_size_choices(c, form.first_text.attr("value"), "Subnet1_size");
        py::list inter = layer_size_choices(c, form.second_text.attr("value"), "Subnet2_size");
        space["interact_num"] = integer_entry(form, "n_interactions");
        space["subnet_size_main_effect"] = categorical_entry(main);
        space["subnet_size_interaction"] = categorical_entry(inter);
        break;
    }
    case Family::Ebm:
        space["interactions"] = integer_entry(form, "n_interactions");
        break;
    case Family::ReluDnn: {
        py::list layers = layer_size_choices(c, form.first_text.attr("value"), "Layer_sizes");
        auto [lo, hi] = range_of(form, "L1_regularization");
        py::dict l1;
        l1["Type"] = "continuous";
        // A continuous range keeps just its two ends; the wrapper hands back the value it is given
        // unchanged.
        l1["Range"] = py::list(py::make_tuple(lo, hi));
        l1["Wrapper"] = vt::callback(c, "identity", {"x"}, [](vt::Call &k) { return k.arg("x"); });
        space["l1_reg"] = l1;
        space["hidden_layer_sizes"] = categorical_entry(layers);
        break;
    }
    // A model of no listed family has no rows to read here and gets the empty dict.
    case Family::None:
        break;
    }
    return space;
}

}  // namespace trainboard
