// ResilienceSingle: the worst-sample analysis at one ratio.
#include "families.hpp"
#include "methods.hpp"

namespace resilience {

// Publishes the single_ bodies as ResilienceSingle, with estimator required and the rest
// defaulted. fit selects one worst share, alpha, and stores the results on the instance;
// fit_for_robust ignores alpha and returns ten scores, for the worst 10% to 100% of rows. With 25
// rows its first share is int(2.5) = 2 rows, and below 10 rows it raises ValueError.
void register_resilience_single(py::module_ &m) {
    py::object none = py::none();
    py::object no = py::bool_(false);
    // perturb_fit finds this class by its module-level name and passes estimator, alpha and
    // feature_names by keyword, so renaming any of these breaks it; its runs take the default of
    // 10 bins, which matters only when fit is given a feature.
    vt::ClassBuilder(m, "ResilienceSingle")
            .method("__init__",
                    {"self", "estimator", {"alpha", py::float_(0.1)}, {"bins", py::int_(10)},
                     {"feature_names", none}, {"truncated_columns_dict", none}},
                    single_init)
            .method("calculate_psi",
                    {"self", "expected", "actual", {"buckettype", py::str("bins")}, {"buckets", py::int_(10)},
                     {"axis", py::int_(0)}},
                    single_calculate_psi, py::str(calculate_psi_doc))
            .method("fit_for_robust", {"self", "test_x", "test_y"}, single_fit_for_robust)
            .method("fit", {"self", "test_x", "test_y", {"feature_name", none}, {"feature_id", none}}, single_fit)
            .method("show",
                    {"self", {"x_feature_name", none}, {"x_feature_id", none}, {"plot_bins", none},
                     {"plot_density", no}, {"figsize", py::make_tuple(16, 6)}},
                    vt::chart(single_show))
            .method("show_test",
                    {"self", {"x_feature_name", none}, {"x_feature_id", none}, {"plot_bins", none},
                     {"plot_density", no}, {"figsize", py::make_tuple(8, 6)}},
                    vt::chart(single_show_test))
            .method("show_worst",
                    {"self", {"x_feature_name", none}, {"x_feature_id", none}, {"plot_bins", none},
                     {"plot_density", no}, {"figsize", py::make_tuple(8, 6)}},
                    vt::chart(single_show_worst))
            .method("show_psi", {"self", {"figsize", py::make_tuple(8, 6)}}, vt::chart(single_show_psi))
            .build();
}

}  // namespace resilience
