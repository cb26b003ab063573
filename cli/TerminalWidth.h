#pragma once

#include <QObject>

// The width of the terminal on a descriptor, and its changes: SIGWINCH is
// turned into the Qt signal changed on the thread that created the watcher,
// through a pipe that the handler writes a byte to. One watcher per process.
class TerminalWidth : public QObject {
    Q_OBJECT

public:
    explicit TerminalWidth(int fd, QObject* parent = nullptr);

    // Columns of the terminal now; 80 when it does not say.
    int columns() const;

signals:
    void changed(int columns);

private:
    int terminalFd;
};
