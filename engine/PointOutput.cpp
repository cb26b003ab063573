#include "PointOutput.h"

#include "LasOutput.h"
#include "LazOutput.h"

std::unique_ptr<PointOutput> makePointOutput(QFile& target, const QString& targetPath, const QFile& source)
{
    if (targetPath.endsWith(QLatin1String(".laz"), Qt::CaseInsensitive))
        return std::make_unique<LazOutput>(target, targetPath, source);
    return std::make_unique<LasOutput>(target, targetPath, source);
}
