// Export of the selected picture (Export, File > Save) and of every picture into one folder
// (Export All, File > Save All), and the overwrite question that Export All and the batch
// conversion ask.
//
// Each picture is rendered here from the entry itself, with this window's mode, scale and
// quality and the application's watermark, whatever the preview holds at the moment: while
// a load runs the preview's render steps are suspended, and the working picture can belong to
// another entry. What is written is exactly the encoder output that the preview's size line
// counts, written through a temporary file that replaces the target only when complete.

#include "editor/Editor.h"

#include "core/App.h"
#include "core/Dialogs.h"
#include "core/FileTypes1.h"
#include "core/Render.h"
#include "core/Util.h"
#include "editor/mytext.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kErrorCreatingFile = QStringLiteral("Error Creating File.");

QString couldNotRender(const QString &name)
{
    return QStringLiteral("Could not Render Image: ") + name + QStringLiteral(".");
}

struct ExportOutput {
    QImage scaled;     // the picture at the output size, watermarked
    QByteArray bytes;  // its JPEG data: the file's whole content
};

// The output of one entry's picture: scaled by the scale rule, watermarked, encoded.
ExportOutput renderForExport(const QImage &picture, int mode, int scale, int quality)
{
    ExportOutput out;
    if (picture.isNull())
        return out;
    const double factor = scaleFactor(mode, scale, picture.width(), picture.height());
    out.scaled = ::renderScaled(picture, factor, Editor::currentWatermark());
    if (out.scaled.isNull())
        return out;
    out.bytes = ::renderCompressed(out.scaled, quality).bytes;
    return out;
}

// Replaces target with bytes (complete or not at all), then gives it the entry's date when
// the user asked for it. False when the file could not be written.
bool writeOutputFile(const QString &target, const QByteArray &bytes, const QDateTime &date)
{
    if (target.isEmpty() || !writeFileAtomically(target, bytes))
        return false;
    // The file is complete at this point; a date the file system refuses leaves it as written.
    if (App::exists() && App::instance().preserveDate && date.isValid())
        setFileCreationDate(target, date);
    return true;
}

bool targetExists(const QString &path)
{
    const QFileInfo fi(path);
    return fi.exists() || fi.isSymLink();
}

}  // namespace

void Editor::SaveImage()
{
    if (selected < 0 || selected >= int(images.size()))
        return;
    // The entry is held for the whole export: whatever the list does while the dialog is open,
    // the file gets this entry's picture.
    const std::shared_ptr<pictureItem> item = images[size_t(selected)];
    QPointer<Editor> self(this);

    const QString target = Dialogs::instance().saveFile(this, QString(), safeFileName(item->name + QStringLiteral(".jpg")),
                                                        FileTypes1::Jpeg().nameFilter());
    if (!self || target.isEmpty())
        return;

    const ExportOutput out = renderForExport(item->image(), mode, scale(), quality);
    if (out.scaled.isNull() || out.bytes.isEmpty()) {
        Dialogs::instance().message(this, couldNotRender(item->name));
        return;
    }
    if (!suspendUpdate)
        dimensioninfo->update(dimensionText(out.scaled.width(), out.scaled.height()));

    if (!writeOutputFile(target, out.bytes, item->creationDate))
        Dialogs::instance().message(this, kErrorCreatingFile);
}

void Editor::saveall()
{
    QPointer<Editor> self(this);
    const QString folder = Dialogs::instance().selectFolder(this, QString());
    if (!self || folder.isEmpty())
        return;

    // One Export All writes every entry with the same settings, even when a sheet changes them
    // while a question is open.
    const int m = mode;
    const int s = scale();
    const int q = quality;
    const QDir dir(folder);

    // The count is read again at every pass: entries added meanwhile are written too.
    for (int i = 0; i < int(images.size()); ++i) {
        const std::shared_ptr<pictureItem> item = images[size_t(i)];
        // The entry keeps its name; the file name is one path component made from it.
        const QString fileName = safeFileName(item->name + QStringLiteral(".jpg"));
        const QString target = fileName.isEmpty() ? QString() : dir.filePath(fileName);

        if (!target.isEmpty() && targetExists(target) && App::exists() && App::instance().warnoverwrite) {
            const bool overwrite = verifyOverwrite(item->name);
            if (!self)
                return;
            if (!overwrite)
                continue;
        }

        const ExportOutput out = renderForExport(item->image(), m, s, q);
        if (out.scaled.isNull() || out.bytes.isEmpty()) {
            Dialogs::instance().message(this, couldNotRender(item->name));
            break;
        }
        if (!suspendUpdate)
            dimensioninfo->update(dimensionText(out.scaled.width(), out.scaled.height()));

        if (!writeOutputFile(target, out.bytes, item->creationDate)) {
            Dialogs::instance().message(this, kErrorCreatingFile);
            break;
        }
        if (!self)
            return;
    }
    if (!self)
        return;

    // Every way out of the loop shows the selected entry again.
    if (images.empty())
        return;
    const int k = (selected >= 0 && selected < int(images.size())) ? selected : 0;
    showPicture(images[size_t(k)]->image());
}

bool Editor::verifyOverwrite(const QString &name)
{
    // Buttons: 0 "Skip" (the default, Return), no cancel button, 2 "OverWrite".
    const int pressed = Dialogs::instance().cautionQuestion(this, QStringLiteral("File Exists"),
                                                            name + QStringLiteral(" already exists. Overwrite?"),
                                                            QStringLiteral("Skip"), QString(),
                                                            QStringLiteral("OverWrite"), 0);
    return pressed == 2;
}

void Editor::ToolExport_Clicked(QAction *) { SaveImage(); }
void Editor::ToolExportAll_Clicked(QAction *) { saveall(); }

bool Editor::_FileSave_Action()
{
    SaveImage();
    return false;
}

bool Editor::_FileSaveAll_Action()
{
    saveall();
    return false;
}
