// Listings made ahead: while the scan writes, loads, sorts and reports one
// pass, the listings of the passes after it are made on threads of their
// own, side by side, from the index of the kept tree, as walks served whole
// would list them, and sorted as SORT sorts. A walk takes the next one only
// when the tree would serve it whole from the very index it was made from;
// otherwise, and before any walk that goes into the tree, they are dropped
// and the threads are waited for. So the nodes and the index are written by
// one owner at a time: while the threads live, the walk's thread only reads
// what they do not read (the notes of changes, the note of the whole tree,
// the top's status). Nothing is written meanwhile: each command writes what
// it takes as it writes what it walks. Where no tree is kept there is
// nothing to list from, and none is made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interpreter/directory_walk.h"

namespace kelto {

// Begins making the listings of `patterns` (each one that begins with a
// plain byte), in order, below the top whose listing path is `top_path`, on
// threads of their own, from the kept tree's index as it stands, each
// sorted by `sort`: never more begun and not taken than one beyond the
// threads' number, and all within the room that the kept tree's budget
// leaves. Nothing when there is no index or too few threads to be had.
// Listings being made ahead of the same patterns below the same top from
// the same index go on; any others are dropped first.
void ListAhead(const std::vector<std::string>& patterns,
               std::string_view top_path, ListingSort sort);

// The next listing made ahead, when it is of `pattern`: the number of the
// index it is made from (never 0) and the listing path of the top it lists
// below,
// known without waiting for it, so that the walk judges first whether it
// could take it. Nothing, with every listing ahead dropped, when there is
// none or it is of another pattern.
struct ListingAheadOf {
  std::uint64_t made = 0;
  std::string top_path;
};
std::optional<ListingAheadOf> NextListingAhead(std::string_view pattern);

// A listing made ahead: its lines, in SORT's order, and the texts by which
// a walk of its pattern names, in the walk's order, the names of its
// initial that a listing line cannot carry.
struct ListingMade {
  Lines lines;
  std::vector<std::string> left_out;
};

// When the next listing made ahead is of `pattern`: waits for it (stopping
// the threads when an ending signal arrives) and hands it over; the threads
// go on with the next. Nothing, with every
// listing ahead dropped, when it is of another pattern, or was stopped,
// passed its room or found no memory: the walk then goes into the tree.
std::optional<ListingMade> TakeListingAhead(std::string_view pattern);

// Stops the listings being made ahead, if any, waits for their threads (a
// few milliseconds: they look at their stop flag at each directory, each
// line and in the sort), and drops them.
void DropListingAhead();

}  // namespace kelto
