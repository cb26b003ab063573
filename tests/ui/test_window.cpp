/*
 * Drives the converter's main window through its own widgets and compares what it shows and writes
 * with fixed texts and with the command-line converter's output. Each case gets a new folder and a
 * new window, plans the answers of the dialogs, presses buttons, and then runs the event loop
 * until the worker's outcome has been shown. A recorder made just before Start collects the states
 * the window passes through. Where timing matters, one shared gate holds the worker inside its
 * pass, and must be armed before the run it is to hold and let go before the window can be
 * destroyed. The last cases start the real program and close its windows through the X server.
 */
#include "DialogAnswerer.h"
#include "HandlerCallRecorder.h"
#include "KdrToLas.h"
#include "LasFormat.h"
#include "RecordingWriter.h"
#include "WorkerGate.h"
#include "ui_KdrToLas.h"

#ifdef KDRTOLAS_TEST_X11
#include "X11WindowClose.h"
#endif

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <thread>

namespace {

// The one gate that main hands to the application and that the cases arm. It is made on the first
// call, which is main's, before the application object exists, and as a static it is destroyed
// after that object.
WorkerGate& gate()
{
    static WorkerGate instance;
    return instance;
}

// Generous: sanitizer builds run the same conversions many times slower.
constexpr int kWaitMs = 120000;

// Shown for the percentages 1 to 100 and compared letter for letter, so the missing space after
// the comma belongs to the expected text.
const QString kConverting = QStringLiteral("Converting,please wait...");

// Compared as a whole with the information label after construction, so the line ends must stay CR
// LF and the wording must match the window's own copy exactly.
const QString kHelpText = QStringLiteral(
    "Note:\r\n"
    "1. This tool converts all the points in the .kdr file into a .las file.\r\n"
    "2. Please make sure .kdr file contains only static points collected by a stationary Ardun Lidar to avoid "
    "motion blur. Currently the converter does not support pose estimation from IMUs.\r\n"
    "3. You can re-record a fraction of the .kdr file from the Ardun Viewer. For details, please refer to the "
    "description of the Ardun Viewer Tern-7 User Manual.\r\n"
    "4. The number of points should be less than 4294967295 which is the maximum value of U32 type.\r\n"
    "5. The .las file is in version 1.2 which uses point cloud data in Format 2.");

// Frames of one packet each: 100 points, 2600 bytes of records.
constexpr qint64 kFrameRecordBytes = 100 * las::kPointRecordSize;

// A file that cannot be opened gives the same empty array as an empty file. Two missing files
// would therefore compare equal, which is why the cases check that the reference is not empty
// before they compare.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes `frames` frames and makes the folders above the file first, so that names such as
// "folder.kdr/recording" work. Returns false when the folder or the file cannot be made, and
// callers wrap it in QVERIFY.
bool writeRecording(const QString& path, int frames)
{
    RecordingWriter writer(1);
    for (int f = 0; f < frames; ++f)
        writer.addFrame(1);
    return QDir().mkpath(QFileInfo(path).path()) && writer.writeTo(path);
}

// What the command-line converter writes for the same recording.
QByteArray cliConversion(const QString& source, const QString& target, const QStringList& options = {})
{
    QProcess cli;
    cli.start(QStringLiteral(KDRTOLAS_CLI_PATH),
              QStringList{QStringLiteral("-q")} + options + QStringList{source, target});
    // A timeout, a crash and a non-zero exit code all end in an empty array, so a caller needs
    // just one check, isEmpty, to tell that there is no reference.
    if (!cli.waitForFinished(kWaitMs) || cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0)
        return {};
    return fileBytes(target);
}

// The values the window is sent for a run over `frames` frames that completes:
// 5 after indexing, then each new percentage the pass reaches.
QVector<int> progressOfRun(int frames)
{
    // With 4 frames the list is 5, 25, 50, 75. With 1000 frames it is 5, 1, 2, up to 99: `last`
    // starts at 0 and not at 5, so the pass's own small percentages follow the first 5 and the bar
    // goes back once. Frame 0 gives 0 and is left out, and 100 is not reached because i stays
    // below `frames`; the outcome brings it.
    QVector<int> values{5};
    int last = 0;
    for (int i = 0; i < frames; ++i) {
        const int percent = 100 * i / frames;
        if (percent > last)
            values.append(last = percent);
    }
    return values;
}

// Waits until the window has shown `count` outcomes since the recorder was
// made, whichever they are, so that a wrong one fails the case at once.
bool awaitOutcomes(const HandlerCallRecorder& recorder, int count)
{
    // qWaitFor keeps the event loop turning, which the window needs in order to receive what the
    // worker thread sends. The test is "at least", so a run that ends early or with another
    // outcome stops the wait too, and the caller's comparison then shows the difference.
    return QTest::qWaitFor([&recorder, count] { return recorder.outcomesShown() >= count; }, kWaitMs);
}

// The full list of states a run should leave in the recorder: one for each progress value with the
// converting text and the given button text, then the outcome with the button back at "Start". For
// 4 frames that is 5, 25, 50 and 75 followed by the final state, five in all.
QVector<ShownState> statesOfRun(int frames, const QString& button, const QString& finalStatus, int finalProgress)
{
    QVector<ShownState> states;
    for (int value : progressOfRun(frames))
        states.append({value, kConverting, button});
    states.append({finalProgress, finalStatus, QStringLiteral("Start")});
    return states;
}

// A stopped pass leaves the placeholder header and the records of the frames it
// finished: whole frames, the same records a full conversion starts with.
QString wholeFramePrefixFault(const QByteArray& partial, const QByteArray& full, bool mayBeComplete = false)
{
    // A run that was let go before it was told to stop may finish, and then the header is complete
    // as well. Such a file must equal the full one in every byte, so it is accepted before the
    // checks for a partial file, which would reject it.
    if (mayBeComplete && partial == full)
        return {};
    // Negative when the file is missing or shorter than a header. Otherwise it must be a multiple
    // of 2600: 5200 bytes of records are two whole frames, while 5300 would mean that a frame was
    // cut. Zero passes too, for a run stopped before its first frame was written.
    const qint64 records = partial.size() - las::kHeaderSize;
    if (records < 0 || records % kFrameRecordBytes != 0)
        return QStringLiteral("%1 bytes are not a header and whole frames").arg(partial.size());
    // Without this check a run that ignored the stop would pass, since its records agree with the
    // full conversion to the end.
    if (partial.size() >= full.size())
        return QStringLiteral("the stopped run wrote every frame");
    // The comparison skips the header, because a stopped run's placeholder differs from the header
    // of a finished file, and covers as many record bytes as the stopped run wrote.
    if (partial.mid(las::kHeaderSize) != full.mid(las::kHeaderSize, static_cast<int>(records)))
        return QStringLiteral("the records differ from those of a full conversion");
    return {};
}

} // namespace

// The fixture for all cases. Qt Test runs the private slots in the order of their declaration,
// calls init and cleanup around every data row, and takes the rows of a case from the slot of the
// same name ending in _data. The window and folder therefore live for one row, and no row sees
// what another left behind.
class TestWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void formAlone_data();
    void formAlone();
    void stateAfterConstruction();
    void percentHandler_data();
    void percentHandler();
    void outcomeHandler_data();
    void outcomeHandler();
    void chosenFilesRoad_data();
    void chosenFilesRoad();
    void targetFilter_data();
    void targetFilter();
    void copcFilter_data();
    void copcFilter();
    void movingChoice_data();
    void movingChoice();
    void startWithoutFiles_data();
    void startWithoutFiles();
    void typedPaths_data();
    void typedPaths();
    void stopDuringRun();
    void stopThenStartQueuesSecondRun_data();
    void stopThenStartQueuesSecondRun();
    void closingDuringRunWaitsForWorker();
    void programClosesWithExitCodeZero();
    void sourceGivenAtStart_data();
    void sourceGivenAtStart();
    void programTakesOneArgument_data();
    void programTakesOneArgument();

