#pragma once

#include <QByteArray>
#include <QString>

class QProcess;

// A pseudo-terminal pair, so that a child's stderr is a terminal the test can
// read. Output post-processing is off: the bytes read are the bytes written.
class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool isOpen() const { return slaveFd >= 0; }
    QString slavePath() const { return slaveName; }
    // Sets the width the terminal reports to the programs that ask it.
    bool setColumns(int columns);

    // Reads what the terminal shows until `process` has ended and the output
    // ends with `terminator`; gives up after a minute, returning what came.
    QByteArray readUntilFinished(QProcess& process, const QByteArray& terminator);

private:
    int masterFd = -1;
    int slaveFd = -1;
    QString slaveName;
};
