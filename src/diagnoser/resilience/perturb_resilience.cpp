// PerturbResilience: the worst-sample sweep on noisy copies of the test data.
#include "families.hpp"
#include "methods.hpp"

namespace resilience {

// Binds the perturb_ bodies to Python signatures, whose parameter names must match the strings
// those bodies pass to c.arg. estimator may be left as None here, but perturb_fit raises TypeError
// unless it is a dict by then.
void register_perturb_resilience(py::module_ &m) {
    py::object none = py::none();
    vt::ClassBuilder(m, "PerturbResilience")
        .method("__init__",
                {"self", {"estimator", none}, {"alpha_step", py::float_(0.1)}, {"perturb_alpha", py::float_(0.1)},
                 {"feature_names", none}},
                perturb_init)
        .method("fit", {"self", "test_x", "test_y", {"feature_name", none}, {"feature_id", none}}, perturb_fit)
        .method("show", {"self", {"figsize", py::make_tuple(8, 6)}}, vt::chart(perturb_show))
        .method("diagnose", {"self"}, perturb_diagnose)
        .build();
}

}  // namespace resilience
