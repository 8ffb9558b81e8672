// vantrel.diagnoser.resilience: how a fitted model scores on the share of
// its test data it predicts worst, over a sweep of shares and under noise.
#include "families.hpp"

namespace py = pybind11;
namespace vt = vantrel;

PYBIND11_MODULE(resilience, m) {
    vt::import_as(m, "np", "numpy");
    vt::import_as(m, "plt", "matplotlib.pyplot");
    vt::import_from(m, "sklearn.base", {"is_classifier", "is_regressor"});
    vt::import_from(m, "scipy.stats", {"gaussian_kde"});
    vt::import_from(m, "sklearn.metrics", {"mean_squared_error", "roc_auc_score"});
    vt::import_from(m, "copy", {"deepcopy"});
    vt::import_as(m, "pd", "pandas");
    vt::import_as(m, "sns", "seaborn");

    resilience::register_resilience_single(m);
    resilience::register_resilience(m);
    resilience::register_perturb_resilience(m);
}
