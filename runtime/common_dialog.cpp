#include "common_dialog.h"

#include "errors.h"
#include "modal.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QSortFilterProxyModel>
#include <map>

namespace Runtime {

namespace {

// A name typed without an extension gets the one of the filter entry chosen
// when the name is taken, so the overwrite question asks about that name.
class FileDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;
    std::map<QString, QString> extensions;  // by entry text, as the dialog shows it

    void accept() override
    {
        if (!extensions.empty()) {
            const auto it = extensions.find(selectedNameFilter());
            setDefaultSuffix(it != extensions.end() ? it->second : QString());
        }
        QFileDialog::accept();
    }
};

// Windows names its programs "*.exe"; here a program is a file one may run,
// whatever its name. While an entry of that pattern is chosen, the dialog
// lists folders and such files only.
class ProgramFilter : public QSortFilterProxyModel {
public:
    ProgramFilter(QFileDialog& dialog, QStringList programEntries)
        : QSortFilterProxyModel(&dialog), dialog_(dialog), programEntries_(std::move(programEntries))
    {
        connect(&dialog, &QFileDialog::filterSelected, this, [this] { invalidateFilter(); });
    }

    static bool isProgramPattern(const QStringList& patterns)
    {
        return patterns.size() == 1 && patterns[0].compare("*.exe", Qt::CaseInsensitive) == 0;
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (!files || !programEntries_.contains(dialog_.selectedNameFilter()))
            return true;
        const QFileInfo info = files->fileInfo(files->index(row, 0, parent));
        return info.isDir() || info.isExecutable();
    }

private:
    QFileDialog& dialog_;
    QStringList programEntries_;
};

}  // namespace

QList<CommonDialog::FilterEntry> CommonDialog::parseFilter(const QString& filter)
{
    QList<FilterEntry> entries;
    const QStringList parts = filter.split('|');
    for (int i = 0; i + 1 < parts.size(); i += 2)
        entries.append({parts[i], parts[i + 1].trimmed().split(';', Qt::SkipEmptyParts)});
    for (FilterEntry& e : entries)
        for (QString& p : e.patterns)
            p = p.trimmed();
    return entries;
}

Result<QString> CommonDialog::askFile(QWidget* owner, bool save)
{
    FileDialog dialog(owner, DialogTitle);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode((Flags & cdlOFNFileMustExist) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !(Flags & cdlOFNOverwritePrompt));
    dialog.setOption(QFileDialog::ReadOnly, false);

    QStringList nameFilters, programEntries;
    for (const FilterEntry& e : parseFilter(Filter)) {
        // "*.*" means every file, names without a dot included.
        QStringList patterns = e.patterns;
        for (QString& p : patterns)
            if (p == "*.*")
                p = "*";
        const bool programs = ProgramFilter::isProgramPattern(e.patterns);
        if (programs)
            patterns = QStringList{"*"};
        nameFilters << QString("%1 (%2)").arg(e.text.trimmed(), patterns.join(' '));
        if (programs)
            programEntries << nameFilters.last() << e.text.trimmed();
        if (FilterExtension) {
            const QString first = e.patterns.value(0);
            const bool plain = first.startsWith("*.") && first.lastIndexOf('*') == 0;
            for (const QString& shown : {e.text.trimmed(), nameFilters.last()})
                dialog.extensions[shown] = plain ? first.mid(2) : QString();
        }
    }
    // The entries' own texts already name their patterns: show them alone.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    if (!nameFilters.isEmpty())
        dialog.setNameFilters(nameFilters);
    if (!programEntries.isEmpty())
        dialog.setProxyModel(new ProgramFilter(dialog, programEntries));

    const QString startDir = !InitDir.isEmpty() ? InitDir
        : !FileName.isEmpty()                   ? QFileInfo(FileName).absolutePath()
                                                : QString();
    if (!startDir.isEmpty())
        dialog.setDirectory(startDir);
    if (!FileName.isEmpty())
        dialog.selectFile(FileName);

    if (execModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return kCancelled;
    FileName = QDir::toNativeSeparators(dialog.selectedFiles().first());
    FileTitle = QFileInfo(FileName).fileName();
    return FileName;
}

Result<QString> CommonDialog::askOpen(QWidget* owner) { return askFile(owner, false); }
Result<QString> CommonDialog::askSave(QWidget* owner) { return askFile(owner, true); }

}  // namespace Runtime
