// Holefill: the class and its methods; the work is in column_imputers.cpp.
#include "column_imputers.hpp"
#include "families.hpp"

namespace holefill {

namespace vt = vantrel;

// Builds the class on the module object and binds each Python method to a small lambda that
// unpacks its arguments and hands over to fit or transform. The metaclass is read from m, so
// ABCMeta has to be set there before this runs.
void register_holefill(py::module_ &m) {
    vt::ClassBuilder(m, "Holefill")
        .metaclass(m.attr("ABCMeta"))
        .doc(vt::lines({"Imupute missing value",
                        "",
                        "    Parameters",
                        "    ----------",
                        "    nfeature_index_list : list, default=None",
                        "        The numerical feature list for imputation",
                        "    cfeature_index_list : list, default=None",
                        "        The categorical feature list for imputation",
                        "    numeric_imputation_strategy : str, default=\"median\"",
                        "        The strategy for numerical variable imputation",
                        "    categorical_imputation_strategy : str, default=\"most_frequent\"",
                        "        The strategy for categorical variable imputation",
                        "    "}))
        .method("__init__",
                {"self", "nfeature_index_list", "cfeature_index_list",
                 {"numeric_imputation_strategy", py::str("median")},
                 {"categorical_imputation_strategy", py::str("most_frequent")}},
                [](vt::Call &c) {
                    // The four arguments are stored under their own names and nothing is imputed
                    // yet; fit gets at them through self.
                    py::object self = c.self();
                    self.attr("nfeature_index_list") = c.arg("nfeature_index_list");
                    self.attr("cfeature_index_list") = c.arg("cfeature_index_list");
                    self.attr("numeric_imputation_strategy") = c.arg("numeric_imputation_strategy");
                    self.attr("categorical_imputation_strategy") = c.arg("categorical_imputation_strategy");
                    return py::none();
                })
        .method("fit", {"self", "x", "y"},
                [](vt::Call &c) {
                    // Returns None and not self, so a call such as fit(x, y).transform(x) cannot
                    // be chained.
                    fit(c, c.self(), c.arg("x"), c.arg("y"));
                    return py::none();
                })
        .method("transform", {"self", "x"},
                [](vt::Call &c) {
                    // The check comes first, so that an unfitted object fails with an error naming
                    // transform before its imputer is read.
                    require_fitted(c.self(), "transform");
                    return transform(c, c.self(), c.arg("x"));
                })
        .method("fit_transform", {"self", "x", "y"},
                [](vt::Call &c) {
                    // fit is looked up on the object, so a subclass's own fit is the one that
                    // runs; its result is dropped. The fitted check of transform is left out
                    // because fit has just run.
                    c.self().attr("fit")(c.arg("x"), c.arg("y"));
                    return transform(c, c.self(), c.arg("x"));
                })
        .build();
}

}  // namespace holefill
