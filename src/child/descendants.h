// The processes a node leaves besides itself: children it forked, and
// daemons that left its process group and were handed to us as their
// subreaper.
#pragma once

#include <sys/types.h>

#include <vector>

namespace kestrova {

// Makes this process the one orphaned descendants are handed to, so that a
// node's daemon that left its group can still be found (see
// `kill_adopted_orphans`).
void become_subreaper();

// The children of process `pid` (all its threads').
std::vector<pid_t> children_of(pid_t pid);

// Kills and reaps every child of this process outside its own process
// group: orphans adopted from a node, never our own helpers (ps, kill, git
// run in our group). Does nothing unless `become_subreaper` was called; call
// it only once the node itself is reaped.
void kill_adopted_orphans();

}  // namespace kestrova
