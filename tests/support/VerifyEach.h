#pragma once

#include <QtTest>

// For a check made once per point, record or pixel. QVERIFY2 in Qt 5 builds
// its message (a QString and its bytes) before it looks at the check,
// whether or not it holds: millions of allocations in such a loop, each
// unwound in full under the sanitizers. This builds the message only for the
// check that fails.
#define VERIFY_EACH(condition, message)                                                                           \
    do {                                                                                                          \
        if (!(condition))                                                                                         \
            QFAIL(qPrintable(message));                                                                           \
    } while (false)
