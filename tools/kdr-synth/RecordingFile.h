#pragma once

#include "SynthOptions.h"

#include <string>

// Writes the whole recording to options.output. Returns false with `error`
// set when the file cannot be created or written.
bool writeRecording(const SynthOptions& options, std::string& error);