private:
    // Finds a widget by its object name in the form, at any depth below the window. The result is
    // null when no child has both this name and this type, so the names used in the cases have to
    // follow the form.
    template <typename T> T* part(const char* name) const
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    // Goes through QAbstractButton so that it serves push buttons and tool buttons alike. The
    // click is delivered before the call returns, so what the window does at once, such as
    // changing the button's text or opening a dialog, has happened by the next line.
    void click(const char* button) const { part<QAbstractButton>(button)->click(); }
    void chooseSource(DialogAnswerer& answerer, const QString& path) const;
    void chooseTarget(DialogAnswerer& answerer, const QString& path) const;
    void destroyWindow();

    // Declared before the window, so that the window, whose worker may have files open in the
    // folder, is destroyed first even without cleanup.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<KdrToLas> window;
};

// Waits until the window is really on the screen, because some cases ask for the visibility of
// widgets, which is false for children of a window not yet shown.
void TestWindow::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    window = std::make_unique<KdrToLas>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestWindow::cleanup()
{
    // A failed check may leave the worker held; the window must still close.
    gate().shutDown();
    // The window goes before the folder: its destructor waits for the run to end, and until then
    // the worker may still write its target there.
    destroyWindow();
    dir.reset();
}

void TestWindow::destroyWindow()
{
    // Does nothing when the window is already gone, so cleanup may call this again after
    // closingDuringRunWaitsForWorker has destroyed the window itself.
    window.reset();
    // The finished worker thread releases itself through deleteLater.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The answer has to be planned before the click, since the click opens a modal dialog and comes
// back when that has been closed. The "dialog cancelled" row passes an empty path here.
void TestWindow::chooseSource(DialogAnswerer& answerer, const QString& path) const
{
    answerer.planFile(path);
    click("toolButton_source_file");
}

// The same order as in chooseSource, for the save dialog. No name filter is planned; cases in
// which the filter matters call planFile with one themselves.
void TestWindow::chooseTarget(DialogAnswerer& answerer, const QString& path) const
{
    answerer.planFile(path);
    click("toolButton_dst_file");
}

// The generated setupUi gives the window the form's name if it has none yet and leaves a name
// already set alone.
void TestWindow::formAlone_data()
{
    QTest::addColumn<QString>("givenName");
    QTest::addColumn<QString>("expectedName");
    QTest::newRow("unnamed window") << QString() << QStringLiteral("KdrToLasClass");
    QTest::newRow("named window") << QStringLiteral("mine") << QStringLiteral("mine");
}

// The form on a plain main window, before any controller changes it.
void TestWindow::formAlone()
{
    QFETCH(QString, givenName);
    QFETCH(QString, expectedName);

    // A plain QMainWindow shows what the form alone brings. The differences from
    // stateAfterConstruction are the controller's doing: here the bar stands at 24, both labels
    // are empty and the Help box is visible, there the bar stands at 0, the texts are filled in
    // and the box is hidden.
    QMainWindow host;
    host.setObjectName(givenName);
    Ui::KdrToLasClass form;
    form.setupUi(&host);

    QCOMPARE(host.objectName(), expectedName);
    QCOMPARE(host.windowTitle(), QStringLiteral("KdrToLas"));
    QCOMPARE(host.size(), QSize(546, 504));
    QCOMPARE(form.progressBar->value(), 24);
    QCOMPARE(form.progressBar->minimum(), 0);
    QCOMPARE(form.progressBar->maximum(), 100);
    QVERIFY(form.label_convert_status->text().isEmpty());
    QVERIFY(form.label_info->text().isEmpty());
    // isVisibleTo asks whether the box would show if the host were shown; isVisible would be false
    // here, as the host is still hidden.
    QVERIFY(form.checkBox_help->isVisibleTo(&host));
    QVERIFY(!form.checkBox_help->isChecked());
    QCOMPARE(form.checkBox_help->text(), QStringLiteral("Help"));
    QCOMPARE(form.toolButton_source_file->text(), QStringLiteral("..."));
    QCOMPARE(form.toolButton_dst_file->text(), QStringLiteral("..."));
    QCOMPARE(form.label->text(), QStringLiteral("Source File"));
    QCOMPARE(form.label_2->text(), QStringLiteral("Target File"));
    // Looked up with findChild, because asking the main window for its menuBar() would create one
    // and spoil the check.
    QVERIFY(!host.findChild<QMenuBar*>());
    QVERIFY(!host.findChild<QToolBar*>());

    // Left, top and right margins are the style's; the bottom one is fixed.
    QStyle* style = form.centralWidget->style();
    QCOMPARE(form.verticalLayout->contentsMargins(),
             QMargins(style->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, form.centralWidget),
                      style->pixelMetric(QStyle::PM_LayoutTopMargin, nullptr, form.centralWidget),
                      style->pixelMetric(QStyle::PM_LayoutRightMargin, nullptr, form.centralWidget), 20));
    for (QBoxLayout* row :
         {static_cast<QBoxLayout*>(form.horizontalLayout), static_cast<QBoxLayout*>(form.horizontalLayout_2)}) {
        // The first cell of each row does not stretch, and the other two share the extra width by
        // equal factors.
        QCOMPARE(row->stretch(0), 0);
        QCOMPARE(row->stretch(1), 1);
        QCOMPARE(row->stretch(2), 1);
    }
    // QFont::family returns the name that was asked for and not the font found for it, so this
    // holds on a machine without that font.
    QCOMPARE(form.centralWidget->font().family(), QStringLiteral("微软雅黑"));
    QCOMPARE(form.label_info->font().family(), QStringLiteral("微软雅黑"));
    QCOMPARE(form.label_info->font().pointSize(), 10);
    QCOMPARE(form.label_info->alignment(), Qt::AlignLeft | Qt::AlignTop);
    QVERIFY(form.label_info->wordWrap());
    QVERIFY(form.label_convert_status->wordWrap());

    // However small the window is made, the minimum sizes hold.
    host.show();
    host.resize(1, 1);
    // Lays the column out at once, so that the heights and widths below are those after the resize
    // and not those of an earlier layout.
    form.verticalLayout->activate();
    QVERIFY(form.label_info->height() >= 250);
    QVERIFY(form.label_convert_status->height() >= 25);
    QVERIFY(form.label->width() >= 100);
    QVERIFY(form.label_2->width() >= 100);
}

// What the user sees before doing anything. Later cases build on it: chosenFilesRoad expects the
// same 0 and "Ready..." right after Start, before the first value from the worker has arrived.
void TestWindow::stateAfterConstruction()
{
    QCOMPARE(window->objectName(), QStringLiteral("KdrToLasClass"));
    QCOMPARE(window->windowTitle(), QStringLiteral("KdrToLas"));
    auto* bar = part<QProgressBar>("progressBar");
    QCOMPARE(bar->value(), 0);
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(part<QLabel>("label_convert_status")->text(), QStringLiteral("Ready..."));
    QCOMPARE(part<QLabel>("label_info")->text(), kHelpText);
    QVERIFY(part<QLabel>("label_info")->isVisible());
    QVERIFY(!part<QCheckBox>("checkBox_help")->isVisible());
    QCOMPARE(part<QPushButton>("pushButton_convert")->text(), QStringLiteral("Start"));
    QVERIFY(part<QLineEdit>("lineEdit_source_file")->text().isEmpty());
    QVERIFY(part<QLineEdit>("lineEdit_dst_file")->text().isEmpty());
    QCOMPARE(window->statusBar()->currentMessage(),
             QStringLiteral("This is a beta version tool for converting .kdr files to .las files."));

    // The program's own icon, drawn at every size a title bar or a switcher asks for.
    const QIcon icon = window->windowIcon();
    for (int size : {16, 32, 48, 64, 128, 256}) {
        // pixmap() can scale a larger image down, so the list of sizes is checked first to show
        // that each size has its own image. The middle pixel, (8, 8) for size 16, must be opaque,
        // which an empty image would not give.
        QVERIFY2(icon.availableSizes().contains(QSize(size, size)), qPrintable(QString::number(size)));
        const QImage image = icon.pixmap(size).toImage();
        QCOMPARE(image.size(), QSize(size, size));
        QVERIFY2(image.pixelColor(size / 2, size / 2).alpha() == 255, qPrintable(QString::number(size)));
    }
}

