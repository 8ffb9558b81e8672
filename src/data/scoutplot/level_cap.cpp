/*
 * Cuts a column with too many levels down to the most frequent ones and words the notes about what
 * was dropped. One path takes levels already counted and returns a shorter list of them; the other
 * takes a raw column, groups it with pandas and returns a row mask. Both leave the choice to
 * most_frequent and report shown and total, from which callers build the note. Every note ends up
 * as the title of the current axes, so a later one replaces an earlier one.
 */
#include "level_cap.hpp"

#include "column_views.hpp"
#include "kernels.hpp"

#include <string>

namespace scoutplot {

using namespace pybind11::literals;

namespace {

// The int64 views below need exactly this element type; numpy converts only where the type or
// layout differs.
py::array int64_array(py::handle np, py::handle a) {
    return np.attr("ascontiguousarray")(a, "dtype"_a = np.attr("int64"));
}

std::string with_thousands(py::ssize_t n) { return py::str("{:,}").attr("format")(n).cast<std::string>(); }

}  // namespace

DrawnLevels most_frequent_levels(py::handle np, const ColumnLevels &levels) {
    py::object missing = py::module_::import("pandas").attr("isna")(levels.values);
    py::array present = np.attr("flatnonzero")(missing.attr("__invert__")());
    const py::ssize_t total = present.size();
    // The limit is compared with present levels alone, so 50 levels plus a missing one are
    // returned uncut.
    if (total <= kDrawnLevels)
        return {levels.values, levels.counts, total, total};
    present = int64_array(np, present);
    py::array counts = int64_array(np, levels.counts[present]);
    // These are places within `present`, not within the levels. As `present` is ascending, the
    // earlier place is also the lower level, so no tie ranks are needed.
    std::vector<std::ptrdiff_t> kept = most_frequent(strided<std::int64_t>(counts), kDrawnLevels);
    Strided<std::int64_t> present_at = strided<std::int64_t>(present);
    py::array missing_at = int64_array(np, np.attr("flatnonzero")(missing));
    Strided<std::int64_t> missing_view = strided<std::int64_t>(missing_at);
    py::array_t<std::int64_t> positions(static_cast<py::ssize_t>(kept.size()) + missing_view.size);
    std::int64_t *out = positions.mutable_data();
    // Translates back to level positions: if the present levels sit at 0, 1 and 4, place 2 becomes
    // 4.
    for (std::ptrdiff_t k : kept)
        *out++ = present_at[k];
    for (std::ptrdiff_t k = 0; k < missing_view.size; ++k)
        *out++ = missing_view[k];
    // Indexing both arrays with the same positions keeps each count beside its level.
    return {levels.values[positions], levels.counts[positions], static_cast<py::ssize_t>(kept.size()), total};
}

namespace {

// The place of each group in ascending order of the group values.
std::vector<std::int64_t> group_ranks(py::handle np, py::handle groups) {
    py::object order;
    try {
        order = np.attr("argsort")(groups, "kind"_a = "stable");
    } catch (py::error_already_set &e) {
        // Only a failed comparison between values falls back to text; other errors go on to the
        // caller.
        if (!e.matches(PyExc_TypeError))
            throw;
        // Text order differs from number order: "10" comes before "9".
        order = np.attr("argsort")(np.attr("asarray")(groups).attr("astype")(py::type::of(py::str())),
                                   "kind"_a = "stable");
    }
    py::array positions = int64_array(np, order);
    return ranks_of_order(strided<std::int64_t>(positions));
}

}  // namespace

DrawnGroups rows_of_frequent_groups(py::handle np, py::handle column) {
    // missing values get the code -1
    py::tuple factorized = py::module_::import("pandas").attr("factorize")(column);
    // One code per row, numbered by first occurrence. Code order therefore depends on the rows,
    // which is why ties need group_ranks below.
    py::array codes = int64_array(np, factorized[0]);
    const py::ssize_t total = py::len(factorized[1]);
    if (total <= kDrawnLevels)
        return {py::none(), total, total};
    std::vector<std::int64_t> counts = code_counts(strided<std::int64_t>(codes), total);
    std::vector<std::int64_t> ranks = group_ranks(np, factorized[1]);
    std::vector<std::ptrdiff_t> kept =
        most_frequent(Strided<std::int64_t>{counts.data(), total, 1}, ranks.data(), kDrawnLevels);
    // One flag per code lets each row be tested by a single lookup instead of a search through the
    // kept codes.
    std::vector<std::uint8_t> kept_code(static_cast<size_t>(total), 0);
    for (std::ptrdiff_t k : kept)
        kept_code[static_cast<size_t>(k)] = 1;
    py::array_t<bool> rows(codes.size());
    static_assert(sizeof(bool) == sizeof(std::uint8_t), "bool rows are written as bytes");
    rows_of_kept_codes(strided<std::int64_t>(codes), kept_code,
                       reinterpret_cast<std::uint8_t *>(rows.mutable_data()));
    return {rows, static_cast<py::ssize_t>(kept.size()), total};
}

void note_left_out_levels(py::handle plt, const std::vector<LeftOut> &columns) {
    std::string text;
    for (const LeftOut &c : columns) {
        // Uncut columns add no line, so callers can pass every column without checking it first.
        if (c.total <= c.shown)
            continue;
        if (!text.empty())
            text += "\n";
        text += py::str(c.name).cast<std::string>() + ": the " + std::to_string(c.shown) +
                " most frequent of " + with_thousands(c.total) + " levels shown, " +
                with_thousands(c.total - c.shown) + " left out";
    }
    if (!text.empty())
        note_above(plt, text);
}

void note_missing_values(py::handle plt, py::handle name, py::ssize_t n_missing) {
    if (n_missing <= 0)
        return;
    note_above(plt, py::str(name).cast<std::string>() + ": " + with_thousands(n_missing) +
                        (n_missing == 1 ? " missing value" : " missing values") + " left out");
}

void note_above(py::handle plt, const std::string &text) {
    // The names are the user's text, shown as written.
    plt.attr("title")(text, "fontsize"_a = 10, "wrap"_a = true, "parse_math"_a = false);
}

}  // namespace scoutplot
