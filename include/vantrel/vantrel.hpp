// Everything a vantrel module needs from the shared machinery.
#pragma once

#include "arrays.hpp"
#include "chart_text.hpp"
#include "classes.hpp"
#include "figure_guard.hpp"
#include "function.hpp"
#include "generator.hpp"
#include "interp.hpp"
