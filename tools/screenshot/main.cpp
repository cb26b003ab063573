// Builds the program's own window, walks it through the file dialogs as a user
// would, starts a conversion into a named pipe that it drains only until the
// bar is half-way, and saves what the X server shows of the window then.
//   kdrtolas-screenshot RECORDING TARGET OUTPUT.png
#include "KdrToLas.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Fills in the file dialogs with `paths`, one each, and says Yes to every
// question (replace the existing pipe?). Answered from posted calls, so that a
// box opened while accepting is answered too.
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

// Takes what the conversion has written; false once its writer has gone.
bool drain(int fd)
{
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 10) <= 0)
        return true;
    char chunk[65536];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    return got != 0 || !(waiting.revents & POLLHUP);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: kdrtolas-screenshot RECORDING TARGET OUTPUT.png\n");
        return 64;
    }
    const QString recording = QString::fromLocal8Bit(argv[1]);
    const QString target = QString::fromLocal8Bit(argv[2]);
    const QString output = QString::fromLocal8Bit(argv[3]);

    const QByteArray pipeName = QFile::encodeName(target);
    ::unlink(pipeName.constData());
    if (::mkfifo(pipeName.constData(), 0600) != 0) {
        std::perror("kdrtolas-screenshot: mkfifo");
        return 1;
    }
    const int fd = ::open(pipeName.constData(), O_RDONLY | O_NONBLOCK);

    KdrToLas window;
    window.show();
    auto* bar = window.findChild<QProgressBar*>(QStringLiteral("progressBar"));
    auto* status = window.findChild<QLabel*>(QStringLiteral("label_convert_status"));
    auto* convert = window.findChild<QAbstractButton*>(QStringLiteral("pushButton_convert"));

    answerDialogsWith({recording, target});
    click(window, "toolButton_source_file");
    click(window, "toolButton_dst_file");
    click(window, "pushButton_convert");

    // The writer cannot run more than one pipe's worth ahead of what is taken.
    while (bar->value() < 45 && convert->text() == QStringLiteral("Stop") && drain(fd))
        QCoreApplication::processEvents();
    if (convert->text() != QStringLiteral("Stop")) {
        std::fprintf(stderr, "kdrtolas-screenshot: the conversion ended early: %s\n", qPrintable(status->text()));
        return 1;
    }
    window.repaint();
    const QPixmap shot = window.screen()->grabWindow(window.winId());
    const bool saved = shot.save(output);

    click(window, "pushButton_convert");
    while (drain(fd) || status->text() != QStringLiteral("Conversion is stopped!"))
        QCoreApplication::processEvents();
    ::close(fd);
    ::unlink(pipeName.constData());
    window.close();
    if (!saved) {
        std::fprintf(stderr, "kdrtolas-screenshot: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
