#pragma once

#include <QObject>

#include <csignal>

class QSocketNotifier;

// The width of the terminal on a descriptor, and its changes: SIGWINCH is
// turned into the Qt signal changed on the thread that created the watcher,
// through a pipe that the handler writes a byte to. One watcher per process.
class TerminalWidth : public QObject {
    Q_OBJECT

public:
    explicit TerminalWidth(int fd, QObject* parent = nullptr);
    ~TerminalWidth() override;

    // Columns of the terminal now; 80 when it does not say.
    int columns() const;

signals:
    void changed(int columns);

private slots:
    void takeSignal();

private:
    int terminalFd;
    int readFd = -1;
    int writeFd = -1;
    bool handlerInstalled = false;
    struct sigaction previous {};
    QSocketNotifier* notifier = nullptr;
};
