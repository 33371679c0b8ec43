// Entry points for the tests of the kept tree only: the clock and status
// reads that tests can replace to give coarse times to the status rule, the
// memory budget, and the number of threads a walk reads on and where. They
// live in the test seams (tests/seams/); the release build holds none.
#pragma once

#include <cstddef>

#include "interpreter/linux/kept_tree.h"

namespace kelto {

// The host's own, made by the seams: the real-time clock that file times
// come from, fstat and fstatat.
StatusSource& HostStatusSource();

// Makes the walks use `source` and the status rule alone, without change
// notification; nullptr goes back to the host's clock and status with
// notification where the host has it. Either way the kept tree is dropped.
void UseStatusSource(StatusSource* source);

// Makes every later walk of the kept tree read on `count` threads, its own
// among them (1: the walk's thread alone), whatever the processors and the
// descriptor budget allow; 0 goes back to what they allow. The threads read
// ahead where a run's would: below the second level, splitting directories
// of eight subdirectories or more.
void SetWalkThreads(std::size_t count);

// With `on`, the reader threads of later walks also take the subdirectories
// of the top and split every directory of two subdirectories or more, so
// that small trees meet every way of reading ahead.
void SetReadAheadEverywhere(bool on);

// With `on`, later walks are refused every instance of change notification
// but the walk's own, as at the user's limit of instances, and watch every
// directory in the walk's own. Keeping begins anew.
void RefuseReaderNotifiers(bool on);

// With `on`, later walks are refused the group of file system marks, as a
// user without the power is, and watch each directory instead. Keeping
// begins anew.
void RefuseFilesystemMarks(bool on);

// Drops the kept tree: the next walk reads every directory.
void ForgetKeptTree();

// The most memory the kept tree may take (bytes); kKeptTreeBudget unless
// set otherwise. Setting it drops the kept tree.
void LimitKeptTree(std::size_t bytes);

}  // namespace kelto