// From 1 to 100 the value and the converting text are shown. For 0 and for values outside the
// range the bar goes to 0 and the text is cleared; startWithoutFiles meets that cleared state just
// before the target's failure is reported.
void TestWindow::percentHandler_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("progress");
    QTest::addColumn<QString>("status");

    QTest::newRow("0") << 0 << 0 << QString();
    QTest::newRow("1") << 1 << 1 << kConverting;
    QTest::newRow("5") << 5 << 5 << kConverting;
    QTest::newRow("99") << 99 << 99 << kConverting;
    QTest::newRow("100") << 100 << 100 << kConverting;
    QTest::newRow("101") << 101 << 0 << QString();
    QTest::newRow("-1") << -1 << 0 << QString();
}

void TestWindow::percentHandler()
{
    QFETCH(int, percent);
    QFETCH(int, progress);
    QFETCH(QString, status);

    // Start values that no row expects for the bar or the text, so a handler that leaves one of
    // them untouched is noticed.
    part<QProgressBar>("progressBar")->setValue(42);
    part<QLabel>("label_convert_status")->setText(QStringLiteral("before"));
    part<QPushButton>("pushButton_convert")->setText(QStringLiteral("Stop"));
    // The slot is called by name, and invokeMethod returns false when the window has no such slot
    // taking an int. Window and test live in the same thread, so the call runs at once and its
    // effect can be checked on the next line.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "MsgConvertPercentHandle", Q_ARG(int, percent)));

    QCOMPARE(part<QProgressBar>("progressBar")->value(), progress);
    QCOMPARE(part<QLabel>("label_convert_status")->text(), status);
    // Progress must not touch the button; its text changes with a press or with an outcome.
    QCOMPARE(part<QPushButton>("pushButton_convert")->text(), QStringLiteral("Stop"));
}

// The texts are compared exactly as the window shows them, spelling included. Code 0 alone fills
// the bar; 1 to 6 set it back to 0.
void TestWindow::outcomeHandler_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("progress");
    QTest::addColumn<QString>("status");

    QTest::newRow("0 complete") << 0 << 100 << QStringLiteral("Conversion succeed!");
    QTest::newRow("1 source") << 1 << 0 << QStringLiteral("Failed to open source file!");
    QTest::newRow("2 target") << 2 << 0 << QStringLiteral("Filed to open target file!");
    QTest::newRow("3 not a recording") << 3 << 0 << QStringLiteral("Invalid source file!");
    QTest::newRow("4 damaged") << 4 << 0 << QStringLiteral("Source File may be destroyed!");
    QTest::newRow("5 too many points") << 5 << 0
                                       << QStringLiteral("Too many points to convert, conveting is finished!");
    QTest::newRow("6 stopped") << 6 << 0 << QStringLiteral("Conversion is stopped!");
    // A code outside 0 to 6 leaves the bar and the text as the case set them, 42 and "before", but
    // still puts the button back to "Start".
    QTest::newRow("7 unknown") << 7 << 42 << QStringLiteral("before");
    QTest::newRow("-1 unknown") << -1 << 42 << QStringLiteral("before");
}

void TestWindow::outcomeHandler()
{
    QFETCH(int, code);
    QFETCH(int, progress);
    QFETCH(QString, status);

    part<QProgressBar>("progressBar")->setValue(42);
    part<QLabel>("label_convert_status")->setText(QStringLiteral("before"));
    part<QPushButton>("pushButton_convert")->setText(QStringLiteral("Stop"));
    QVERIFY(QMetaObject::invokeMethod(window.get(), "MsgConvertErrorHandle", Q_ARG(int, code)));

    QCOMPARE(part<QProgressBar>("progressBar")->value(), progress);
    QCOMPARE(part<QLabel>("label_convert_status")->text(), status);
    // No run was started in this case, so none is waiting and each outcome gives "Start".
    // stopThenStartQueuesSecondRun covers the other side, where an outcome leaves "Stop" because a
    // second run is queued.
    QCOMPARE(part<QPushButton>("pushButton_convert")->text(), QStringLiteral("Start"));
}

// The rows pin down the rule for a source path: ".kdr" in small letters may stand in a folder's
// name as well as in the file's, while ".KDR" is refused although the file is a good recording.
// The target has no such rule.
void TestWindow::chosenFilesRoad_data()
{
    QTest::addColumn<QString>("sourceName");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("targetName");

    QTest::newRow("recording") << QStringLiteral("recording.kdr") << true << QStringLiteral("out.las");
    QTest::newRow(".kdr only in a folder name")
        << QStringLiteral("folder.kdr/recording") << true << QStringLiteral("out.las");
    QTest::newRow("target of any name")
        << QStringLiteral("recording.kdr") << true << QStringLiteral("converted.data");
    QTest::newRow("extension in capitals")
        << QStringLiteral("RECORDING.KDR") << false << QStringLiteral("out.las");
    QTest::newRow("other extension") << QStringLiteral("recording.las") << false << QStringLiteral("out.las");
    QTest::newRow("dialog cancelled") << QString() << false << QStringLiteral("out.las");
}

