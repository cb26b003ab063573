#include "RunPacer.h"

namespace {

// Constant-initialised, so that a pacer installed from a static initialiser
// of another file finds it in place.
RunPacer* current = nullptr;

} // namespace

void RunPacer::install(RunPacer* pacer)
{
    current = pacer;
}

RunPacer* RunPacer::installed()
{
    return current;
}
