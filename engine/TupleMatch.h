#pragma once

#include <cstddef>
#include <vector>

#include "storage/Interrupt.h"
#include "storage/Relation.h"

// Tuple matching by value, the one place that tells tuples apart: union and difference
// (DBEngine) and the "||" of conditions use it. Every function takes relations whose
// attributes correspond position by position, compares tuples as whole lists of texts (so "5"
// and "05" differ), prints nothing and changes no relation. A failed allocation throws
// std::bad_alloc.
//
// Tuples are not copied: a hash table holds the position of each distinct tuple of one side
// in the relation where it is stored, with a part of its hash, and the tuples of the other
// side are looked up in it; tuples are compared where they stand whenever their hashes agree.
// Hashes are worked out a block of tuples at a time, column by column, and a block's look-ups
// go in stages over the whole block, so that the cache misses of reading tuples at random
// places overlap.

// How tuples are hashed: by their values, or (a seam for tests, which an engine is made with)
// all alike, so that all of them meet in one run of the table and only the comparison of
// their values tells them apart. Matching then takes time quadratic in the number of tuples.
enum class TupleHashing { byValue, allAlike };

// Each of these looks at `stop` per block of tuples (storage/Interrupt.h).

// For each tuple of `probe`, whether a tuple equal to it occurs in `build`.
std::vector<char> occursIn(const Relation& probe, const Relation& build,
                           TupleHashing hashing = TupleHashing::byValue,
                           const interrupt::Watch& stop = {});

// For each tuple of `second`, whether it is equal to no tuple of `first` and to no earlier
// tuple of `second`.
std::vector<char> newTuples(const Relation& first, const Relation& second,
                            TupleHashing hashing = TupleHashing::byValue,
                            const interrupt::Watch& stop = {});

// The same for two lists of tuple positions of one relation, as a condition's "||" makes
// them: `first` holds the tuples of an input that pass a test of their values, `second` some
// tuples of the same input. For each position of `second`, whether its tuple is equal to none
// of `first`'s tuples and none of `second`'s earlier ones. Every position must be a tuple of
// `relation`.
std::vector<char> newTuples(const Relation& relation, const std::vector<std::size_t>& first,
                            const std::vector<std::size_t>& second,
                            TupleHashing hashing = TupleHashing::byValue,
                            const interrupt::Watch& stop = {});
