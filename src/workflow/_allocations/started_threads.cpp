// The threads a measured call starts count into its span: a model that hands
// its rows to workers it starts (a pool opened in its predict, a forest's
// joblib threads) makes its arrays there, not in the calling thread.
//
// A thread's numpy handler lives in its context, and a new thread starts
// with an empty one, so the counting handler is handed over by a profile
// hook that threading gives every thread it starts while a span is open: the
// first span to begin sets it in threading, the last to end puts back the
// hook threading held before. In the new thread the hook runs once, before
// the thread's work: it finds the thread that started it (waiting in
// Thread.start until the new thread runs, which it cannot leave before the
// new thread lets go of the interpreter lock) and sets, in its own context,
// the counting handler that thread counts with, if any. Where the starter is
// no longer found (let go of the lock early, on a busy machine), the thread
// counts into every span open at that moment: more than its own is counted,
// never less. The hook then hands the thread the profile hook threading held
// before and passes it the event it was called for.
//
// Nothing here holds a lock: what changes at a span's begin and end changes
// with the interpreter lock held and without running Python code, so that no
// other thread and no signal comes between the count and the swap of
// threading's hook.
#include "allocation_span.hpp"

#include <pythread.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace py = pybind11;

namespace allocations {
namespace {

// The module is never unloaded: these live, owned, for the process's life.
PyObject *threading_module = nullptr;
PyObject *start_code = nullptr;
PyObject *current_frames = nullptr;
PyObject *set_profile = nullptr;
// the counting handlers of the spans open in any thread
std::vector<PyObject *> *open_spans = nullptr;
// thread ident -> the counting handler the thread counts with now
std::unordered_map<unsigned long, PyObject *> *counting_threads = nullptr;
// the hook set in threading by the first span to begin, and what it replaced
PyObject *installed_hook = nullptr;
PyObject *replaced_hook = nullptr;
// how deep under its top frame a starter waits in Thread.start
constexpr int starter_depth = 8;

void set_counting(unsigned long ident, PyObject *counting) {
    auto found = counting_threads->find(ident);
    PyObject *before = found == counting_threads->end() ? nullptr : found->second;
    if (counting == nullptr) {
        if (found != counting_threads->end()) counting_threads->erase(found);
    } else {
        Py_INCREF(counting);
        (*counting_threads)[ident] = counting;
    }
    Py_XDECREF(before);
}

void clear_counting_threads() {
    std::vector<PyObject *> held;
    for (auto &entry : *counting_threads) held.push_back(entry.second);
    counting_threads->clear();
    for (PyObject *counting : held) Py_DECREF(counting);
}

// The ident of the thread waiting in Thread.start for ``thread``, if any.
bool find_starter(const py::object &thread, unsigned long &ident) {
    py::dict frames = py::reinterpret_borrow<py::object>(current_frames)();
    for (auto item : frames) {
        py::object frame = py::reinterpret_borrow<py::object>(item.second);
        for (int depth = 0; depth < starter_depth && !frame.is_none(); ++depth) {
            if (frame.attr("f_code").ptr() == start_code) {
                py::object self = frame.attr("f_locals").attr("get")("self");
                if (self.is(thread)) {
                    ident = item.first.cast<unsigned long>();
                    return true;
                }
            }
            frame = frame.attr("f_back");
        }
    }
    return false;
}

// What a thread just started counts with: a handler of its own whose
// highest count the spans its starter counts into add to their readings;
// nothing where its starter counts nothing, and every open span where the
// starter is not found.
py::object counting_for_started(const py::object &thread) {
    std::vector<py::object> spans;
    unsigned long starter = 0;
    if (find_starter(thread, starter)) {
        auto found = counting_threads->find(starter);
        if (found != counting_threads->end()) spans = spans_counting(found->second);
    } else {
        for (PyObject *counting : *open_spans)
            if (is_open_counting(counting)) spans.push_back(py::reinterpret_borrow<py::object>(counting));
    }
    if (spans.empty()) return py::none();
    py::object own = py::reinterpret_steal<py::object>(current_handler());
    if (!own) throw py::error_already_set();
    return started_counting(own, spans);
}

struct already_counting {};

py::object adopt_counting(const py::object &relayed, const py::object &frame, const py::object &event,
                          const py::object &arg) {
    try {
        py::object own = py::reinterpret_steal<py::object>(current_handler());
        if (!own) throw py::error_already_set();
        // a thread handed a counting handler already (a hook of the
        // counting's put back by someone under this one) counts once
        if (is_counting(own.ptr())) throw already_counting{};
        py::object thread = py::reinterpret_borrow<py::object>(threading_module).attr("current_thread")();
        py::object counting = counting_for_started(thread);
        if (!counting.is_none()) {
            py::object previous = py::reinterpret_steal<py::object>(set_handler(counting.ptr()));
            if (!previous) throw py::error_already_set();
        }
        // an ident reused from a thread that ended keeps nothing of it
        set_counting(PyThread_get_thread_ident(), counting.is_none() ? nullptr : counting.ptr());
    } catch (py::error_already_set &) {
        // the thread then runs uncounted rather than failing its work
    } catch (already_counting &) {
    }
    py::reinterpret_borrow<py::object>(set_profile)(relayed);
    if (relayed.is_none()) return py::none();
    return relayed(frame, event, arg);
}

void install_hook() {
    PyObject *before = PyObject_GetAttrString(threading_module, "_profile_hook");
    if (before == nullptr) {
        PyErr_Clear();
        return;
    }
    py::object relayed = py::reinterpret_steal<py::object>(before);
    py::cpp_function hook([relayed](py::object frame, py::object event, py::object arg) {
        return adopt_counting(relayed, frame, event, arg);
    });
    if (PyObject_SetAttrString(threading_module, "_profile_hook", hook.ptr()) < 0) {
        PyErr_Clear();
        return;
    }
    replaced_hook = relayed.release().ptr();
    installed_hook = hook.release().ptr();
}

void restore_hook() {
    if (installed_hook == nullptr) return;
    PyObject *now = PyObject_GetAttrString(threading_module, "_profile_hook");
    if (now == nullptr) PyErr_Clear();
    // a hook set meanwhile by someone else stays
    if (now == installed_hook && PyObject_SetAttrString(threading_module, "_profile_hook", replaced_hook) < 0)
        PyErr_Clear();
    Py_XDECREF(now);
    PyObject *hook = installed_hook, *relayed = replaced_hook;
    installed_hook = replaced_hook = nullptr;
    Py_DECREF(hook);
    Py_DECREF(relayed);
}

}  // namespace

void watch_started_threads() {
    if (threading_module != nullptr) return;
    py::object threading = py::module_::import("threading");
    py::object sys = py::module_::import("sys");
    // an interpreter whose threading keeps no profile hook to hand on:
    // threads the calls start are not counted
    if (!py::hasattr(threading, "_profile_hook") || !py::hasattr(sys, "_current_frames")) return;
    start_code = py::object(threading.attr("Thread").attr("start").attr("__code__")).release().ptr();
    current_frames = py::object(sys.attr("_current_frames")).release().ptr();
    set_profile = py::object(sys.attr("setprofile")).release().ptr();
    open_spans = new std::vector<PyObject *>();
    counting_threads = new std::unordered_map<unsigned long, PyObject *>();
    threading_module = threading.release().ptr();
}

void span_opened(const py::object &counting) {
    if (threading_module == nullptr) return;
    Py_INCREF(counting.ptr());
    open_spans->push_back(counting.ptr());
    set_counting(PyThread_get_thread_ident(), counting.ptr());
    if (open_spans->size() == 1) install_hook();
}

void span_closed(const py::object &counting, const py::object &previous) {
    if (threading_module == nullptr) return;
    auto found = std::find(open_spans->begin(), open_spans->end(), counting.ptr());
    if (found == open_spans->end()) return;
    open_spans->erase(found);
    Py_DECREF(counting.ptr());
    set_counting(PyThread_get_thread_ident(), is_counting(previous.ptr()) ? previous.ptr() : nullptr);
    if (open_spans->empty()) {
        restore_hook();
        // threads started during the spans count into them no more
        clear_counting_threads();
    }
}

}  // namespace allocations
