// Parzentune: the class, its docstrings and its method signatures.
#include "families.hpp"
#include "search.hpp"

namespace parzentune {

namespace vt = vantrel;

void register_parzentune(py::module_ &m) {
    py::object none = py::none();
    vt::ClassBuilder(m, "Parzentune")
        .doc("Parzentune for Sklearn Hyperparameter optimization.")
        .method("__init__",
                {"self", "config", {"max_runs", py::int_(100)}, {"verbose", py::bool_(false)},
                 {"progress_bar", none}, {"random_state", py::int_(0)}},
                set_up_search)
        .method("fmax", {"self", "wrapper_func"}, run_search)
        .method("_run", {"self", "wrapper_func"}, drive_fmin)
        .method("obj_func", {"self", "cfg"}, evaluate_point)
        .build();

    // The method builder takes no docstring; the two documented methods get
    // theirs on the function objects afterwards.
    py::object cls = m.attr("Parzentune");
    cls.attr("__dict__")["fmax"].attr("__doc__") = py::str(vt::lines({
        "Search the optimal value of a function.",
        "",
        "Parameters",
        "----------",
        ":type func: callable function",
        ":param func: the function to be optimized.",
    }));
    cls.attr("__dict__")["_run"].attr("__doc__") = py::str("Main loop for searching the best hyperparameters.");
}

}  // namespace parzentune
