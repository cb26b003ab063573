#pragma once

#include "OutputOptions.h"
#include "ui_KdrToLas.h"

#include <QMainWindow>

class KdrToLasTask;
class QThread;

// The tool's only window: picks the two files, starts and stops the conversion
// running on its worker thread, and shows its progress and outcome.
class KdrToLas : public QMainWindow {
    Q_OBJECT

public:
    explicit KdrToLas(QWidget* parent = nullptr);
    ~KdrToLas() override;

    // A source path chosen by the user, in the open dialog or handed to the
    // program when it starts: shown and given to the task if it names a
    // recording, refused with the "Invalid File" box otherwise.
    void SourceFileChosen(const QString& path);

signals:
    void MsgStartConvert();

private slots:
    void on_toolButton_source_file_clicked();
    void on_toolButton_dst_file_clicked();
    void on_pushButton_convert_clicked();
    void on_checkBox_help_clicked();
    void MsgConvertPercentHandle(int percent);
    void MsgConvertErrorHandle(int error_code);

private:
    bool takeEditedPaths();
    // Off, Mark or Remove, as the choice beside the target reads.
    OutputOptions::MovingPoints chosenMovingPoints() const;
    void showInvalidFile();

    Ui::KdrToLasClass ui;
    // Neither is owned: both go through deleteLater when the thread finishes.
    QThread* workerThread = nullptr;
    KdrToLasTask* task = nullptr;
    // Runs asked for with Start, outcomes received, and the runs up to which
    // Stop was pressed. The outcomes arrive in order, so every progress value
    // belongs to run runsFinished + 1; the button reads "Stop" while a run
    // that was not asked to stop is queued or running.
    int runsRequested = 0;
    int runsFinished = 0;
    int stoppedThrough = 0;
};