// The first source chosen is not a recording, so the outcome tells which path
// the task was given: the second choice, if the window took it.
void TestWindow::chosenFilesRoad()
{
    QFETCH(QString, sourceName);
    QFETCH(bool, accepted);
    QFETCH(QString, targetName);
    constexpr int frames = 20;

    const QString first = dir->filePath(QStringLiteral("first.kdr"));
    QFile garbage(first);
    QVERIFY(garbage.open(QIODevice::WriteOnly) && garbage.write("not a recording") > 0);
    garbage.close();
    // Kept empty for the cancelled dialog, because filePath of an empty name would give the folder
    // itself and look like a choice.
    const QString candidate = sourceName.isEmpty() ? QString() : dir->filePath(sourceName);
    if (!candidate.isEmpty())
        QVERIFY(writeRecording(candidate, frames));
    const QString target = dir->filePath(targetName);

    DialogAnswerer answerer;
    chooseSource(answerer, first);
    QCOMPARE(part<QLineEdit>("lineEdit_source_file")->text(), first);
    chooseSource(answerer, candidate);
    QCOMPARE(part<QLineEdit>("lineEdit_source_file")->text(), accepted ? candidate : first);
    chooseTarget(answerer, target);
    QCOMPARE(part<QLineEdit>("lineEdit_dst_file")->text(), target);

    // A cancelled dialog and a refused path both leave the first source in place, but the message
    // box belongs to the refused path alone.
    const bool refusedPath = !accepted && !candidate.isEmpty();
    const QVector<DialogAnswerer::Seen>& seen = answerer.seen();
    // Two open dialogs and one save dialog make 3. A refused path adds the box, which comes third,
    // at index 2, because it answers the second open dialog before the save dialog is opened.
    QCOMPARE(seen.size(), refusedPath ? 4 : 3);
    QCOMPARE(seen[0].title, QStringLiteral("Open Kdr File"));
    QCOMPARE(seen[1].title, QStringLiteral("Open Kdr File"));
    if (refusedPath) {
        const DialogAnswerer::Seen& box = seen[2];
        QCOMPARE(box.kind, QStringLiteral("message"));
        QCOMPARE(box.title, QStringLiteral("Error!"));
        QCOMPARE(box.text, QStringLiteral("Invalid File"));
        QCOMPARE(box.icon, static_cast<int>(QMessageBox::Warning));
        QCOMPARE(box.buttons, static_cast<int>(QMessageBox::Yes));
        QVERIFY(!box.hasParent);
    }
    const DialogAnswerer::Seen& save = seen.last();
    QCOMPARE(save.kind, QStringLiteral("file"));
    QCOMPARE(save.title, QStringLiteral("Choose Dst File"));
    // The texts and their order are fixed here, and the rows of targetFilter and copcFilter pick
    // their filter by exactly these texts.
    QCOMPARE(save.nameFilters,
             (QStringList{QStringLiteral("LAS 1.2 (*.las)"), QStringLiteral("LAZ 1.2 (*.laz)"),
                          QStringLiteral("LAS 1.4 (*.las)"), QStringLiteral("LAZ 1.4 (*.laz)"),
                          QStringLiteral("COPC (*.copc.laz)")}));

    // Made after the dialogs and before Start, so that its list begins with the run's first state.
    HandlerCallRecorder recorder(window.get());
    click("pushButton_convert");
    // The press changes the button at once, but the worker's values reach the window through the
    // event loop, which has not run since, so the bar and the text are still those from before.
    QCOMPARE(recorder.current(), (ShownState{0, QStringLiteral("Ready..."), QStringLiteral("Stop")}));
    QVERIFY(awaitOutcomes(recorder, 1));

    if (accepted) {
        // For 20 frames these are 21 states: the first 5, then 5, 10 and so on up to 95 from the
        // pass, then the outcome at 100.
        QCOMPARE(recorder.afterCalls(),
                 statesOfRun(frames, QStringLiteral("Stop"), QStringLiteral("Conversion succeed!"), 100));
        const QByteArray reference = cliConversion(candidate, dir->filePath(QStringLiteral("cli.las")));
        QVERIFY(!reference.isEmpty());
        QCOMPARE(fileBytes(target), reference);
    } else {
        // The outcome stands alone, with no 5 before it: that value is sent after the source has
        // been indexed, which does not succeed for a file that is not a recording.
        QCOMPARE(recorder.afterCalls(),
                 (QVector<ShownState>{{0, QStringLiteral("Invalid source file!"), QStringLiteral("Start")}}));
    }
}

void TestWindow::targetFilter_data()
{
    // Names are under the test's folder.
    QTest::addColumn<QString>("filter");
    // What is typed into the dialog, as against chosenName, which the field must show afterwards.
    QTest::addColumn<QString>("typedName");
    QTest::addColumn<QString>("chosenName");
    QTest::addColumn<bool>("laz");
    // A file of the chosen name is there before, and the dialog asks to replace it.
    QTest::addColumn<bool>("replaces");
    // Typed into the field after the dialog, and so the one written; empty: nothing typed.
    QTest::addColumn<QString>("typedLater");
    // LAS 1.4 is written, not 1.2.
    QTest::addColumn<bool>("v14");

    // The rows give plain literals to QString columns; QTestData turns a char pointer into a
    // QString, so no QStringLiteral is needed.
    QTest::newRow("LAS 1.2, no extension") << "LAS 1.2 (*.las)"
                                           << "out"
                                           << "out.las" << false << false << "" << false;
    QTest::newRow("LAZ 1.2, no extension") << "LAZ 1.2 (*.laz)"
                                           << "out"
                                           << "out.laz" << true << false << "" << false;
    // The dot in "take.2" must not count as the start of an extension. The file's name is "out",
    // which has none, so ".laz" is added.
    QTest::newRow("LAZ 1.2, no extension, in a folder with a dot")
        << "LAZ 1.2 (*.laz)"
        << "take.2/out"
        << "take.2/out.laz" << true << false << "" << false;
    // A dot with nothing after it is no extension, and it is not doubled either: "out." becomes
    // "out.laz".
    QTest::newRow("LAZ 1.2, name ending in a dot") << "LAZ 1.2 (*.laz)"
                                                   << "out."
                                                   << "out.laz" << true << false << "" << false;
    QTest::newRow("LAZ 1.2, the file with the extension exists: asked about it")
        << "LAZ 1.2 (*.laz)"
        << "out"
        << "out.laz" << true << true << "" << false;
    QTest::newRow("LAZ 1.2, name ending in .las: the name decides") << "LAZ 1.2 (*.laz)"
                                                                    << "out.las"
                                                                    << "out.las" << false << false << "" << false;
    QTest::newRow("LAS 1.2, name ending in .laz: the name decides") << "LAS 1.2 (*.las)"
                                                                    << "out.laz"
                                                                    << "out.laz" << true << false << "" << false;
    QTest::newRow("LAZ 1.2, name ending in .LAZ") << "LAZ 1.2 (*.laz)"
                                                  << "OUT.LAZ"
                                                  << "OUT.LAZ" << true << false << "" << false;
    // "take.001" already has an extension and keeps its name, but that extension names no format,
    // so the filter does: the file holds LAZ data under the name "take.001".
    QTest::newRow("LAZ 1.2, another extension: the filter decides") << "LAZ 1.2 (*.laz)"
                                                                    << "take.001"
                                                                    << "take.001" << true << false << "" << false;
    QTest::newRow("LAS 1.2, another extension") << "LAS 1.2 (*.las)"
                                                << "take.001"
                                                << "take.001" << false << false << "" << false;
    // Typing in the field drops what the filter gave: "typed" gets no extension and is written as
    // LAS 1.2, although the dialog's filter was LAZ.
    QTest::newRow("LAZ 1.2, then a name typed in the field: the name decides")
        << "LAZ 1.2 (*.laz)"
        << "out"
        << "out.laz" << false << false << "typed" << false;
    QTest::newRow("LAS 1.4, no extension") << "LAS 1.4 (*.las)"
                                           << "out"
                                           << "out.las" << false << false << "" << true;
    QTest::newRow("LAZ 1.4, no extension") << "LAZ 1.4 (*.laz)"
                                           << "out"
                                           << "out.laz" << true << false << "" << true;
    QTest::newRow("LAZ 1.4, the file with the extension exists: asked about it")
        << "LAZ 1.4 (*.laz)"
        << "out"
        << "out.laz" << true << true << "" << true;
    // Name and filter answer separate questions here: ".las" makes the file uncompressed, and the
    // filter still makes it version 1.4.
    QTest::newRow("LAZ 1.4, name ending in .las: the name decides the format, the filter the version")
        << "LAZ 1.4 (*.laz)"
        << "out.las"
        << "out.las" << false << false << "" << true;
    QTest::newRow("LAS 1.4, another extension") << "LAS 1.4 (*.las)"
                                                << "take.001"
                                                << "take.001" << false << false << "" << true;
    QTest::newRow("LAZ 1.4, another extension: the filter decides") << "LAZ 1.4 (*.laz)"
                                                                    << "take.001"
                                                                    << "take.001" << true << false << "" << true;
    // The later name brings its own format, LAZ from ".laz", but the version 1.4 chosen with the
    // filter goes away with the dialog's path.
    QTest::newRow("LAZ 1.4, then a name typed in the field: LAZ 1.2, the name decides")
        << "LAZ 1.4 (*.laz)"
        << "out"
        << "out.laz" << true << false << "typed.laz" << false;
    QTest::newRow("LAS 1.4, then a name typed in the field: LAS 1.2")
        << "LAS 1.4 (*.las)"
        << "out"
        << "out.las" << false << false << "typed" << false;
}

