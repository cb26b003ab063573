#include "KdrToLas.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    int result = 0;
    {
        KdrToLas window;
        window.show();
        result = app.exec();
    }
    // The window's destructor let the worker thread finish, which scheduled the
    // thread object's deletion; carry it out while the application still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
