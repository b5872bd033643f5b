// The daemon's start: the peer entry, the MIB definitions, the groups bound to their subtrees
// (the first binding starts the manager: queue, signals, agents), then the first connection to
// the master over the chosen transport and the timer.
#pragma once

// A failure logs and asks for the shutdown; a master that is not there yet is waited for.
void start_daemon();
