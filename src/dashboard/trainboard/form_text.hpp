// Reading the free-text rows of the forms: lists of numbers, feature names
// and network layer sizes.  Text is read as literals only, never evaluated,
// and anything that is not what the row asks for is refused with a message
// that names the row.
#pragma once

#include "families.hpp"

#include <stdexcept>
#include <string>

namespace trainboard {

// A form text that cannot be read; its message is meant for the panel.
struct FormTextError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "[40, 40]", "40, 40", "[20, ]" or "(64,)": positive whole numbers.
py::list layer_sizes(const vantrel::Call &c, py::handle text, const std::string &row);

// Comma-separated whole numbers, each at least 1; `count` of them when
// `count` is not 0.
py::list whole_numbers(const vantrel::Call &c, py::handle text, const std::string &row, size_t count);

// Comma-separated positive decimal numbers; `count` of them when `count` is
// not 0.
py::list decimal_numbers(const vantrel::Call &c, py::handle text, const std::string &row, size_t count);

// Feature names, quoted or bare, or positions in `names` (negative ones
// count from the end); the empty text gives the empty list.
py::list feature_names(py::handle text, py::handle names, const std::string &row);

// ";"-separated layer-size lists, the candidates of a search.
py::list layer_size_choices(const vantrel::Call &c, py::handle text, const std::string &row);

}  // namespace trainboard
