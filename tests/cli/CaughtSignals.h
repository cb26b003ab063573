#pragma once

#include <sys/types.h>

// Whether process `pid` has a handler installed for `signalNumber`, from the
// SigCgt mask in /proc/<pid>/status. False when the process is gone.
bool catchesSignal(pid_t pid, int signalNumber);
