#pragma once
// The conversion of one picture into a JPEG file, as the batch sheet and Export All do it, on
// plain values: decode (or take the picture given), scale by the scale rule, stamp the
// watermark, encode, write atomically, set the date. The two halves, prepare and commit, let a
// caller prepare several files at once and still write them one after another in list order
// (see core/ConversionPipeline.h).

#include "core/Render.h"
#include "core/Util.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

#include <atomic>

// The output name of a batch source: its entry name (entryNameFor: the file name up to the
// first ".", the whole name when that is empty) followed by ".jpg", as one path component.
QString batchTargetName(const QString &sourceFileName);

struct ConvertRequest {
    QString source;           // the picture file (read only when picture is null)
    QImage picture;           // the picture itself, when the caller holds it (an edited entry)
    QString target;           // the output path (already decided, one path component name)
    ScaleMode mode = ScaleMode::Percent;
    int scale = 100;
    int quality = 85;
    double previousFactor = 0;  // used when mode has no scale rule
    bool preserveDate = false;
    FileDate date;            // the date given with preserveDate; invalid: the source file's date
    WatermarkSettings watermark;
    // The whole picture decoded and scaled from it, as the preview renders it, so that the file
    // is the preview's to the byte; otherwise a JPEG is decoded DCT-reduced to about twice the
    // output size first (faster, and a slightly different picture).
    bool fullDecode = false;
    const std::atomic_bool *cancel = nullptr;  // polled between stages; nothing written once set
};
enum class ConvertStatus { Done, Unreadable, EmptyOutput, EncodeFailed, WriteFailed, Cancelled };
struct ConvertResult {
    ConvertStatus status = ConvertStatus::Unreadable;
    double factor = 0;     // the factor used (the next row's previousFactor)
    int width = 0, height = 0;
    qint64 bytes = 0;
    QString error;         // for WriteFailed
};
// Decodes source with the loader (or takes picture), scales, watermarks, encodes and writes
// target atomically, then sets the date when asked. Safe to run on a worker thread.
// The same as commitConversion(req, prepareConversion(req)).
ConvertResult convertOneFile(const ConvertRequest &req);

// The two halves of convertOneFile, so that a caller can prepare several files at once and
// still write them one after another in list order (a later row never overtakes an earlier
// one's write, and nothing is written after a failed write).
// What a source file was when it was read: its device, inode, size and modification time
// (nanoseconds). A file changed, or replaced by another (even one of the same date), since then
// has another stamp; a missing file has the empty stamp.
struct SourceStamp {
    qint64 device = -1, inode = -1, size = -1, modifiedNs = 0;
    friend bool operator==(const SourceStamp &, const SourceStamp &) = default;
};
SourceStamp sourceStamp(const QString &path);

struct PreparedConversion {
    ConvertResult result;  // Done when jpeg holds the bytes to write; the final status otherwise
    QByteArray jpeg;
    SourceStamp source;    // the source file as it was when read (empty for a picture given)
};
// Decode, scale, watermark and encode; touches no file. Safe on any thread.
PreparedConversion prepareConversion(const ConvertRequest &req);
// The same on the source's bytes already read (req.source is not read; req.picture, when not
// null, still comes first).
PreparedConversion prepareConversionFromBytes(const ConvertRequest &req, QByteArray bytes);
// True when prepared still stands for req's source: the file is as it was when it was read (a
// picture given needs no file).
bool sourceUnchanged(const ConvertRequest &req, const PreparedConversion &prepared);
// Writes a prepared Done result to req.target atomically and sets the date when asked; any
// other status is handed back unchanged. Nothing is written when req.cancel is set.
ConvertResult commitConversion(const ConvertRequest &req, PreparedConversion prepared);

// True when two requests prepare the same output: the same source file or picture, scale rule,
// quality and watermark (the target, the date and the cancel flag are the commit's business).
bool samePreparation(const ConvertRequest &a, const ConvertRequest &b);

// A rough upper bound, in bytes, of the memory that preparing req takes at its peak (from the
// file's header where it can be read); what a preparation takes from the decode budget.
qint64 conversionMemoryEstimate(const ConvertRequest &req);
