// A search is reseeded from random_state every time, so two searches of the
// same function propose the same points; the log is rebuilt after every
// evaluation so that it holds the completed rows even when a later one fails.
#include "search.hpp"

#include "config_space.hpp"

#include <cmath>
#include <string>
#include <utility>

namespace parzentune {

namespace {

bool truthy(py::handle h) {
    int t = PyObject_IsTrue(h.ptr());
    if (t < 0)
        throw py::error_already_set();
    return t != 0;
}

// Names the evaluation in every refusal of what the caller's function gave
// back, since hyperopt reports nothing about which point it was.
std::string evaluation_text(std::ptrdiff_t number, py::handle record) {
    return "wrapper_func must return (score, time_cost) with a finite number as score; evaluation " +
           std::to_string(number) + " at " + std::string(py::repr(record)) + " returned ";
}

// `score, time_cost = result`, with the interpreter's own error texts.
std::pair<py::object, py::object> unpack_pair(py::handle result, const std::string &evaluation) {
    PyObject *it = PyObject_GetIter(result.ptr());
    if (!it) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            throw py::type_error(evaluation + std::string(py::repr(result)) + ": cannot unpack non-iterable " +
                                 Py_TYPE(result.ptr())->tp_name + " object");
        }
        throw py::error_already_set();
    }
    py::object iter = py::reinterpret_steal<py::object>(it);
    py::object values[3];
    int got = 0;
    for (; got < 3; ++got) {
        PyObject *v = PyIter_Next(iter.ptr());
        if (!v) {
            if (PyErr_Occurred())
                throw py::error_already_set();
            break;
        }
        values[got] = py::reinterpret_steal<py::object>(v);
    }
    if (got < 2)
        throw py::value_error(evaluation + std::string(py::repr(result)) +
                              ": not enough values to unpack (expected 2, got " + std::to_string(got) + ")");
    if (got > 2)
        throw py::value_error(evaluation + std::string(py::repr(result)) + ": too many values to unpack (expected 2)");
    return {values[0], values[1]};
}

// A NaN score ends hyperopt's search with an empty AllTrialsFailed and an
// infinite one would be logged and ranked as a score.
void require_finite_score(py::handle score, const std::string &what) {
    PyObject *as_float = PyNumber_Float(score.ptr());
    if (!as_float) {
        PyErr_Clear();
        throw py::type_error(what + ": the score is not a number");
    }
    const double v = PyFloat_AS_DOUBLE(as_float);
    Py_DECREF(as_float);
    if (!std::isfinite(v))
        throw py::value_error(what + ": the score is not finite");
}

py::object percent(const char *fmt, py::handle value) {
    return py::str(fmt).attr("__mod__")(value);
}

py::object negated(py::handle value) {
    PyObject *r = PyNumber_Negative(value.ptr());
    if (!r)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// fmin cannot count to zero evaluations: it fails after an empty loop with a
// bare Exception, so a search that would do nothing is refused up front.
void require_some_runs(py::handle max_runs) {
    int too_few = PyObject_RichCompareBool(max_runs.ptr(), py::int_(1).ptr(), Py_LT);
    if (too_few < 0)
        throw py::error_already_set();
    if (too_few)
        throw py::value_error("max_runs must be at least 1, got " + std::string(py::repr(max_runs)) + ".");
}

void append_to_log(const vt::Call &c, py::handle self, py::handle record) {
    py::object pd = c.global("pd");
    py::list one_record;
    one_record.append(record);
    py::list parts;
    parts.append(self.attr("logs"));
    parts.append(pd.attr("DataFrame")(one_record));
    // ignore_index renumbers the rows from 0 as reset_index(drop=True) would,
    // without a second copy of the log at every evaluation.
    self.attr("logs") = pd.attr("concat")(parts, py::arg("ignore_index") = true);
}

void advance_progress(py::handle self) {
    py::object pbar = self.attr("pbar");
    pbar.attr("update")(1);
    py::object iteration = py::object(self.attr("iteration")) + py::int_(1);
    self.attr("iteration") = iteration;
    pbar.attr("set_description")(percent("Iteration %d:", iteration));
    py::object scores = self.attr("logs").attr("loc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), "Score")];
    pbar.attr("set_postfix_str")(percent("Current Best Score = %.5f", scores.attr("max")()));
}

}  // namespace

py::object set_up_search(vt::Call &c) {
    py::object self = c.self();
    py::object config = c.arg("config");
    require_some_runs(c.arg("max_runs"));
    self.attr("config") = config;
    self.attr("max_runs") = c.arg("max_runs");
    self.attr("verbose") = c.arg("verbose");
    self.attr("progress_bar") = c.arg("progress_bar");
    self.attr("random_state") = c.arg("random_state");
    self.attr("iteration") = 0;

    self.attr("factor_number") = py::len(config);
    self.attr("para_names") = py::list(config.attr("keys")());
    self.attr("logs") = c.global("pd").attr("DataFrame")();
    py::list space;
    self.attr("space") = space;
    append_dimensions(space, c.global("hp"), config);
    return py::none();
}

py::object run_search(vt::Call &c) {
    py::object self = c.self();
    c.global("np").attr("random").attr("seed")(self.attr("random_state"));
    self.attr("iteration") = 0;
    self.attr("logs") = c.global("pd").attr("DataFrame")();
    if (truthy(self.attr("verbose")))
        self.attr("pbar") = c.global("tqdm_notebook")(py::arg("total") = self.attr("max_runs"));

    py::object clock = c.global("time").attr("time");
    py::object started = clock();
    self.attr("_run")(c.arg("wrapper_func"));
    py::object finished = clock();
    self.attr("search_time_consumed_") = finished - started;

    if (truthy(self.attr("verbose")))
        self.attr("pbar").attr("close")();
    return py::none();
}

py::object drive_fmin(vt::Call &c) {
    py::object self = c.self();
    self.attr("wrapper_func") = c.arg("wrapper_func");
    self.attr("trials") = c.global("Trials")();
    py::object hp = c.global("hp");
    c.global("fmin")(self.attr("obj_func"),
                     py::arg("space") = searchable_space(hp, self.attr("space")),
                     py::arg("algo") = c.global("tpe").attr("suggest"),
                     py::arg("max_evals") = self.attr("max_runs"),
                     py::arg("trials") = self.attr("trials"),
                     py::arg("show_progressbar") = false,
                     py::arg("rstate") = c.global("np").attr("random").attr("default_rng")(self.attr("random_state")));
    return py::none();
}

py::object evaluate_point(vt::Call &c) {
    py::object self = c.self();
    py::dict record = decode_point(self.attr("config"), self.attr("para_names"), c.arg("cfg"));
    const std::string evaluation = evaluation_text(py::len(self.attr("logs")) + 1, record);
    py::object returned = self.attr("wrapper_func")(record);
    auto [score, time_cost] = unpack_pair(returned, evaluation);
    require_finite_score(score, evaluation + std::string(py::repr(returned)));
    record["Score"] = score;
    record["Time"] = time_cost;
    append_to_log(c, self, record);
    if (truthy(self.attr("verbose")))
        advance_progress(self);

    py::dict result;
    result["loss"] = negated(score);
    result["para"] = record;
    result["status"] = "ok";
    return std::move(result);
}

}  // namespace parzentune
