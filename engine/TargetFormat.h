#pragma once

#include <QString>

// The file format a target is written in. A name ending in ".laz" is LAZ and
// one ending in ".las" is LAS, in any case; a name ending in neither gets the
// format its chooser asked for, LAS unless it said otherwise.
enum class TargetFormat { Las, Laz };

inline TargetFormat targetFormatOf(const QString& targetPath, TargetFormat otherNames = TargetFormat::Las)
{
    if (targetPath.endsWith(QLatin1String(".laz"), Qt::CaseInsensitive))
        return TargetFormat::Laz;
    if (targetPath.endsWith(QLatin1String(".las"), Qt::CaseInsensitive))
        return TargetFormat::Las;
    return otherNames;
}
