#pragma once

#include "CloudPicture.h"
#include "ConversionRun.h"

#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QVector>

#include <memory>
#include <vector>

class RunReport;

// What every run of a batch is given besides its source and target. A new
// per-run option goes here and into BatchConversion::startNext.
struct RunOptions {
    bool quiet = false;
    bool strict = false;
    // Draws a picture beside each target.
    bool preview = false;
    OutputOptions output;
};

// Many conversions, each the engine run a single conversion is, `parallel` at
// a time in the order given. One bar shows the points converted of all
// points; each run's closing line is printed as it ends. stop() stops every
// run at once, and the runs not begun end as stopped too.
class BatchConversion : public QObject {
    Q_OBJECT

public:
    BatchConversion(const QStringList& sources, const QStringList& targets, int parallel,
                    const RunOptions& options, RunReport& report);
    ~BatchConversion() override;

    // How many of `recordings` runs go at once when `asked` for (0: one per 4
    // cores): never more than there are, nor than twice the cores, beyond
    // which more runs add only memory, their buffers and pictures.
    static int runsAtOnce(int asked, int recordings);

    // Runs them all; returns 0 when every one completed, else the status of
    // the first, in the order given, that did not.
    int exec();

public slots:
    void stop();

private:
    struct Job {
        QString source;
        QString target;
        quint64 points = 0;
        RecordingTail tail;
        bool indexed = false;
        int percent = 0;
        int status = -1;
        std::unique_ptr<ConversionRun> run;
        // Made when the run begins and freed when it ends, so that a batch
        // holds the pictures of the runs going on only.
        std::unique_ptr<CloudPicture> picture;
    };

    void startNext();
    void ended(int index, int code);
    void showProgress();

    QVector<Job*> jobs;
    // Runs that have ended, destroyed once their own slot has returned.
    std::vector<std::unique_ptr<ConversionRun>> retired;
    int parallel;
    RunOptions options;
    RunReport& report;
    int nextJob = 0;
    int running = 0;
    int done = 0;
    bool stopping = false;
    quint64 totalPoints = 0;
    QEventLoop loop;
};
