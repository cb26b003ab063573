#pragma once

#include "OutputOptions.h"
#include "TargetFormat.h"

#include <QFileDialog>
#include <QString>

// The save dialog of the target, with one filter for each kind of file: LAS
// 1.2, LAZ 1.2, LAS 1.4, LAZ 1.4 and COPC, in that order. A name typed without
// an extension gets the chosen filter's (".copc.laz" for COPC) before the
// dialog looks for a file of that name, so that the question about replacing
// one names the file that will be written. The filter gives the LAS version,
// and the format of a name that ends in none of ".las", ".laz" and
// ".copc.laz"; a name that does keeps its own format.
class TargetFileDialog : public QFileDialog {
    Q_OBJECT

public:
    TargetFileDialog(QWidget* parent, const QString& caption, const QString& filter);

    // The accepted path, with the extension added; empty when none was accepted.
    QString chosenPath() const;
    TargetFormat chosenFormat() const;
    OutputOptions::LasVersion chosenVersion() const;

protected:
    void accept() override;

private:
    // The index of the chosen filter; the first when none is.
    int chosenFilter() const;
    QString withChosenExtension(const QString& path) const;
};
