#include "DialogAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>

DialogAnswerer::DialogAnswerer()
{
    // Polls for the dialog rather than waiting a set time for it to appear.
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, this, &DialogAnswerer::answerActive);
    poll.start();
}

void DialogAnswerer::answerActive()
{
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // A dialog is answered once: the file dialog is active again for a moment
    // after the box it opened while accepting has gone.
    const char* const answered = "answeredByTest";
    if (!dialog || !dialog->isVisible() || dialog->property(answered).toBool())
        return;
    dialog->setProperty(answered, true);

    Seen seen;
    seen.title = dialog->windowTitle();
    seen.hasParent = dialog->parentWidget() != nullptr;
    if (auto* files = qobject_cast<QFileDialog*>(dialog)) {
        seen.kind = QStringLiteral("file");
        seen.nameFilters = files->nameFilters();
        dialogs.append(seen);
        const Plan plan = planned.isEmpty() ? Plan{} : planned.takeFirst();
        // Answered from a posted call: accepting may open a box of its own
        // (replace an existing file?), which this timer must still be free to answer.
        QTimer::singleShot(0, files, [files, path = plan.path, nameFilter = plan.nameFilter] {
            if (path.isEmpty()) {
                files->reject();
            } else {
                if (!nameFilter.isEmpty())
                    files->selectNameFilter(nameFilter);
                // Typed in, as a user would: the dialog's own list may not
                // have loaded the folder yet.
                if (auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    name->setText(path);
                else
                    files->selectFile(path);
                static_cast<QDialog*>(files)->accept();
            }
        });
    } else if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        seen.kind = QStringLiteral("message");
        seen.text = box->text();
        seen.icon = box->icon();
        seen.buttons = static_cast<int>(box->standardButtons());
        dialogs.append(seen);
        QTimer::singleShot(0, box, [box] {
            if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                yes->click();
            else
                box->reject();
        });
    } else {
        seen.kind = QStringLiteral("other");
        dialogs.append(seen);
        QTimer::singleShot(0, dialog, &QDialog::reject);
    }
}
