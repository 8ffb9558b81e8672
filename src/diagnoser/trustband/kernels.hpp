// Numeric kernels of the reliability module.  They work on plain strided
// views and std::vectors and know nothing of Python; the class families
// convert numpy buffers to views and results back to Python objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <vantrel/view.hpp>

namespace trustband {
namespace kernels {

// A strided read-only vector of doubles.
using Vec = vantrel::VecView;

// A strided read-only matrix of doubles (rows x cols).
struct Mat {
    const double *data = nullptr;
    std::ptrdiff_t rows = 0, cols = 0;
    std::ptrdiff_t row_stride = 0, col_stride = 1;  // in elements
    double operator()(std::ptrdiff_t i, std::ptrdiff_t j) const {
        return data[i * row_stride + j * col_stride];
    }
};

// Sum in numpy's pairwise order, so that means agree with numpy to the bit.
double pairwise_sum(const double *a, std::ptrdiff_t n);
double numpy_mean(const std::vector<double> &a);
// numpy's median (mean of the two middle values for an even count); NaN
// when empty.  Reorders `a`.
double numpy_median(std::vector<double> &a);

// Ascending order of a vector; equal values keep their row order.
std::vector<std::int64_t> stable_argsort(const Vec &v);

// ---- prediction sets of the classifier -------------------------------------

// Each row's class codes by descending probability, and the probabilities in
// that order.  The order is the row's stable ascending sort reversed, so of
// equal probabilities the larger class code comes first.  Outputs are
// row-major rows x cols.
void sort_rows_descending(const Mat &p, std::int64_t *index_out, double *value_out);

// The conformity score of each calibration row: the total probability of
// the classes ranked at or above its true class (column true_col[i]).
void true_class_scores(const std::int64_t *sorted_index, const double *sorted_value,
                       std::ptrdiff_t rows, std::ptrdiff_t cols, const std::int64_t *true_col,
                       double *score_out);

// Size of each test row's set: one more than the first position at which the
// running sum of its sorted probabilities reaches q (size `unreached` when it
// never does).
void set_sizes(const double *sorted_value, std::ptrdiff_t rows, std::ptrdiff_t cols, double q,
               std::int64_t unreached, std::int64_t *size_out);

double max_entry(const Mat &p);

// Prediction sets in compressed rows: set i is codes[offsets[i] .. offsets[i+1]).
struct SetTable {
    std::vector<std::int64_t> codes;
    std::vector<std::size_t> offsets{0};
    std::ptrdiff_t rows() const { return static_cast<std::ptrdiff_t>(offsets.size()) - 1; }
    std::ptrdiff_t size(std::ptrdiff_t i) const {
        return static_cast<std::ptrdiff_t>(offsets[i + 1] - offsets[i]);
    }
};

struct SetCount {
    std::ptrdiff_t set_id;  // rank of the set among the distinct sets
    std::int64_t count;
};

struct SetDiagnosis {
    std::vector<std::ptrdiff_t> representative;  // a row holding each distinct set, ascending sets
    std::vector<std::int64_t> sizes;             // distinct set sizes, ascending
    std::vector<std::int64_t> size_counts;       // rows per size
    std::vector<std::vector<SetCount>> per_label;  // per class value: occurring sets, ascending
    std::vector<std::int64_t> label_rows;          // rows per class value
    std::int64_t covered = 0;
    double inverse_size_sum = 0.0;
};

// Distinct sets (lexicographic, a prefix first), set sizes, coverage of the
// labels and the sets met per label.  `classes` holds the distinct labels in
// ascending order; every label is one of them.
SetDiagnosis diagnose_sets(const SetTable &sets, const Vec &labels, const std::vector<double> &classes);

// ---- intervals of the regressor --------------------------------------------

// out = a - b
void subtract(const Vec &a, const Vec &b, double *out);
// out = a + b
void add(const Vec &a, const Vec &b, double *out);
// out = a + shift
void shift(const Vec &a, double shift, double *out);
// out = |a - b|
void abs_difference(const Vec &a, const Vec &b, double *out);
// Conformity of a residual to its tail predictions: the larger of
// residual - upper and lower - residual.
void interval_scores(const Vec &residual, const Vec &lower, const Vec &upper, double *out);
// Rows whose response lies strictly inside (lower, upper).
std::int64_t strictly_covered(const Vec &upper, const Vec &lower, const Vec &y);
// out = v[order]
void gather(const Vec &v, const std::int64_t *order, std::ptrdiff_t n, double *out);

// Per-segment averages over rows ranked by one feature.  Segment s holds the
// ranks [lo[s], lo[s+1]) and the last segment every rank from lo[last] on.
struct SegmentStats {
    std::vector<double> width, response, prediction, position;
};
SegmentStats segment_stats(const Vec &feature, const Vec &width, const Vec &response,
                           const Vec &prediction, const std::vector<std::int64_t> &rank_order,
                           const std::vector<std::int64_t> &lo, const std::vector<std::int64_t> &hi);

// ---- the split-conformal band ----------------------------------------------

struct ProbabilityGroups {
    std::vector<double> one, zero, uncertain;
};
ProbabilityGroups probability_groups(const Vec &p, double q);

}  // namespace kernels
}  // namespace trustband
