// vantrel.diagnoser.frailscan: finds the regions of one or two features where
// a fitted model scores worst.
#include "families.hpp"

#include <slicing/region_table_class.hpp>
#include <slicing/scores.hpp>

namespace py = pybind11;
namespace vt = vantrel;

PYBIND11_MODULE(frailscan, m) {
    // Method bodies fetch these names at call time through c.global, so the names bound here must
    // match the strings used there, such as np, plt or is_regressor.
    vt::import_as(m, "scipy", "scipy");
    // The slicers reach scipy.stats and scipy.optimize as attributes of scipy.
    py::module_::import("scipy.stats");
    py::module_::import("scipy.optimize");
    vt::import_as(m, "np", "numpy");
    vt::import_as(m, "pd", "pandas");
    vt::import_from(m, "copy", {"copy"});
    vt::import_as(m, "plt", "matplotlib.pylab");
    vt::import_from(m, "matplotlib.colors", {"LinearSegmentedColormap"});
    vt::import_from(m, "IPython.display", {"display"});
    vt::import_from(m, "sklearn.neighbors", {"KernelDensity"});
    vt::import_from(m, "sklearn.base", {"is_regressor", "is_classifier"});
    // TreeSlicing picks one of the two tree classes by its name string, and plot_tree draws the
    // result.
    vt::import_from(m, "sklearn.tree", {"DecisionTreeRegressor", "DecisionTreeClassifier", "plot_tree"});
    vt::import_from(m, "xgboost", {"XGBRegressor", "XGBClassifier"});
    vt::import_from(m, "statsmodels.nonparametric.smoothers_lowess", {"lowess"});
    vt::import_as(m, "widgets", "ipywidgets");

    vt::slicing::register_scores(m);
    vt::slicing::register_region_table(m);
    // The base class goes first because HistogramSlicing and TreeSlicing name BaseSlicing as their
    // base by string, and it has to exist in the module by then.
    frailscan::register_base_slicing(m);
    frailscan::register_histogram_slicing(m);
    frailscan::register_hdr_slicing(m);
    frailscan::register_tree_slicing(m);
    frailscan::register_ensemble_tree_slicing(m);
    frailscan::register_manual_slicing(m);
    frailscan::register_weak_spot(m);
}
