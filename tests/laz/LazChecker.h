#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Runs laz-perf (under node) on pairs of LAZ and LAS files; every point of each
// LAZ file must equal the record of its LAS file.
struct LazCheckResult {
    bool ok = false;
    QString report;
};

inline LazCheckResult checkWithLazPerf(const QStringList& lazAndLasPairs)
{
    QProcess node;
    node.setProcessChannelMode(QProcess::MergedChannels);
    node.start(QStringLiteral(KDRTOLAS_NODE),
               QStringList{QStringLiteral(KDRTOLAS_LAZ_CHECK_SCRIPT), QStringLiteral(KDRTOLAS_NODE_MODULES)}
                   + lazAndLasPairs);
    LazCheckResult result;
    if (!node.waitForFinished(120000)) {
        result.report = QStringLiteral("node did not finish: ") + node.errorString();
        node.kill();
        node.waitForFinished();
        return result;
    }
    result.report = QString::fromUtf8(node.readAll()).trimmed();
    result.ok = node.exitStatus() == QProcess::NormalExit && node.exitCode() == 0;
    return result;
}
