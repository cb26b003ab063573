#pragma once

#include "Outcome.h"

#include <QEvent>
#include <QLabel>
#include <QMetaType>
#include <QObject>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QVector>
#include <QWidget>

#include <algorithm>

// What the window shows of a conversion.
struct ShownState {
    int progress = 0;
    QString status;
    QString button;

    bool operator==(const ShownState& other) const
    {
        return progress == other.progress && status == other.status && button == other.button;
    }
};

inline char* toString(const ShownState& state)
{
    return qstrdup(QStringLiteral("(%1, \"%2\", \"%3\")")
                       .arg(state.progress)
                       .arg(state.status, state.button)
                       .toUtf8()
                       .constData());
}

// Keeps what the window showed after each of the task's signals, which reach
// the window as queued calls: the recorder delivers each call itself and reads
// the window right after it.
class HandlerCallRecorder : public QObject {
public:
    explicit HandlerCallRecorder(QWidget* window)
        : bar(window->findChild<QProgressBar*>(QStringLiteral("progressBar")))
        , status(window->findChild<QLabel*>(QStringLiteral("label_convert_status")))
        , button(window->findChild<QPushButton*>(QStringLiteral("pushButton_convert")))
    {
        window->installEventFilter(this);
    }

    ShownState current() const { return {bar->value(), status->text(), button->text()}; }

    const QVector<ShownState>& afterCalls() const { return states; }

    // Whether the call before `state` showed an outcome: the progress handler
    // shows only "Converting,please wait..." or nothing.
    static bool showsOutcome(const ShownState& state)
    {
        for (const outcome::Description& description : outcome::kDescriptions) {
            if (state.status == QLatin1String(description.status))
                return true;
        }
        return false;
    }

    int outcomesShown() const
    {
        return static_cast<int>(std::count_if(states.begin(), states.end(), showsOutcome));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::MetaCall)
            return false;
        watched->event(event);
        states.append(current());
        return true;
    }

private:
    QProgressBar* bar;
    QLabel* status;
    QPushButton* button;
    QVector<ShownState> states;
};

inline char* toString(const QVector<ShownState>& states)
{
    QString text;
    for (const ShownState& state : states)
        text += QStringLiteral("\n  (%1, \"%2\", \"%3\")").arg(state.progress).arg(state.status, state.button);
    return qstrdup(text.toUtf8().constData());
}

Q_DECLARE_METATYPE(ShownState)
