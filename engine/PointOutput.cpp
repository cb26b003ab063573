/*
 * Chooses the output class from the target's name first and the LAS version second.
 */
#include "PointOutput.h"

#include "Las14Output.h"
#include "LasOutput.h"
#include "LazOutput.h"

std::unique_ptr<PointOutput> makePointOutput(QFile& target, const QString& targetPath, const QFile& source,
                                             TargetFormat otherNames, const OutputOptions& options)
{
    const bool v14 = options.version == OutputOptions::LasVersion::V1_4;
    // A compressed target is settled before the version is looked at, so LazOutput receives the
    // whole options and the shared chunk pool.
    if (targetFormatOf(targetPath, otherNames) == TargetFormat::Laz)
        return std::make_unique<LazOutput>(target, targetPath, source, laz::ChunkPool::shared(), options);
    if (v14)
        return std::make_unique<Las14Output>(target, targetPath, source, options.wkt);
    return std::make_unique<LasOutput>(target, targetPath, source);
}
