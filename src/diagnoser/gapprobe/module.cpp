// vantrel.diagnoser.gapprobe: finds the regions of one or two features where
// a fitted model scores differently on test rows than on the training rows
// nearest to them (overfit) or poorly on both (underfit).
#include "families.hpp"

#include <slicing/region_table_class.hpp>
#include <slicing/scores.hpp>

namespace py = pybind11;
namespace vt = vantrel;

PYBIND11_MODULE(gapprobe, m) {
    vt::import_as(m, "scipy", "scipy");
    // The two-feature search reaches scipy.stats as an attribute of scipy.
    py::module_::import("scipy.stats");
    vt::import_as(m, "np", "numpy");
    vt::import_as(m, "pd", "pandas");
    vt::import_from(m, "copy", {"copy"});
    vt::import_as(m, "plt", "matplotlib.pylab");
    vt::import_from(m, "matplotlib.colors", {"LinearSegmentedColormap"});
    vt::import_from(m, "IPython.display", {"display"});
    vt::import_from(m, "sklearn.neighbors", {"NearestNeighbors"});
    vt::import_from(m, "sklearn.base", {"is_regressor", "is_classifier"});
    vt::import_from(m, "sklearn.tree", {"DecisionTreeRegressor"});
    vt::import_from(m, "statsmodels.nonparametric.smoothers_lowess", {"lowess"});
    vt::import_as(m, "widgets", "ipywidgets");

    vt::slicing::register_scores(m);
    vt::slicing::register_region_table(m);
    gapprobe::register_base_detector(m);
    gapprobe::register_histogram_detector(m);
    gapprobe::register_tree_detector(m);
    gapprobe::register_fronts(m);
}
