#pragma once

#include "TargetFormat.h"

#include <QFileDialog>
#include <QString>

// The save dialog of the target, with the filters "*.las" and "*.laz". A name
// typed without an extension gets the chosen filter's before the dialog looks
// for a file of that name, so that the question about replacing one names the
// file that will be written. The filter gives the format of a name that ends
// in neither ".las" nor ".laz"; a name that does keeps its own.
class TargetFileDialog : public QFileDialog {
    Q_OBJECT

public:
    TargetFileDialog(QWidget* parent, const QString& caption, const QString& filter);

    // The accepted path, with the extension added; empty when none was accepted.
    QString chosenPath() const;
    TargetFormat chosenFormat() const;

protected:
    void accept() override;

private:
    QString withChosenExtension(const QString& path) const;
};
