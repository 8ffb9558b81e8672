// The thin layer between pandas/numpy objects and the row kernels: it finds
// the buffers the kernels can read and wraps their results back up.
#pragma once

#include <vantrel/vantrel.hpp>

#include "kernels.hpp"

#include <string>

namespace scoutplot {

namespace py = pybind11;

// A view of a one-dimensional array for the kernels.  A misaligned array (a
// field of a packed record array) is replaced by an aligned copy first, so
// that the view steps in whole elements.
template <class T>
Strided<T> strided(py::array &a) {
    a = vantrel::aligned(a);
    return {static_cast<const T *>(a.data()), a.shape(0), vantrel::element_stride(a, 0)};
}

// Whether numpy would give the column's values, turned into a list and back
// into an array, a numeric element type (integer, floating point, complex).
// Reads the values natively where their kinds are plain; asks numpy itself
// for anything else.  Bools with NaN for the missing ones are no numbers, as
// a column of bools is none.
bool holds_numbers(py::handle np, py::handle column);

// A column that holds numbers (see holds_numbers) with a numpy numeric
// element type: numbers held as generic objects or in a pandas extension
// type (categories, for instance) are turned into the array numpy makes of
// them; a column already of a numpy number type is returned as it is.
py::object as_number_column(py::handle np, py::handle column);

// A column of generic objects with missing entries (None, pandas' NA, NaT,
// NaN), read with NaN for each of them, when numpy then makes numbers of it
// (see holds_numbers): those numbers, as as_number_column gives them for the
// column holding NaN.  None for any other column (nothing missing, or values
// that are not numbers).
py::object numbers_with_missing_as_nan(py::handle np, py::handle column);

// A column of bools (numpy's bool, pandas' nullable boolean, or generic
// objects that are all bools or NaN) as float64: True as 1, False as 0, a missing
// entry as NaN, with the column's index and name.  None for any other column.
py::object bools_as_numbers(py::handle np, py::handle column);

// The first entry of a column (array or pandas column) that is text (str or
// bytes), or None when it holds none.
py::object first_text_value(py::handle np, py::handle column);

// How a pandas column holds durations, for a message: "dtype
// timedelta64[ns]" for a numpy timedelta64 column, "for example
// Timedelta('0 days 03:00:00')" for generic objects among which the first
// duration (datetime.timedelta, pandas' Timedelta, numpy timedelta64) is
// that one; empty when it holds none.
std::string durations_held(py::handle np, py::handle column);

// Why a column cannot be numerical, in words for a message: "column 'x'
// holds intervals, which cannot be numerical: give it as numbers (each
// interval's middle, say)", for dates, durations, periods, intervals and
// complex numbers, whether pandas holds them as its own kinds, as objects or
// as the categories of a category column (pd.cut's intervals); empty for any
// other column.  `column` is read at the door (door_column).
std::string not_numerical_reason(py::handle column, py::handle name);

// Refuses a column that the caller's type table calls numerical but that
// holds text: its statistics or charts would be empty or meaningless.
void require_no_text(py::handle np, py::handle column, py::handle name);

// The number of missing entries of a pandas column.
py::ssize_t missing_count(py::handle column);

// The median and the 0.25, 0.5 and 0.75 quantiles of the column's present
// values, as numpy scalars: (median, [q25, q50, q75]).  `present` is the
// column without its missing entries.
py::tuple present_order_statistics(py::handle np, py::handle present);

// Count table of a stacked bar chart: one row per stack level, one column per
// bar level, each cell the number of records holding that pair of values.
// Values are matched to levels by the levels' own equality, so a missing
// number (never equal to itself) falls in no cell.  With `left_out_row` the
// table has one row more, last, counting the records whose stacking value is
// present but none of `stack_levels` (the levels a chart leaves out).
py::array level_pair_counts(py::handle np, py::handle bar_column, py::handle bar_levels,
                            py::handle stack_column, py::handle stack_levels, bool left_out_row = false);

}  // namespace scoutplot
