#pragma once

// The instruction sets the chunk compressor is built for. Plain x86-64 runs
// on every amd64 processor; x86-64-v3 (AVX2, BMI1/2, LZCNT, MOVBE) codes the
// same bytes faster where the processor has it. Elsewhere only Plain exists.
namespace laz {

enum class CompressionPath { Plain, X86_64_V3 };

// Whether this processor runs the code built for `path`.
bool processorRuns(CompressionPath path);

// The fastest path this processor runs, found once.
CompressionPath fastestPath();

const char* pathName(CompressionPath path);

} // namespace laz