// The name typed into the save dialog gets the chosen filter's extension when
// it has none, before the dialog looks for an existing file of that name; the
// filter gives the format of a name that says none.
void TestWindow::targetFilter()
{
    QFETCH(QString, filter);
    QFETCH(QString, typedName);
    QFETCH(QString, chosenName);
    QFETCH(bool, laz);
    QFETCH(bool, replaces);
    QFETCH(QString, typedLater);
    QFETCH(bool, v14);
    constexpr int frames = 4;

    const QString source = dir->filePath(QStringLiteral("recording.kdr"));
    QVERIFY(writeRecording(source, frames));
    const QString typed = dir->filePath(typedName);
    const QString chosen = dir->filePath(chosenName);
    // Three paths can differ in one row: `typed` goes into the dialog, `chosen` comes out of it,
    // and `written` is where the file ends up, which is the later typed name when there is one.
    const QString written = typedLater.isEmpty() ? chosen : dir->filePath(typedLater);
    QVERIFY(QDir().mkpath(QFileInfo(typed).path()));
    if (replaces) {
        QFile old(chosen);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("an older file") > 0);
    }

    DialogAnswerer answerer;
    chooseSource(answerer, source);
    answerer.planFile(typed, filter);
    click("toolButton_dst_file");
    QCOMPARE(part<QLineEdit>("lineEdit_dst_file")->text(), chosen);
    const QVector<DialogAnswerer::Seen>& seen = answerer.seen();
    // One open dialog and one save dialog, plus the question about replacing when a file of the
    // completed name exists.
    QCOMPARE(seen.size(), replaces ? 3 : 2);
    if (replaces) {
        QCOMPARE(seen.last().kind, QStringLiteral("message"));
        // The question must name "out.laz" and not the typed "out": it shows that the extension
        // was added before the dialog looked for an existing file.
        QVERIFY2(seen.last().text.contains(QFileInfo(chosen).fileName()), qPrintable(seen.last().text));
    }
    if (!typedLater.isEmpty()) {
        auto* edit = part<QLineEdit>("lineEdit_dst_file");
        edit->clear();
        // Real key presses make the line edit send textEdited, as a user's typing does; setText
        // would not send that signal.
        QTest::keyClicks(edit, written);
    }

    HandlerCallRecorder recorder(window.get());
    click("pushButton_convert");
    QVERIFY(awaitOutcomes(recorder, 1));
    QCOMPARE(recorder.afterCalls(),
             statesOfRun(frames, QStringLiteral("Stop"), QStringLiteral("Conversion succeed!"), 100));
    // The reference gets its format from the extension of its name and its version from the
    // option, so it does not depend on the name the window wrote to.
    const QByteArray reference
        = cliConversion(source, dir->filePath(laz ? QStringLiteral("cli.laz") : QStringLiteral("cli.las")),
                        v14 ? QStringList{QStringLiteral("--las-version"), QStringLiteral("1.4")} : QStringList());
    QVERIFY(!reference.isEmpty());
    QCOMPARE(fileBytes(written), reference);
    // When the dialog completed the name, nothing may be left under the name as it was typed.
    if (typed != chosen)
        QVERIFY(!QFile::exists(typed));
}

void TestWindow::copcFilter_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("typedName");
    QTest::addColumn<QString>("chosenName");
    // The command line's conversion the file must equal, byte for byte.
    QTest::addColumn<QString>("referenceName");
    QTest::addColumn<QStringList>("referenceOptions");

    const QStringList v14{QStringLiteral("--las-version"), QStringLiteral("1.4")};
    QTest::newRow("COPC, no extension") << "COPC (*.copc.laz)"
                                        << "out"
                                        << "out.copc.laz"
                                        << "cli.copc.laz" << QStringList();
    QTest::newRow("COPC, name ending in a dot") << "COPC (*.copc.laz)"
                                                << "out."
                                                << "out.copc.laz"
                                                << "cli.copc.laz" << QStringList();
    QTest::newRow("COPC, another extension: the filter decides") << "COPC (*.copc.laz)"
                                                                 << "take.001"
                                                                 << "take.001"
                                                                 << "cli.copc.laz" << QStringList();
    // A plain ".laz" overrules the filter's COPC, but the file is still version 1.4, hence the
    // option for the reference.
    QTest::newRow("COPC, name ending in .laz: LAZ 1.4, the name decides") << "COPC (*.copc.laz)"
                                                                          << "out.laz"
                                                                          << "out.laz"
                                                                          << "cli.laz" << v14;
    // The other direction, and in capitals: the double extension gives COPC even under the LAS 1.2
    // filter, and the name keeps its capitals.
    QTest::newRow("LAS 1.2, name ending in .COPC.LAZ: the name decides") << "LAS 1.2 (*.las)"
                                                                         << "OUT.COPC.LAZ"
                                                                         << "OUT.COPC.LAZ"
                                                                         << "cli.copc.laz" << QStringList();
}

// The COPC filter writes COPC, its extension added to a name without one; a
// name that says its format keeps it. The progress rises to the end.
void TestWindow::copcFilter()
{
    QFETCH(QString, filter);
    QFETCH(QString, typedName);
    QFETCH(QString, chosenName);
    QFETCH(QString, referenceName);
    QFETCH(QStringList, referenceOptions);
    constexpr int frames = 6;

    const QString source = dir->filePath(QStringLiteral("recording.kdr"));
    QVERIFY(writeRecording(source, frames));
    const QString chosen = dir->filePath(chosenName);
    DialogAnswerer answerer;
    chooseSource(answerer, source);
    answerer.planFile(dir->filePath(typedName), filter);
    click("toolButton_dst_file");
    QCOMPARE(part<QLineEdit>("lineEdit_dst_file")->text(), chosen);

    HandlerCallRecorder recorder(window.get());
    click("pushButton_convert");
    QVERIFY(awaitOutcomes(recorder, 1));
    const QVector<ShownState>& states = recorder.afterCalls();
    // At least one progress value has to come before the outcome, otherwise the loop below would
    // have nothing to check.
    QVERIFY(states.size() >= 2);
    // The values on the way are not fixed here as statesOfRun fixes them for other formats. They
    // must rise strictly from the first to the last but one and stay below 100, so the bar is full
    // only together with the success text.
    QCOMPARE(states.last(), (ShownState{100, QStringLiteral("Conversion succeed!"), QStringLiteral("Start")}));
    for (int i = 1; i + 1 < states.size(); ++i)
        QVERIFY2(states[i].progress > states[i - 1].progress && states[i].progress < 100,
                 qPrintable(
                     QStringLiteral("progress %1 after %2").arg(states[i].progress).arg(states[i - 1].progress)));
    const QByteArray reference = cliConversion(source, dir->filePath(referenceName), referenceOptions);
    QVERIFY(!reference.isEmpty());
    QCOMPARE(fileBytes(chosen), reference);
}

void TestWindow::movingChoice_data()
{
    QTest::addColumn<int>("choice");
    // The options of the command-line converter that write the same file.
    QTest::addColumn<QStringList>("cliOptions");
    // True when the choice must leave the output equal to a conversion without any option, false
    // when it must change it.
    QTest::addColumn<bool>("asPlain");

    QTest::newRow("off") << 0 << QStringList() << true;
    QTest::newRow("mark") << 1 << QStringList{QStringLiteral("--moving"), QStringLiteral("withhold")} << false;
    QTest::newRow("remove") << 2 << QStringList{QStringLiteral("--moving"), QStringLiteral("drop")} << false;
    QTest::newRow("remove, LAZ 1.4 from the dialog")
        << 2
        << QStringList{QStringLiteral("--moving"), QStringLiteral("drop"), QStringLiteral("--las-version"),
                       QStringLiteral("1.4")}
        << false;
}

