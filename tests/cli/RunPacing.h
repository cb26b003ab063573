#pragma once

class KdrToLasTask;

// Test builds of the converter only: when KDRTOLAS_PACE_FD names an inherited
// socket, the worker stops at every progress value of a run, writes one byte
// to the socket and goes on once the test answers with one byte; a closed
// socket lets every later value pass. The test so decides how far a run may
// get, as a reader of a pipe once did.
void attachRunPacing(KdrToLasTask* task);
