#include "PointOutput.h"

#include "LasOutput.h"

std::unique_ptr<PointOutput> makePointOutput(QFile& target, const QString& targetPath, const QFile& source)
{
    return std::make_unique<LasOutput>(target, targetPath, source);
}
