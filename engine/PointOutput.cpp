#include "PointOutput.h"

#include "LasOutput.h"
#include "LazOutput.h"

std::unique_ptr<PointOutput> makePointOutput(QFile& target, const QString& targetPath, const QFile& source,
                                             TargetFormat otherNames)
{
    if (targetFormatOf(targetPath, otherNames) == TargetFormat::Laz)
        return std::make_unique<LazOutput>(target, targetPath, source);
    return std::make_unique<LasOutput>(target, targetPath, source);
}
