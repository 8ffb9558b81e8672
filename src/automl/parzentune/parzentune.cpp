// Parzentune: the class, its docstrings and its method signatures.
#include "families.hpp"
#include "search.hpp"

namespace parzentune {

namespace vt = vantrel;

// Ties the Python names to the functions of search.hpp. Each signature lists the arguments its
// function reads by name through c.arg, so a parameter renamed here must be renamed there too.
void register_parzentune(py::module_ &m) {
    py::object none = py::none();
    py::str fmax_doc(vt::lines({
        "Search the optimal value of a function.",
        "",
        "Parameters",
        "----------",
        ":type func: callable function",
        ":param func: the function to be optimized.",
    }));
    // run_search calls _run and drive_fmin hands obj_func to fmin, both as attributes of self, so
    // these method names cannot change alone.
    vt::ClassBuilder(m, "Parzentune")
        .doc("Parzentune for Sklearn Hyperparameter optimization.")
        .method("__init__",
                {"self", "config", {"max_runs", py::int_(100)}, {"verbose", py::bool_(false)},
                 {"progress_bar", none}, {"random_state", py::int_(0)}},
                set_up_search)
        .method("fmax", {"self", "wrapper_func"}, run_search, fmax_doc)
        .method("_run", {"self", "wrapper_func"}, drive_fmin,
                py::str("Main loop for searching the best hyperparameters."))
        .method("obj_func", {"self", "cfg"}, evaluate_point)
        .build();
}

}  // namespace parzentune
