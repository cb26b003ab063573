#include "TargetFileDialog.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace {

// `path` with `extension` (".laz") added when its file name has none.
QString withExtension(const QString& path, const QString& extension)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    // ".hidden" and "name." have no extension.
    const auto dot = name.lastIndexOf(QLatin1Char('.'));
    if (name.isEmpty() || info.isDir() || (dot > 0 && dot < name.size() - 1))
        return path;
    return name.endsWith(QLatin1Char('.')) ? path + extension.mid(1) : path + extension;
}

} // namespace

TargetFileDialog::TargetFileDialog(QWidget* parent, const QString& caption, const QString& filter)
    : QFileDialog(parent, caption, QString(), filter)
{
    setAcceptMode(QFileDialog::AcceptSave);
}

// The filters are LAS 1.2, LAZ 1.2, LAS 1.4, LAZ 1.4 and COPC, whatever
// their translation says.
constexpr int kCopcFilter = 4;

TargetFormat TargetFileDialog::chosenFormat() const
{
    if (chosenFilter() == kCopcFilter)
        return TargetFormat::Copc;
    return chosenFilter() % 2 == 1 ? TargetFormat::Laz : TargetFormat::Las;
}

OutputOptions::LasVersion TargetFileDialog::chosenVersion() const
{
    return chosenFilter() >= 2 ? OutputOptions::LasVersion::V1_4 : OutputOptions::LasVersion::V1_2;
}

int TargetFileDialog::chosenFilter() const
{
    return std::max(0, static_cast<int>(nameFilters().indexOf(selectedNameFilter())));
}

QString TargetFileDialog::withChosenExtension(const QString& path) const
{
    switch (chosenFormat()) {
    case TargetFormat::Las:
        break;
    case TargetFormat::Laz:
        return withExtension(path, QStringLiteral(".laz"));
    case TargetFormat::Copc:
        return withExtension(path, QStringLiteral(".copc.laz"));
    }
    return withExtension(path, QStringLiteral(".las"));
}

QString TargetFileDialog::chosenPath() const
{
    // A platform's own dialog returns the name as typed.
    const QStringList files = selectedFiles();
    return files.isEmpty() || files.first().isEmpty() ? QString() : withChosenExtension(files.first());
}

void TargetFileDialog::accept()
{
    // Qt's own dialog, before it checks the name: Qt 5 adds a default suffix
    // only when no folder of the path has a dot in its name either.
    const QStringList files = selectedFiles();
    if (!files.isEmpty() && !files.first().isEmpty()) {
        const QString named = withChosenExtension(files.first());
        if (named != files.first()) {
            // selectFile leaves a name field that has the focus as it is.
            if (QWidget* focused = focusWidget())
                focused->clearFocus();
            selectFile(named);
        }
    }
    QFileDialog::accept();
}
