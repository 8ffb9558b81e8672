// Resilience: the sweep of worst-sample ratios.
#include "families.hpp"
#include "methods.hpp"

namespace resilience {

// Publishes the sweep_ bodies as the Python class Resilience. Bare strings are required parameters
// and pairs carry a default, so both single-ratio charts make the caller name an alpha, while show
// and diagnose take none.
void register_resilience(py::module_ &m) {
    py::object none = py::none();
    // One None and one False object serve as defaults in several signatures; both are immutable,
    // so no call can change what a later call receives.
    py::object no = py::bool_(false);
    vt::ClassBuilder(m, "Resilience")
        .method("__init__",
                {"self", {"estimator", none}, {"alpha_step", py::float_(0.1)}, {"bins", py::int_(10)},
                 {"feature_names", none}, {"truncated_columns_dict", none}},
                sweep_init)
        .method("fit", {"self", "test_x", "test_y", {"feature_name", none}, {"feature_id", none}}, sweep_fit)
        .method("show_single",
                {"self", "alpha", {"x_feature_name", none}, {"x_feature_id", none}, {"plot_bins", none},
                 {"plot_density", no}, {"figsize", py::make_tuple(16, 6)}},
                vt::chart(sweep_show_single))
        .method("show_single_separated",
                {"self", "alpha", {"x_feature_name", none}, {"x_feature_id", none}, {"plot_bins", none},
                 {"plot_density", no}, {"plot_type", py::str("test")}, {"figsize", py::make_tuple(8, 6)}},
                vt::chart(sweep_show_single_separated))
        .method("show", {"self", {"figsize", py::make_tuple(8, 6)}}, vt::chart(sweep_show))
        .method("diagnose", {"self"}, sweep_diagnose)
        .build();
}

}  // namespace resilience
