// vantrel.data.scoutplot: describes a data frame per feature and draws its
// exploratory charts.
#include "families.hpp"

namespace py = pybind11;
namespace vt = vantrel;

// Fills the module in two stages: library names first, then the classes and charts from the family
// files.
PYBIND11_MODULE(scoutplot, m) {
    // The chart bodies fetch these by name when they run, as in c.global("np") or
    // c.global("gaussian_kde"), so a name changed here must change there too.
    vt::import_as(m, "np", "numpy");
    vt::import_as(m, "pd", "pandas");
    vt::import_from(m, "vantrel.data.utils", {"auto_type_classification"});
    vt::import_from(m, "scipy.stats", {"gaussian_kde"});
    vt::import_as(m, "plt", "matplotlib.pyplot");
    vt::import_as(m, "sns", "seaborn");
    vt::import_from(m, "vantrel.data.data_sampler", {"RandomSampler"});
    vt::import_as(m, "random", "random");
    vt::import_as(m, "nx", "networkx");
    vt::import_from(m, "matplotlib.colors", {"LinearSegmentedColormap"});
    vt::import_from(m, "IPython.display", {"display"});
    vt::import_as(m, "widgets", "ipywidgets");

    // Each call adds one family's bindings to m; the bodies they bind are declared in ops.hpp.
    scoutplot::register_data_describer(m);
    scoutplot::register_histogram_data(m);
    scoutplot::register_dispatchers(m);
    scoutplot::register_correlation_graph(m);
    scoutplot::register_one_feature_charts(m);
    scoutplot::register_stacked_bar_chart(m);
    scoutplot::register_box_scatter_charts(m);
    scoutplot::register_heatmap(m);
    scoutplot::register_matrix_chart(m);
}
