// HisDensityPlot: histogram-with-density data of one numeric column.
#include "families.hpp"
#include "ops.hpp"

namespace scoutplot {

namespace vt = vantrel;

namespace {
// Registers a class that keeps no state: its constructor does nothing, and plot works from its
// arguments alone.
py::object nothing(Call &) { return py::none(); }
}  // namespace

void register_histogram_data(py::module_ &m) {
    py::str plot_doc(vt::lines(
        {"Returning the data for histogram plot with density ",
         "",
         "        Parameters",
         "        ----------",
         "        x : numpy.array",
         "            The numpy array of all data",
         "",
         "        Returns",
         "        -------",
         "        msg : dict",
         "            The dictionary for data of histogram plot with density of three different bins",
         "        "}));
    // jupyter equal to False gives entries for 10, 15 and 20 bars; otherwise there is one entry,
    // under "10". A unique_num below 30 replaces those bar counts, unless the column holds a
    // single value.
    vt::ClassBuilder(m, "HisDensityPlot")
        .doc("Draw the histogram plot with density for each variable")
        .method("__init__", {"self"}, nothing)
        .method("plot", {"self", "x", "jupyter", "unique_num"}, histogram_density_data, plot_doc)
        .build();
}

}  // namespace scoutplot
