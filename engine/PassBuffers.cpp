/*
 * Allocates the buffers of a pass; the byte arrays stay uninitialised until something is staged or
 * read.
 */
#include "PassBuffers.h"

PassBuffers::PassBuffers()
    : stagingBytes(new unsigned char[pass::kStagingBufferCount * pass::kStagingBufferSize])
    , eventLists(new PassEvent[pass::kStagingBufferCount * pass::kEventsPerBatch])
    , pieceBytes(new unsigned char[pass::kPieceBufferSize])
{
}
