// DataDescriber: per-feature summaries and previews of a data frame.
#include "families.hpp"
#include "ops.hpp"

namespace scoutplot {

namespace vt = vantrel;

// Binds a Python class to free functions defined elsewhere: the builder pairs each Python method
// name with its parameter list and the function that carries it out, so no describing is done
// here, only the wiring. The function adds the class to the module it is given.
void register_data_describer(py::module_ &m) {
    // The three describe operations share one docstring object.
    py::str method_doc(vt::lines({"Generating descriptive information for the data ",
                                  "",
                                  "        Returns",
                                  "        -------",
                                  "        msg : tuple",
                                  "            The massage for error info and the description result of data",
                                  "        "}));
    // Parameters are bare names, so none is given a default here, unlike the {name, value} pairs
    // of the chart classes. Handlers such as heatmap_init fetch arguments by these strings, so a
    // parameter renamed here must be renamed in any handler that looks it up. The describe methods
    // are passed without the vt::chart wrapper that the plot methods get.
    vt::ClassBuilder(m, "DataDescriber")
        .doc(vt::lines({"Describe the overview of data",
                        "",
                        "    Parameters",
                        "    ----------",
                        "    data : pandas.DataFrame, default=None",
                        "        The pandas dataframe of data",
                        "    "}))
        .method("__init__", {"self", "data"}, describer_init)
        .method("describe_onetype", {"self", "meta_info"}, describe_onetype, method_doc)
        .method("describe", {"self"}, describe, method_doc)
        .method("scoutplot_describe", {"self"}, scoutplot_describe, method_doc)
        .build();
}

}  // namespace scoutplot
