// UnivariatePlot, BivariatePlot, MultivariatePlot: one exploratory chart per
// selection of features.
#include "families.hpp"
#include "ops.hpp"

namespace scoutplot {

namespace vt = vantrel;

// Binds the three chart dispatcher classes to their native functions. The constructor arguments
// default to None, so leaving out data still reaches the init function, where the frame check
// runs. Plot functions are wrapped in vt::chart; constructors are bound directly.
void register_dispatchers(py::module_ &m) {
    py::object none = py::none();
    vt::ClassBuilder(m, "UnivariatePlot")
        .method("__init__", {"self", {"data", none}, {"meta_info", none}}, univariate_init)
        .method("plot", {"self", "selected_feature"}, vt::chart(univariate_plot))
        .build();
    vt::ClassBuilder(m, "BivariatePlot")
        .method("__init__", {"self", {"data", none}, {"meta_info", none}}, bivariate_init)
        .method("plot", {"self", "selected_feature"}, vt::chart(bivariate_plot))
        .build();
    // plot_type is required here, and it alone picks the chart.
    vt::ClassBuilder(m, "MultivariatePlot")
        .method("__init__", {"self", {"data", none}}, multivariate_init)
        .method("plot", {"self", "selected_feature", "plot_type"}, vt::chart(multivariate_plot))
        .build();
}

}  // namespace scoutplot
