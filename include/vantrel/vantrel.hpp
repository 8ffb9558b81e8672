// Everything a vantrel module needs from the shared machinery.
#pragma once

#include "arrays.hpp"
#include "classes.hpp"
#include "function.hpp"
#include "generator.hpp"
#include "interp.hpp"
