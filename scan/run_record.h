// The run's record as the scan keeps it with KELTO.LST: made at the start,
// written as "under way" on the descriptor that empties the list file, and
// as the run's ending once every file is closed. Only scan/ includes this;
// the view reads a record through scan.h.
#pragma once

#include "platform/host_files.h"
#include "scan/scan.h"
#include "text/run_record.h"

namespace kelto {

// Makes the record of the run that `options` ask for, in the current
// directory (the scanned top), with the room its ending needs.
void PrepareRunRecord(const ScanOptions& options);

// Told of the cut that empties KELTO.LST: reads the record it carries,
// writes "under way" before the cut and hands the ending the writing of
// the ending record (SetAfterClosing), and when the cut does not happen
// puts the old record back and takes that from the ending again.
CutWatcher& ListCutWatcher();

// The report has opened the list file: when it is not the file that the
// run emptied (an interpreter removed or replaced that one), it gets the
// "under way" record, and from then on counts as the run's.
void ListFileReopened();

// The record that KELTO.LST carried before this run emptied it, if any.
const std::optional<RunRecord>& RecordBefore();

// How the run ended, for the ending record, in the pass of PassInitial or
// after it, as PassRunning says (in none when `outcome` is complete).
// Allocates nothing, so that it may follow an exhaustion of the host's
// memory.
void NoteRunEnded(RunOutcome outcome, int number);

// Counts one more pass run, and the entries of initials that no listing
// command of -a can carry.
void NotePassRun();
void NoteInitialsLeftOut(std::size_t entries);

// Called, when set, between the "under way" record and the cut; none in
// the tool. A test ends the run there.
inline void (*BetweenRecordAndCut)() = nullptr;

}  // namespace kelto
