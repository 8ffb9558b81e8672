// Method bodies of Reasonboard, one per panel; reasonboard_class.cpp binds
// them to the class.
#pragma once

#include "board.hpp"

namespace reasonboard {

void construct(vt::Call &c);
py::object meaneffect_ale_panel(vt::Call &c);
py::object vi_panel(vt::Call &c);
py::object local_panel(vt::Call &c);
py::object explain_all_panel(vt::Call &c);

}  // namespace reasonboard
