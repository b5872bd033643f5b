// The one-second interval timer that makes the main loop poll the mail queue.
// Its signal must interrupt blocking calls (no SA_RESTART): the reply wait ends by it.
#pragma once

#include <csignal>

// Seconds between ticks: 1, or 10 while the mail dispatcher waits for a reply. Changed only
// while the timer is stopped; read by the signal action.
extern volatile sig_atomic_t alarm_period;
// Set by every tick, cleared by the main loop when it polls the mail queue.
extern volatile sig_atomic_t poll_flag;

// SIGALRM action, also called once directly to start the timer: sets poll_flag and rearms.
void alarm_tick(int signo = SIGALRM);

// Stops the timer and returns the seconds it had left; timer_start(0) leaves it stopped.
unsigned timer_stop();
void timer_start(unsigned seconds);