// The choice beside the target (Off by default) gives the engine's option:
// the window writes what kdrtolas-cli writes with it, for a room with walkers.
void TestWindow::movingChoice()
{
    QFETCH(int, choice);
    QFETCH(QStringList, cliOptions);
    QFETCH(bool, asPlain);

    auto* box = part<QComboBox>("comboBox_moving");
    // The number in a row's `choice` is an index into this list, so the order of the entries
    // matters as much as their texts.
    QCOMPARE(box->count(), 3);
    QCOMPARE(box->itemText(0), QStringLiteral("Off"));
    QCOMPARE(box->itemText(1), QStringLiteral("Mark"));
    QCOMPARE(box->itemText(2), QStringLiteral("Remove"));
    QCOMPARE(box->currentIndex(), 0);

    const QString source = dir->filePath(QStringLiteral("walkers.kdr"));
    // The recording comes from the synthesizer program and not from writeRecording, because the
    // choices need something that moves: 100 frames of 50 packets with three walkers. An exit code
    // other than 0 ends the case here.
    QCOMPARE(QProcess::execute(QStringLiteral(KDRTOLAS_SYNTH_PATH),
                               {QStringLiteral("--frames"), QStringLiteral("100"), QStringLiteral("--packets"),
                                QStringLiteral("50"), QStringLiteral("--walkers"), QStringLiteral("3"), source}),
             0);
    // The version is read from the row's options, so that the target's name, the dialog's filter
    // and the reference's name all follow from that one place.
    const bool v14 = cliOptions.contains(QStringLiteral("1.4"));
    const QString target = dir->filePath(v14 ? QStringLiteral("out.laz") : QStringLiteral("out.las"));
    DialogAnswerer answerer;
    chooseSource(answerer, source);
    if (v14) {
        answerer.planFile(target, QStringLiteral("LAZ 1.4 (*.laz)"));
        click("toolButton_dst_file");
    } else {
        chooseTarget(answerer, target);
    }
    box->setCurrentIndex(choice);

    HandlerCallRecorder recorder(window.get());
    click("pushButton_convert");
    QVERIFY(awaitOutcomes(recorder, 1));
    // The check for a rising bar further down is skipped for Off. There the run reads the
    // recording once and, with 100 frames, sends 5 and then 1, 2 and so on, which goes back at the
    // start.
    const QVector<ShownState>& states = recorder.afterCalls();
    QCOMPARE(states.last(), (ShownState{100, QStringLiteral("Conversion succeed!"), QStringLiteral("Start")}));
    // The bar rises through both readings of the recording.
    for (int i = 1; !asPlain && i + 1 < states.size(); ++i)
        QVERIFY2(states[i].progress > states[i - 1].progress, qPrintable(QString::number(i)));
    const QString cliTarget = dir->filePath(v14 ? QStringLiteral("cli.laz") : QStringLiteral("cli.las"));
    const QByteArray reference = cliConversion(source, cliTarget, cliOptions);
    QVERIFY(!reference.isEmpty());
    QCOMPARE(fileBytes(target), reference);
    // The comparison with the plain conversion shows that the choice had an effect: two outputs
    // that agree with each other but ignored the option would pass the check above and be caught
    // here.
    const QByteArray plain = cliConversion(source, dir->filePath(QStringLiteral("plain.las")));
    QCOMPARE(fileBytes(target) == plain, asPlain);
}

void TestWindow::startWithoutFiles_data()
{
    QTest::addColumn<bool>("chooseSource");
    QTest::addColumn<QVector<ShownState>>("states");

    // Without a source the run ends before indexing is done, so no progress value comes before the
    // failure.
    QTest::newRow("no source") << false
                               << QVector<ShownState>{
                                      {0, QStringLiteral("Failed to open source file!"), QStringLiteral("Start")}};
    // The source is indexed first, which sends the 5; the target is opened after that. Its failure
    // first clears the bar and the text while the button still reads "Stop", and then the outcome
    // brings the message and "Start".
    QTest::newRow("source but no target")
        << true
        << QVector<ShownState>{{5, kConverting, QStringLiteral("Stop")},
                               {0, QString(), QStringLiteral("Stop")},
                               {0, QStringLiteral("Filed to open target file!"), QStringLiteral("Start")}};
}

void TestWindow::startWithoutFiles()
{
    QFETCH(bool, chooseSource);
    QFETCH(QVector<ShownState>, states);

    DialogAnswerer answerer;
    if (chooseSource) {
        const QString source = dir->filePath(QStringLiteral("recording.kdr"));
        QVERIFY(writeRecording(source, 3));
        // `this->` is needed because the fetched bool of the same name hides the method.
        this->chooseSource(answerer, source);
    }
    HandlerCallRecorder recorder(window.get());
    click("pushButton_convert");
    QVERIFY(awaitOutcomes(recorder, 1));
    QCOMPARE(recorder.afterCalls(), states);
}

void TestWindow::typedPaths_data()
{
    QTest::addColumn<QString>("typedSource");
    QTest::addColumn<QString>("typedTarget");
    QTest::addColumn<bool>("starts");

    QTest::newRow("both typed") << "typed.kdr"
                                << "typed.las" << true;
    QTest::newRow("source typed, target from the dialog") << "typed.kdr"
                                                          << "" << true;
    QTest::newRow("target typed, source from the dialog") << ""
                                                          << "typed.las" << true;
    // The source is typed with a good target, so the refusal can come from its name alone.
    QTest::newRow("typed source without .kdr: refused, nothing starts") << "typed.txt"
                                                                        << "typed.las" << false;
}

// A path typed into a field and not chosen in a dialog is the one converted
// when Start is pressed; a typed source goes through the dialog's rule.
void TestWindow::typedPaths()
{
    QFETCH(QString, typedSource);
    QFETCH(QString, typedTarget);
    QFETCH(bool, starts);
    constexpr int frames = 4;

    const QString chosenSource = dir->filePath(QStringLiteral("chosen.kdr"));
    const QString chosenTarget = dir->filePath(QStringLiteral("chosen.las"));
    // The chosen source has 2 frames and a typed one 4, so the progress tells which was converted:
    // 5, 50 for the chosen one, 5, 25, 50, 75 for the typed one.
    QVERIFY(writeRecording(chosenSource, 2));
    DialogAnswerer answerer;
    chooseSource(answerer, chosenSource);
    chooseTarget(answerer, chosenTarget);
    const QString source = typedSource.isEmpty() ? chosenSource : dir->filePath(typedSource);
    const QString target = typedTarget.isEmpty() ? chosenTarget : dir->filePath(typedTarget);
    if (!typedSource.isEmpty()) {
        // Also written for the refused "typed.txt", so that the file exists, holds a good
        // recording and is turned down for its name.
        QVERIFY(writeRecording(source, frames));
        auto* edit = part<QLineEdit>("lineEdit_source_file");
        edit->clear();
        QTest::keyClicks(edit, source);
    }
    if (!typedTarget.isEmpty()) {
        auto* edit = part<QLineEdit>("lineEdit_dst_file");
        edit->clear();
        QTest::keyClicks(edit, target);
    }

    HandlerCallRecorder recorder(window.get());
    click("pushButton_convert");
    if (!starts) {
        const QVector<DialogAnswerer::Seen>& seen = answerer.seen();
        // The rule is applied when Start is pressed: the same box appears as for a path refused
        // after the dialog, and the button stays at "Start" since no run was asked for.
        QVERIFY(!seen.isEmpty());
        QCOMPARE(seen.last().kind, QStringLiteral("message"));
        QCOMPARE(seen.last().text, QStringLiteral("Invalid File"));
        QCOMPARE(part<QPushButton>("pushButton_convert")->text(), QStringLiteral("Start"));
        // Nothing was sent: after a source chosen in the dialog, the next
        // Start gives one run only, of that source into the typed target.
        chooseSource(answerer, chosenSource);
        click("pushButton_convert");
    }
    // The 2 frames of the chosen recording count when no source was typed or when the typed one
    // was refused and replaced; otherwise it is the 4 frames of the typed one.
    const int converted = typedSource.isEmpty() || !starts ? 2 : frames;
    const QString converting = starts ? source : chosenSource;
    QVERIFY(awaitOutcomes(recorder, 1));
    QCOMPARE(recorder.afterCalls(),
             statesOfRun(converted, QStringLiteral("Stop"), QStringLiteral("Conversion succeed!"), 100));
    const QByteArray reference = cliConversion(converting, dir->filePath(QStringLiteral("cli.las")));
    QVERIFY(!reference.isEmpty());
    QCOMPARE(fileBytes(target), reference);
    // A typed target replaces the chosen one altogether, so the chosen file must not have been
    // created.
    if (target != chosenTarget)
        QVERIFY(!QFile::exists(chosenTarget));
}

