// vantrel.diagnoser.trustband: how far a fitted model's predictions can be
// trusted, by conformal prediction sets and intervals.
#include "families.hpp"

namespace py = pybind11;
namespace vt = vantrel;

// Filling the module takes two steps: first it binds the Python libraries and functions that the
// methods later fetch by name through c.global, then it registers the four class families.
// Reliability looks up its two engines by class name in the same way, at fit time.
PYBIND11_MODULE(trustband, m) {
    vt::import_as(m, "np", "numpy");
    vt::import_as(m, "plt", "matplotlib.pyplot");
    vt::import_as(m, "widgets", "ipywidgets");
    vt::import_from(m, "IPython.display", {"display"});
    vt::import_from(m, "sklearn.model_selection", {"train_test_split"});
    vt::import_as(m, "pd", "pandas");
    vt::import_from(m, "lightgbm", {"LGBMRegressor"});
    vt::import_from(m, "sklearn.base", {"is_regressor", "is_classifier"});
    vt::import_as(m, "sns", "seaborn");

    trustband::register_reliability(m);
    trustband::register_adaptive_conformal_classifier(m);
    trustband::register_residual_conformal_regressor(m);
    trustband::register_reliability_without_uncertain(m);
}
