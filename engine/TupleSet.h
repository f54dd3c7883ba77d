#pragma once

#include <cstddef>
#include <vector>

#include "storage/Relation.h"

// Tuple matching by value for union and difference. Both take relations whose attributes
// correspond position by position, and compare tuples as whole lists of texts.
//
// Tuples are not copied: a hash table holds the position of each distinct tuple in the
// relation where it is stored, with a part of its hash, and tuples are compared where they
// stand. Hashes are worked out a block of tuples at a time, column by column.

// For each tuple of `probe`, whether a tuple equal to it occurs in `build`.
std::vector<char> occursIn(const Relation& probe, const Relation& build);

// For each tuple of `second`, whether it is equal to no tuple of `first` and to no earlier
// tuple of `second`.
std::vector<char> newTuples(const Relation& first, const Relation& second);

// The same for two lists of tuple positions of one relation, as a condition's "||" makes
// them: `first` holds the tuples of an input that pass a test of their values, `second` some
// tuples of the same input. For each position of `second`, whether its tuple is equal to none
// of `first`'s tuples and none of `second`'s earlier ones.
std::vector<char> newTuples(const Relation& relation, const std::vector<std::size_t>& first,
                            const std::vector<std::size_t>& second);
