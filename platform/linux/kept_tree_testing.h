// Entry points for the tests of the kept tree only: the clock and status
// reads that tests can replace to give coarse times to the status rule, the
// memory budget, and the number of threads a walk reads on.
#pragma once

#include <cstddef>

#include "platform/linux/kept_tree.h"

namespace kelto {

// The host's own: the real-time clock that file times come from, fstat and
// fstatat.
StatusSource& HostStatusSource();

// Makes the walks use `source` and the status rule alone, without change
// notification; nullptr goes back to the host's clock and status with
// notification where the host has it. Either way the kept tree is dropped.
void UseStatusSource(StatusSource* source);

// Makes every later walk of the kept tree read on `count` threads, its own
// among them (1: the walk's thread alone), whatever the processors and the
// descriptor budget allow; 0 goes back to what they allow.
void SetWalkThreads(std::size_t count);

// Drops the kept tree: the next walk reads every directory.
void ForgetKeptTree();

// The most memory the kept tree may take (bytes); kKeptTreeBudget unless
// set otherwise. Setting it drops the kept tree.
void LimitKeptTree(std::size_t bytes);

}  // namespace kelto
