// Mail notifications: every trap text goes to each mail command of mailcfg, on its standard input.
#pragma once

// Serves every mail entry of the alarm_Q in order; -1 when one failed and the walk stopped.
int notify_mail(const char *text);
// Hands `text` to one command through a private temporary file; 0 or -1.
int send_mail(const char *command, const char *text);
