#include "KdrToLas.h"

#include "KdrToLasTask.h"
#include "Outcome.h"
#include "TargetFileDialog.h"

#include <QFileDialog>
#include <QIcon>
#include <QMessageBox>
#include <QThread>

namespace {

const QString kStartText = QStringLiteral("Start");

// A source path is taken for a recording when ".kdr" occurs anywhere in it.
bool namesRecording(const QString& path)
{
    return path.indexOf(QLatin1String(".kdr")) != -1;
}

// The icon rendered at the sizes a title bar, a task switcher and a menu ask for.
QIcon programIcon()
{
    QIcon icon;
    for (const char* size : {"16", "32", "48", "64", "128", "256"})
        icon.addFile(QStringLiteral(":/icons/%1/kdrtolas.png").arg(QLatin1String(size)));
    return icon;
}

} // namespace

KdrToLas::KdrToLas(QWidget* parent)
    : QMainWindow(parent)
{
    workerThread = new QThread;
    task = new KdrToLasTask;
    task->moveToThread(workerThread);

    connect(workerThread, &QThread::finished, task, &QObject::deleteLater);
    connect(workerThread, &QThread::finished, workerThread, &QObject::deleteLater);
    connect(task, &KdrToLasTask::MsgConvertPercent, this, &KdrToLas::MsgConvertPercentHandle,
            Qt::QueuedConnection);
    connect(task, &KdrToLasTask::MsgConvertError, this, &KdrToLas::MsgConvertErrorHandle, Qt::QueuedConnection);
    connect(this, &KdrToLas::MsgStartConvert, task, &KdrToLasTask::MsgStartConvertHandle, Qt::QueuedConnection);

    workerThread->start(QThread::InheritPriority);

    ui.setupUi(this);
    // The icon is compiled into this static library; nothing else would keep it linked in.
    Q_INIT_RESOURCE(kdrtolas_icon);
    setWindowIcon(programIcon());

    ui.progressBar->setMaximum(100);
    ui.progressBar->setMinimum(0);
    ui.progressBar->setValue(0);

    ui.statusBar->showMessage(
        QStringLiteral("This is a beta version tool for converting .kdr files to .las files."), 0);

    QString help;
    help.append(QStringLiteral("Note:\r\n"));
    help.append(QStringLiteral("1. This tool converts all the points in the .kdr file into a .las file.\r\n"));
    help.append(QStringLiteral("2. Please make sure .kdr file contains only static points collected by a "
                               "stationary Ardun Lidar to avoid motion blur. Currently the converter does "
                               "not support pose estimation from IMUs.\r\n"));
    help.append(QStringLiteral("3. You can re-record a fraction of the .kdr file from the Ardun Viewer. For "
                               "details, please refer to the description of the Ardun Viewer Tern-7 User "
                               "Manual.\r\n"));
    help.append(QStringLiteral("4. The number of points should be less than 4294967295 which is the maximum "
                               "value of U32 type.\r\n"));
    help.append(QStringLiteral("5. The .las file is in version 1.2 which uses point cloud data in Format 2."));
    ui.label_info->setText(help);

    ui.label_convert_status->setText(QStringLiteral("Ready..."));
    ui.checkBox_help->hide();
}

KdrToLas::~KdrToLas()
{
    // A running conversion ends at once; its outcome is never shown.
    if (workerThread) {
        task->StopConvert();
        workerThread->quit();
        workerThread->wait();
    }
}

void KdrToLas::showInvalidFile()
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Error!"), QStringLiteral("Invalid File"),
                    QMessageBox::Yes);
    box.exec();
}

void KdrToLas::on_toolButton_source_file_clicked()
{
    SourceFileChosen(QFileDialog::getOpenFileName(this, tr("Open Kdr File"), QString(), QString()));
}

void KdrToLas::SourceFileChosen(const QString& path)
{
    if (path.isEmpty())
        return;
    if (!namesRecording(path)) {
        showInvalidFile();
        return;
    }
    ui.lineEdit_source_file->setText(path);
    task->SetSourceFile(path);
}