void TestWindow::stopDuringRun()
{
    // With 1000 frames the percentage changes every ten frames. The first value that can hold the
    // worker is 1, at frame 10, which leaves nearly the whole recording still to do.
    constexpr int frames = 1000;
    const QString source = dir->filePath(QStringLiteral("long.kdr"));
    const QString target = dir->filePath(QStringLiteral("stopped.las"));
    QVERIFY(writeRecording(source, frames));

    DialogAnswerer answerer;
    chooseSource(answerer, source);
    chooseTarget(answerer, target);
    HandlerCallRecorder recorder(window.get());
    // Armed before Start, because the worker runs in its own thread and could otherwise be past
    // the value before the gate is ready.
    gate().holdNext();
    click("pushButton_convert");
    QVERIFY(gate().awaitHeld());

    // The same button now means stop. It reads "Start" at once, although the run has not ended:
    // the worker is still held and its outcome has yet to come.
    click("pushButton_convert");
    QCOMPARE(part<QPushButton>("pushButton_convert")->text(), QStringLiteral("Start"));
    QCOMPARE(part<QProgressBar>("progressBar")->value(), 0);
    // Let go after the stop has been requested, so the run meets the request when it goes on and
    // cannot reach its end first.
    gate().release();
    QVERIFY(awaitOutcomes(recorder, 1));
    QCOMPARE(recorder.afterCalls().last(),
             (ShownState{0, QStringLiteral("Conversion is stopped!"), QStringLiteral("Start")}));

    const QByteArray full = cliConversion(source, dir->filePath(QStringLiteral("cli.las")));
    QVERIFY(!full.isEmpty());
    // The complete file is not allowed here, since the stop came before the worker was let go.
    const QString fault = wholeFramePrefixFault(fileBytes(target), full);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestWindow::stopThenStartQueuesSecondRun_data()
{
    QTest::addColumn<bool>("stopSecond");
    QTest::newRow("second run left to finish") << false;
    QTest::newRow("second run stopped with the button") << true;
}

// Stop and Start before the first run has returned queue a second run. The
// button reads "Stop" until the outcome of the second run, and a press of it
// stops that run.
void TestWindow::stopThenStartQueuesSecondRun()
{
    QFETCH(bool, stopSecond);
    constexpr int frames = 1000;
    const QString source = dir->filePath(QStringLiteral("long.kdr"));
    QVERIFY(writeRecording(source, frames));
    // Each run gets its own file, so the result of the stopped run and that of the queued one can
    // be checked apart.
    const QString firstTarget = dir->filePath(QStringLiteral("first.las"));
    const QString secondTarget = dir->filePath(QStringLiteral("second.las"));

    DialogAnswerer answerer;
    chooseSource(answerer, source);
    chooseTarget(answerer, firstTarget);
    HandlerCallRecorder recorder(window.get());
    gate().holdNext();
    click("pushButton_convert");
    QVERIFY(gate().awaitHeld());

    // The next opening of the target uses the new path; the run going on keeps its file.
    chooseTarget(answerer, secondTarget);
    // Stop and Start with no event handled between them: the first run's
    // outcome can only be shown after the second start request.
    click("pushButton_convert");
    click("pushButton_convert");
    QCOMPARE(part<QPushButton>("pushButton_convert")->text(), QStringLiteral("Stop"));
    // Armed while the first run is still held. The gate counts that run's outcome as still to come
    // and therefore holds the pass of the second run and not the rest of the first.
    if (stopSecond)
        gate().holdNext();
    gate().release();
    QVERIFY(awaitOutcomes(recorder, 1));
    const QVector<ShownState>& shown = recorder.afterCalls();
    // The position of the first outcome splits the list: what follows belongs to the second run.
    // It is kept as an index, because the recorder goes on adding states and an iterator would not
    // survive the list's growth.
    const int stopped = static_cast<int>(
        std::find_if(shown.begin(), shown.end(), HandlerCallRecorder::showsOutcome) - shown.begin());
    // The first run's outcome leaves the button at "Stop": the second run goes on.
    QCOMPARE(recorder.afterCalls().at(stopped),
             (ShownState{0, QStringLiteral("Conversion is stopped!"), QStringLiteral("Stop")}));

    const QByteArray full = cliConversion(source, dir->filePath(QStringLiteral("cli.las")));
    QVERIFY(!full.isEmpty());
    if (stopSecond) {
        // The second run is now inside its own pass, so the press below can stop no other run than
        // this one.
        QVERIFY(gate().awaitHeld());
        QCOMPARE(part<QPushButton>("pushButton_convert")->text(), QStringLiteral("Stop"));
        click("pushButton_convert");
        QCOMPARE(part<QPushButton>("pushButton_convert")->text(), QStringLiteral("Start"));
        gate().release();
        QVERIFY(awaitOutcomes(recorder, 2));
        QCOMPARE(recorder.afterCalls().last(),
                 (ShownState{0, QStringLiteral("Conversion is stopped!"), QStringLiteral("Start")}));
        const QString fault = wholeFramePrefixFault(fileBytes(secondTarget), full);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    } else {
        QVERIFY(awaitOutcomes(recorder, 2));
        // The second run starts again from the first 5 and goes to its end: 5, then 1 to 99, then
        // the outcome, 101 states for 1000 frames.
        QCOMPARE(recorder.afterCalls().mid(stopped + 1),
                 statesOfRun(frames, QStringLiteral("Stop"), QStringLiteral("Conversion succeed!"), 100));
        QCOMPARE(fileBytes(secondTarget), full);
    }
    // The first run must have kept its own file: whole frames from the start and not the full
    // recording, whatever became of the second run.
    const QString fault = wholeFramePrefixFault(fileBytes(firstTarget), full);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestWindow::closingDuringRunWaitsForWorker()
{
    constexpr int frames = 1000;
    const QString source = dir->filePath(QStringLiteral("long.kdr"));
    const QString target = dir->filePath(QStringLiteral("closed.las"));
    QVERIFY(writeRecording(source, frames));

    {
        // In a scope of its own, so that the answerer is gone before the window is closed.
        DialogAnswerer answerer;
        chooseSource(answerer, source);
        chooseTarget(answerer, target);
    }
    HandlerCallRecorder recorder(window.get());
    // Counted on the worker's side, so the number can be read without running the event loop and
    // also after the window has been destroyed.
    const int outcomesBefore = gate().outcomes();
    gate().holdNext();
    click("pushButton_convert");
    QVERIFY(gate().awaitHeld());

    // The worker is held inside the pass; it can reach its next frame
    // boundary only once let go, which another thread does while this one
    // waits in the window's destructor.
    std::thread releaser([] { gate().release(); });
    QVERIFY(window->close());
    destroyWindow();
    // Joined before anything is checked; a std::thread destroyed while still joinable would end
    // the whole program, and a failed check returns from the case at once.
    releaser.join();
    // Exactly one outcome more than before: the run had come to its end by the time the destructor
    // returned.
    QVERIFY2(gate().outcomes() == outcomesBefore + 1, "the window was gone before the run had ended");

    const QByteArray full = cliConversion(source, dir->filePath(QStringLiteral("cli.las")));
    QVERIFY(!full.isEmpty());
    // Let go before the stop, the run may have got to its end.
    const QString fault = wholeFramePrefixFault(fileBytes(target), full, true);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestWindow::programClosesWithExitCodeZero()
{
#ifdef KDRTOLAS_TEST_X11
    // The close request goes through the X server, so the test itself has to be running on the xcb
    // platform.
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        QSKIP("closing another program's window needs an X server");
    QProcess program;
    // The program writes to the test's own output, so its messages appear in the test log.
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(KDRTOLAS_APP_PATH), QStringList{});
    QVERIFY(program.waitForStarted(kWaitMs));
    // Asked once: QTRY evaluates its condition again after it first holds.
    bool closeSent = false;
    // Repeated until the new process has mapped its window, as the request returns false until
    // then.
    QTRY_VERIFY_WITH_TIMEOUT(closeSent || (closeSent = requestX11WindowClose(program.processId(), "KdrToLas")),
                             kWaitMs);
    QVERIFY(program.waitForFinished(kWaitMs));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
#else
    QSKIP("built without Xlib");
#endif
}

void TestWindow::sourceGivenAtStart_data()
{
    // Kept apart from the name so that two empty cases differ: without an argument
    // SourceFileChosen is not called at all, with an empty argument it is called with an empty
    // path.
    QTest::addColumn<bool>("given");
    QTest::addColumn<QString>("sourceName");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("no argument") << false << QString() << false;
    QTest::newRow("recording") << true << QStringLiteral("recording.kdr") << true;
    QTest::newRow(".kdr only in a folder name") << true << QStringLiteral("take.kdr/recording") << true;
    QTest::newRow("extension in capitals") << true << QStringLiteral("RECORDING.KDR") << false;
    QTest::newRow("not a recording's name") << true << QStringLiteral("notes.txt") << false;
    QTest::newRow("empty argument") << true << QString() << false;
}

// A path given at start-up, before any dialog, as the program hands over its
// argument: the window and the task take it as they take a path chosen in
// the open dialog, and a start converts it.
void TestWindow::sourceGivenAtStart()
{
    QFETCH(bool, given);
    QFETCH(QString, sourceName);
    QFETCH(bool, accepted);
    constexpr int frames = 20;

    const QString source = sourceName.isEmpty() ? QString() : dir->filePath(sourceName);
    if (!source.isEmpty())
        QVERIFY(writeRecording(source, frames));
    const QString target = dir->filePath(QStringLiteral("out.las"));

    // Made before the path is handed over, because a refused path opens a box that has to be
    // answered before the call can return.
    DialogAnswerer answerer;
    if (given)
        window->SourceFileChosen(source);
    QCOMPARE(part<QLineEdit>("lineEdit_source_file")->text(), accepted ? source : QString());
    // An empty path is dropped without a box, as a cancelled dialog is; a box appears for a path
    // that is there but breaks the rule.
    const bool refused = given && !accepted && !source.isEmpty();
    QCOMPARE(answerer.seen().size(), refused ? 1 : 0);
    if (refused) {
        const DialogAnswerer::Seen& box = answerer.seen().first();
        QCOMPARE(box.kind, QStringLiteral("message"));
        QCOMPARE(box.title, QStringLiteral("Error!"));
        QCOMPARE(box.text, QStringLiteral("Invalid File"));
        QCOMPARE(box.icon, static_cast<int>(QMessageBox::Warning));
        QCOMPARE(box.buttons, static_cast<int>(QMessageBox::Yes));
        QVERIFY(!box.hasParent);
    }

    chooseTarget(answerer, target);
    HandlerCallRecorder recorder(window.get());
    click("pushButton_convert");
    QVERIFY(awaitOutcomes(recorder, 1));
    if (accepted) {
        QCOMPARE(recorder.afterCalls(),
                 statesOfRun(frames, QStringLiteral("Stop"), QStringLiteral("Conversion succeed!"), 100));
        const QByteArray reference = cliConversion(source, dir->filePath(QStringLiteral("cli.las")));
        QVERIFY(!reference.isEmpty());
        QCOMPARE(fileBytes(target), reference);
    } else {
        // The refused path did not reach the task either: the outcome is that of a run without a
        // source, not that of a file with invalid contents.
        QCOMPARE(
            recorder.afterCalls(),
            (QVector<ShownState>{{0, QStringLiteral("Failed to open source file!"), QStringLiteral("Start")}}));
    }
}

void TestWindow::programTakesOneArgument_data()
{
    // "@" stands for the test's folder.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("refused");

    QTest::newRow("recording") << QStringList{QStringLiteral("@/recording.kdr")} << false;
    QTest::newRow("not a recording's name") << QStringList{QStringLiteral("@/notes.txt")} << true;
    // QApplication takes "-style fusion" out of the argument list, so the recording becomes the
    // first argument left.
    QTest::newRow("Qt's option before a recording")
        << QStringList{QStringLiteral("-style"), QStringLiteral("fusion"), QStringLiteral("@/recording.kdr")}
        << false;
    // The second argument is a good recording, but it is not tried when the first one is refused.
    QTest::newRow("only the first of two")
        << QStringList{QStringLiteral("@/notes.txt"), QStringLiteral("@/recording.kdr")} << true;
}

// The real program: its first argument after Qt's own options takes the open
// dialog's road. A refused one raises the box, which keeps the window from
// closing until it is answered.
void TestWindow::programTakesOneArgument()
{
#ifdef KDRTOLAS_TEST_X11
    QFETCH(QStringList, arguments);
    QFETCH(bool, refused);
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        QSKIP("another program's windows need an X server");
    // "notes.txt" is not created, so in the rows that name it the refusal comes from the name and
    // not from the contents.
    QVERIFY(writeRecording(dir->filePath(QStringLiteral("recording.kdr")), 3));
    // The anchor limits the replacement to an "@" at the start of an argument, so options such as
    // "-style" stay as they are.
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^@")), dir->path());

    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(KDRTOLAS_APP_PATH), arguments);
    QVERIFY(program.waitForStarted(kWaitMs));
    // The box titled "Error!" has to be closed first; until then the main window would not follow
    // the request to close.
    if (refused) {
        bool boxAnswered = false;
        QTRY_VERIFY_WITH_TIMEOUT(
            boxAnswered || (boxAnswered = requestX11WindowClose(program.processId(), "Error!")), kWaitMs);
    }
    // For an accepted recording this is the first request. The program must then end by itself
    // with code 0, with no run started.
    bool closeSent = false;
    QTRY_VERIFY_WITH_TIMEOUT(closeSent || (closeSent = requestX11WindowClose(program.processId(), "KdrToLas")),
                             kWaitMs);
    QVERIFY(program.waitForFinished(kWaitMs));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
#else
    QSKIP("built without Xlib");
#endif
}

int main(int argc, char* argv[])
{
    // Qt's own dialogs on every platform, so that the test can fill them in.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    // The application has to exist before any widget is made. It also has to be this class and not
    // a plain QApplication, since its notify is what connects the gate to the window's task.
    GatedApplication app(argc, argv, gate());
    TestWindow test;
    // qExec returns 0 when no case failed, and this becomes the exit code that a test runner
    // reads.
    return QTest::qExec(&test, argc, argv);
}

#include "test_window.moc"
