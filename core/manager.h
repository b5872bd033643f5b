// The manager: its one-time start (tried by the daemon's start once for each group it binds), the
// signals, and the orderly shutdown that every stop of the daemon ends in.
#pragma once

// One attempt at the manager start: the first successful run starts the manager and builds the
// pairs table, later runs do nothing; 0, or -1 (the next group bound tries again).
int group_init();
// Reads mailcfg and registry.mib, opens the queue, installs the signals, starts the agents and
// changes into the registry root; 0 or -1.
int manager_init();
// The five dispositions, in order; 0, or -1 at the first failure.
int install_signals();
// install_signals, unless an earlier call succeeded. The manager start installs them; the set-up
// also does before it starts the timer, since a start that failed before that step would leave
// SIGALRM (and the stop signals) at their defaults, which end the process.
int install_signals_once();
// Timer off, deregistration and close, 5 s, MAIL_STOP to every agent, 5 s, queue removed, exit 1.
[[noreturn]] void terminate_manager();

