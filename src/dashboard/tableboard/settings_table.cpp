// The table of the last preparation's settings.
#include "panel_common.hpp"

namespace tableboard {

namespace {

struct Row {
    const char *label;
    const char *attr;
};

// These are the attributes of kRecord in prepare_panel.cpp. A row whose attribute no preparation
// sets would make config_panel throw every time.
const Row kRows[] = {{"Inactive columns name", "inact_lis"}, {"Target colunm name", "target_f"},
                     {"Task type", "task_type"},             {"CV folds", "cv_fold"},
                     {"Test ratio", "test_ratio"},           {"Random state", "random_state"}};

}  // namespace

py::object config_panel(Call &c) {
    py::object self = c.self();
    py::object pd = c.global("pd");
    // pandas shortens long cell text when it displays a frame, which would cut a long list of
    // inactive columns. The option is global and also affects other frames shown in the session.
    pd.attr("set_option")("display.max_colwidth", 200);
    py::list rows;
    for (const Row &r : kRows) {
        if (!py::hasattr(self, r.attr))
            throw py::value_error("No data preparation has been recorded yet: build data_prepare_panel() "
                                  "and let a preparation succeed first");
        py::list row;
        row.append(r.label);
        row.append(self.attr(r.attr));
        rows.append(row);
    }
    self.attr("config_info") = pd.attr("DataFrame")(rows);
    vt::display(c, self.attr("config_info"));
    return py::none();
}

}  // namespace tableboard
