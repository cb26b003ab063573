#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Runs a checking script under node with an independent reader's npm modules
// and the files to check; the check holds when the script exits with 0. Its
// output is the report.
struct NodeCheckResult {
    bool ok = false;
    QString report;
};

inline NodeCheckResult runNodeCheck(const QString& node, const QString& script, const QString& modules,
                                    const QStringList& files)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(node, QStringList{script, modules} + files);
    NodeCheckResult result;
    if (!process.waitForFinished(120000)) {
        result.report = QStringLiteral("node did not finish: ") + process.errorString();
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.report = QString::fromUtf8(process.readAll()).trimmed();
    result.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return result;
}
