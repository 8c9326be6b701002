#pragma once
// The batch conversion sheet: a list of files and folders dropped by the user, a destination
// folder, and the run that converts every listed file into a JPEG file in that folder with the
// scale rule and quality of the editor that opened the sheet.
//
// The run is a step machine on the GUI thread: it owns the list, the row index, the counters,
// the marks and the questions, and writes the rows one after another in list order. The
// decoding, scaling and encoding of the rows run ahead of it on the thread pool, several at
// once, through a ConversionPipeline that is told at every step which rows are still to come
// and with which settings; a row's result is written only when it was prepared with the
// settings of the moment of its write. A new sheet is made for every use; it deletes itself
// when it closes (Cancel, Esc, its close box, or the end of a run).

#include "core/Conversion.h"
#include "core/ConversionPipeline.h"
#include "core/FolderWalk.h"

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

class Editor;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

class batchProc : public QDialog {
    Q_OBJECT
public:
    // Builds the sheet for opener (its parent); the settings line is read from it now.
    explicit batchProc(Editor *opener);
    ~batchProc() override;

    // The output folder; empty until the user chooses one.
    QString DestinationFolder;
    // The editor that opened the sheet; its mode, scale and quality are read for every row.
    QPointer<Editor> opener;

    // ---- controls ----
    QListWidget *LBFiles = nullptr;
    QPushButton *PBCancel = nullptr;
    QPushButton *PBProcess = nullptr;
    QLabel *StaticText1 = nullptr;
    QLabel *STDestination = nullptr;
    QPushButton *PBSelect = nullptr;
    QLabel *SettingsDisplay = nullptr;

    // Queues a file or folder for the list, as a drop does: a visible file gets a row; a visible
    // folder is walked (depth first, in name order, skipping invisible entries, never
    // following a link back into a folder being walked). The walk runs a slice per event-loop
    // turn; filesAdded() is emitted when the queue is empty again.
    void AddFiles(const QString &path);
    void addPaths(const QStringList &paths);
    bool walking() const { return !walk_.done(); }

    // Lets the user choose the destination; true when the sheet has one afterwards.
    bool SelectDestination();

    // ---- handlers ----
    void LBFiles_DropObject(const QStringList &localFiles);  // local files of the drag, in order
    bool LBFiles_KeyDown(int code);                          // 8: remove the selected rows
    void PBSelect_Action();
    void PBProcess_Action();
    void PBCancel_Action();

    // ---- the run, as seen from outside ----
    enum class Mark { None, Done, Failed };
    Mark rowMark(int row) const;
    QString rowPath(int row) const;
    bool running() const { return running_; }
    // Rows are being decoded, scaled or encoded for the run (ahead of their writes or for the
    // row to write next).
    bool converting() const;
    // The run's engine: its number of jobs and memory limit may be set before Process.
    ConversionPipeline *pipeline() const { return pipeline_; }
    // The side of the done and failure marks for the list's current row height.
    int markSize() const;

    // The summary text for the counts (two lines).
    static QString summaryText(int successes, int failures);

signals:
    void filesAdded();
    // A row got its mark (row is its index at that moment).
    void rowMarked(int row);
    // A row of the run is over, whatever its end (row is its index at that moment, -1 when it
    // was taken out of the list meanwhile): a source that is gone or an overwrite skipped
    // reads Done with nothing written.
    void rowFinished(int row, const QString &source, const ConvertResult &result);
    // The run ended with its summary (emitted after the summary, before the sheet closes).
    void runFinished(int successes, int failures);
    // The run stopped at a file that could not be written.
    void runStopped();

protected:
    void reject() override;  // Esc and the close box: Cancel
    void resizeEvent(QResizeEvent *e) override;
    bool eventFilter(QObject *obj, QEvent *e) override;

private:
    void CreateControls();
    void applyLocks();
    void SettingsDisplay_Open();
    void Event_Open();
    void walkStep();
    void addRow(const QString &path);

    void startRun();
    void runStep();
    QString targetFor(const QString &source) const;
    ConvertRequest requestFor(const QString &source, const QString &target) const;
    void planAhead();
    void fetchRow();
    void rowConverted(const ConvertResult &result);
    void finishRow(const ConvertResult &result);
    void nextRow();
    void finishRun();
    void markRow(QListWidgetItem *item, Mark mark);
    int rowHeight() const;
    void closeSheet();
    bool askModal(const std::function<void()> &ask);  // false when the sheet was closed meanwhile

    // Folder walk.
    FolderWalk walk_;
    bool walkScheduled_ = false;

    // The run.
    bool running_ = false;
    int index_ = 0;
    bool rowTaken_ = false;  // the row at index_ has been started: nextRow steps past it
    int successes_ = 0;
    int failures_ = 0;
    double factor_ = 0.0;
    QListWidgetItem *current_ = nullptr;  // the row in progress; cleared when it is removed
    // The row in progress as it was when the run came to it: converted and written even when
    // it is taken out of the list meanwhile.
    struct ActiveRow {
        ConversionPipeline::RowId id = 0;
        QString source;
        QString target;
    };
    ActiveRow active_;
    bool waitingForRow_ = false;  // for the pipeline to prepare the row in progress
    QIcon doneMark_;
    QIcon failedMark_;
    ConversionPipeline *pipeline_ = nullptr;
    ConversionPipeline::RowId nextRowId_ = 0;

    // Closing while a modal question runs inside one of our own steps is deferred to its end.
    int inModal_ = 0;
    bool closed_ = false;
};
