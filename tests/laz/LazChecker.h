#pragma once

#include "NodeCheck.h"

// Runs laz-perf (under node) on pairs of LAZ and LAS files; every point of each
// LAZ file must equal the record of its LAS file.
using LazCheckResult = NodeCheckResult;

inline LazCheckResult checkWithLazPerf(const QStringList& lazAndLasPairs)
{
    return runNodeCheck(QStringLiteral(KDRTOLAS_NODE), QStringLiteral(KDRTOLAS_LAZ_CHECK_SCRIPT),
                        QStringLiteral(KDRTOLAS_NODE_MODULES), lazAndLasPairs);
}