void KdrToLas::on_toolButton_dst_file_clicked()
{
    TargetFileDialog dialog(this, tr("Choose Dst File"),
                            tr("LAS 1.2 (*.las);;LAZ 1.2 (*.laz);;LAS 1.4 (*.las);;LAZ 1.4 (*.laz);;"
                               "COPC (*.copc.laz)"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString path = dialog.chosenPath();
    if (path.isEmpty())
        return;
    ui.lineEdit_dst_file->setText(path);
    task->SetDstFile(path, dialog.chosenFormat());
    OutputOptions options;
    options.version = dialog.chosenVersion();
    task->SetOutputOptions(options);
}

// A path typed into a field, rather than chosen in a dialog, is taken when
// Start is pressed, under the dialog's rule for a source. False when the
// typed source is refused: nothing starts then.
bool KdrToLas::takeEditedPaths()
{
    if (ui.lineEdit_source_file->isModified()) {
        const QString path = ui.lineEdit_source_file->text();
        if (!namesRecording(path)) {
            showInvalidFile();
            return false;
        }
        task->SetSourceFile(path);
        ui.lineEdit_source_file->setModified(false);
    }
    if (ui.lineEdit_dst_file->isModified()) {
        // A typed path is LAS 1.2, its name's ending choosing LAS or LAZ.
        task->SetDstFile(ui.lineEdit_dst_file->text());
        task->SetOutputOptions(OutputOptions());
        ui.lineEdit_dst_file->setModified(false);
    }
    return true;
}

OutputOptions::MovingPoints KdrToLas::chosenMovingPoints() const
{
    switch (ui.comboBox_moving->currentIndex()) {
    case 1:
        return OutputOptions::MovingPoints::Withhold;
    case 2:
        return OutputOptions::MovingPoints::Drop;
    default:
        return OutputOptions::MovingPoints::Keep;
    }
}

void KdrToLas::on_pushButton_convert_clicked()
{
    ui.progressBar->setValue(0);
    if (ui.pushButton_convert->text() == kStartText) {
        if (!takeEditedPaths())
            return;
        task->SetMovingPoints(chosenMovingPoints());
        emit MsgStartConvert();
        ++runsRequested;
        ui.pushButton_convert->setText(QStringLiteral("Stop"));
    } else {
        task->StopConvert();
        stoppedThrough = runsRequested;
        ui.pushButton_convert->setText(kStartText);
    }
}

void KdrToLas::on_checkBox_help_clicked()
{
    if (ui.checkBox_help->isChecked())
        ui.label_info->show();
    else
        ui.label_info->hide();
    update();
}

void KdrToLas::MsgConvertPercentHandle(int percent)
{
    // A run that was still queued when Stop was pressed set its flag again on
    // entry; stop it now. Only when every run asked for was asked to stop, so
    // that a later run, which the worker may have begun, is never hit.
    if (runsFinished < runsRequested && stoppedThrough == runsRequested)
        task->StopConvert();
    if (percent >= 1 && percent <= 100) {
        ui.progressBar->setValue(percent);
        ui.label_convert_status->setText(QStringLiteral("Converting,please wait..."));
    } else {
        ui.progressBar->setValue(0);
        ui.label_convert_status->setText(QString());
    }
}

void KdrToLas::MsgConvertErrorHandle(int error_code)
{
    if (const outcome::Description* outcome = outcome::describe(error_code)) {
        ui.label_convert_status->setText(QString::fromLatin1(outcome->status));
        ui.progressBar->setValue(error_code == outcome::kComplete ? 100 : 0);
    }
    if (runsFinished < runsRequested)
        ++runsFinished;
    const bool goingOn = runsFinished < runsRequested && stoppedThrough < runsRequested;
    ui.pushButton_convert->setText(goingOn ? QStringLiteral("Stop") : kStartText);
}
