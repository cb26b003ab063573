#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Runs the copc package's LAS reader (under node) on triples of a LAS 1.4
// file, the LAS 1.2 file of the same conversion and the file of the expected
// WKT text ("-" for none); every header field and point must be as they say.
struct CopcCheckResult {
    bool ok = false;
    QString report;
};

inline CopcCheckResult checkWithCopc(const QStringList& triples)
{
    QProcess node;
    node.setProcessChannelMode(QProcess::MergedChannels);
    node.start(QStringLiteral(KDRTOLAS_NODE),
               QStringList{QStringLiteral(KDRTOLAS_LAS14_CHECK_SCRIPT), QStringLiteral(KDRTOLAS_COPC_MODULES)}
                   + triples);
    CopcCheckResult result;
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
