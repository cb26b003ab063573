// Builds the program's own window, walks it through the file dialogs as a user
// would, starts a conversion, holds the worker inside the first progress value
// past half-way, and saves what the X server shows of the window then. The
// run is stopped before the worker is let go.
//   kdrtolas-screenshot RECORDING TARGET OUTPUT.png
#include "KdrToLas.h"
#include "KdrToLasTask.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QStringList>
#include <QTimer>

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

constexpr int kHoldAt = 45;

// Holds the worker inside the emission of the first progress value of at
// least kHoldAt until release(). Standard-library locking, so that
// ThreadSanitizer sees the hand-over.
class HalfWayHold : public QObject {
public:
    void onProgress(int percent)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (done || percent < kHoldAt || percent > 99)
            return;
        held = true;
        changed.notify_all();
        changed.wait(lock, [this] { return done; });
    }
    bool isHeld()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return held;
    }
    void release()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool done = false;
};

// The window makes its task itself; the application sees the queued call that
// starts a run, and connects the hold to the task, directly, before it runs.
class HoldingApplication : public QApplication {
public:
    HoldingApplication(int& argc, char** argv, HalfWayHold& halfWay)
        : QApplication(argc, argv)
        , hold(halfWay)
    {
    }
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (event->type() == QEvent::MetaCall) {
            if (auto* task = qobject_cast<KdrToLasTask*>(receiver)) {
                const auto direct = static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::UniqueConnection);
                connect(task, &KdrToLasTask::MsgConvertPercent, &hold, &HalfWayHold::onProgress, direct);
            }
        }
        return QApplication::notify(receiver, event);
    }

private:
    HalfWayHold& hold;
};

// Fills in the file dialogs with `paths`, one each, and says Yes to every
// question (replace the existing target?). Answered from posted calls, so that
// a box opened while accepting is answered too.
void answerDialogsWith(QStringList paths)
{
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [paths]() mutable {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->property("answered").toBool())
            return;
        dialog->setProperty("answered", true);
        const bool fileDialog = qobject_cast<QFileDialog*>(dialog) != nullptr;
        const QString path = fileDialog && !paths.isEmpty() ? paths.takeFirst() : QString();
        QTimer::singleShot(0, dialog, [dialog, path] {
            if (auto* files = qobject_cast<QFileDialog*>(dialog)) {
                if (auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    name->setText(path);
                dialog->accept();
            } else if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                    yes->click();
            }
        });
    });
    timer->start(10);
}

void click(const KdrToLas& window, const char* name)
{
    window.findChild<QAbstractButton*>(QString::fromLatin1(name))->click();
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    HalfWayHold hold;
    HoldingApplication app(argc, argv, hold);
    if (argc != 4) {
        std::fprintf(stderr, "usage: kdrtolas-screenshot RECORDING TARGET OUTPUT.png\n");
        return 64;
    }
    const QString recording = QString::fromLocal8Bit(argv[1]);
    const QString target = QString::fromLocal8Bit(argv[2]);
    const QString output = QString::fromLocal8Bit(argv[3]);

    KdrToLas window;
    window.show();
    auto* bar = window.findChild<QProgressBar*>(QStringLiteral("progressBar"));
    auto* status = window.findChild<QLabel*>(QStringLiteral("label_convert_status"));
    auto* convert = window.findChild<QAbstractButton*>(QStringLiteral("pushButton_convert"));

    answerDialogsWith({recording, target});
    click(window, "toolButton_source_file");
    click(window, "toolButton_dst_file");
    click(window, "pushButton_convert");

    // The values sent before the hold reach the bar through the event queue.
    QElapsedTimer waited;
    waited.start();
    while (!(hold.isHeld() && bar->value() >= kHoldAt) && convert->text() == QStringLiteral("Stop")
           && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!hold.isHeld() || bar->value() < kHoldAt) {
        hold.release();
        std::fprintf(stderr, "kdrtolas-screenshot: the conversion did not reach half-way: %s\n",
                     qPrintable(status->text()));
        return 1;
    }
    window.repaint();
    const QPixmap shot = window.screen()->grabWindow(window.winId());
    const bool saved = shot.save(output);

    click(window, "pushButton_convert");
    hold.release();
    while (status->text() != QStringLiteral("Conversion is stopped!") && waited.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    window.close();
    if (!saved) {
        std::fprintf(stderr, "kdrtolas-screenshot: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
