#pragma once

// The former name of engine/TupleMatch.h, kept until every includer names that one.
#include "engine/TupleMatch.h"
