/*
 * Checks the signals recorded from one run against the orders a run may send them in. The expected
 * percentages are computed from the frame count alone, the received ones are counted up to the
 * first -1 or outcome, and the two are compared value by value before the total length is checked.
 */
#include "RunShape.h"

QVector<int> passProgress(int frames)
{
    QVector<int> values;
    int last = 0;
    for (int i = 0; i < frames; ++i) {
        // Four frames give 0, 25, 50 and 75; the 0 does not exceed the initial `last`, so three
        // values are kept.
        const int percent = static_cast<int>(100LL * i / frames);
        if (percent > last) {
            values.append(percent);
            last = percent;
        }
    }
    return values;
}

int passValuesIn(const TaskRun& run)
{
    int count = 0;
    for (int i = 1; i < run.size(); ++i) {
        if (run[i].outcome || run[i].value == -1)
            break;
        ++count;
    }
    return count;
}

QString runShapeProblem(const TaskRun& run, int frames)
{
    if (run.isEmpty() || !run.last().outcome)
        return QStringLiteral("the last signal is not an outcome");
    for (int i = 0; i + 1 < run.size(); ++i) {
        if (run[i].outcome)
            return QStringLiteral("more than one outcome");
    }
    const int code = run.last().value;
    if (code < 0 || code > 6)
        return QStringLiteral("outcome %1 is not a code").arg(code);
    if (code == 1 || code == 3)
        return run.size() == 1 ? QString() : QStringLiteral("progress before outcome %1").arg(code);
    if (run.size() < 2 || run[0].outcome || run[0].value != 5)
        return QStringLiteral("no progress 5 first");

    const QVector<int> pass = passProgress(frames);
    const int count = passValuesIn(run);
    // Must precede the loop below, which indexes `pass` up to `count`.
    if (count > pass.size())
        return QStringLiteral("more pass progress values than frames allow");
    for (int i = 0; i < count; ++i) {
        if (run[1 + i].value != pass[i])
            return QStringLiteral("pass progress value %1 is %2, not %3")
                .arg(i)
                .arg(run[1 + i].value)
                .arg(pass[i]);
    }
    const bool announced = code == 2 || code == 4 || code == 5;
    // For 5, 25, -1, outcome 4, `count` is 1 and the size 4. Counting stops at the first -1, so a
    // signal between it and the outcome makes the run too long.
    const int expectedSize = 1 + count + (announced ? 1 : 0) + 1;
    if (run.size() != expectedSize)
        return announced ? QStringLiteral("no -1 right before outcome %1").arg(code)
                         : QStringLiteral("a -1 before outcome %1").arg(code);
    if (code == 0 && count != pass.size())
        return QStringLiteral("outcome 0 without every pass progress value");
    return QString();
}
