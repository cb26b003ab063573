#include "KdrToLas.h"

#include <QApplication>
#include <QStringList>
#include <QTimer>

int main(int argc, char* argv[])
{
    // Takes Qt's own options out of the arguments.
    QApplication app(argc, argv);
    int result = 0;
    {
        KdrToLas window;
        window.show();
        // The one argument is a recording, as a file manager hands it over; it
        // takes the open dialog's road once the window is up, so that an
        // "Invalid File" box shows over it.
        const QStringList arguments = QCoreApplication::arguments();
        if (arguments.size() > 1)
            QTimer::singleShot(0, &window, [&window, path = arguments.at(1)] { window.SourceFileChosen(path); });
        result = app.exec();
    }
    // The window's destructor let the worker thread finish, which scheduled the
    // thread object's deletion; carry it out while the application still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
