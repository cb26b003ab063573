#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>

class QDialog;

// Answers, from inside the event loop a modal dialog runs, whatever dialog is
// active: a file dialog gets the next planned path, typed in under the planned
// name filter (if any), and is accepted (an empty plan cancels it); a message
// box is answered Yes. Everything seen is kept.
class DialogAnswerer : public QObject {
    Q_OBJECT

public:
    struct Seen {
        QString kind; // "file" or "message"
        QString title;
        QString text;
        QStringList nameFilters;
        int icon = 0;
        int buttons = 0;
        bool hasParent = false;
    };

    DialogAnswerer();

    void planFile(const QString& path, const QString& nameFilter = QString())
    {
        planned.append({path, nameFilter});
    }
    const QVector<Seen>& seen() const { return dialogs; }

private:
    void answerActive();

    struct Plan {
        QString path;
        QString nameFilter;
    };

    QTimer poll;
    QVector<Plan> planned;
    QVector<Seen> dialogs;
};
