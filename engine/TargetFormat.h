#pragma once

#include <QString>

// The file format a target is written in. A name ending in ".copc.laz" is
// COPC, one ending in ".laz" otherwise is LAZ and one ending in ".las" is LAS,
// in any case; a name ending in none of them gets the format its chooser asked
// for, LAS unless it said otherwise.
enum class TargetFormat { Las, Laz, Copc };

inline TargetFormat targetFormatOf(const QString& targetPath, TargetFormat otherNames = TargetFormat::Las)
{
    if (targetPath.endsWith(QLatin1String(".copc.laz"), Qt::CaseInsensitive))
        return TargetFormat::Copc;
    if (targetPath.endsWith(QLatin1String(".laz"), Qt::CaseInsensitive))
        return TargetFormat::Laz;
    if (targetPath.endsWith(QLatin1String(".las"), Qt::CaseInsensitive))
        return TargetFormat::Las;
    return otherNames;
}
