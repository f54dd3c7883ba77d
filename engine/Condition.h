#pragma once

#include <string_view>

#include "storage/Relation.h"

// The tuples of `relation` whose attribute `attributeName` holds exactly `value`, under the
// name "TEMP", with all of the relation's attributes.
Relation equality(std::string_view attributeName, std::string_view value, const Relation& relation);
