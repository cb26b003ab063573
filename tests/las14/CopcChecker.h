#pragma once

#include "NodeCheck.h"

// Runs the copc package's LAS reader (under node) on triples of a LAS 1.4
// file, the LAS 1.2 file of the same conversion and the file of the expected
// WKT text ("-" for none); every header field and point must be as they say.
inline NodeCheckResult checkWithCopc(const QStringList& triples)
{
    return runNodeCheck(QStringLiteral(KDRTOLAS_NODE), QStringLiteral(KDRTOLAS_LAS14_CHECK_SCRIPT),
                        QStringLiteral(KDRTOLAS_COPC_MODULES), triples);
}
