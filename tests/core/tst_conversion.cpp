// The conversion of one file (batch sheet, Export All) and the pipeline that prepares several
// files at once and hands them out in list order for writing, within what the program's picture memory grants.

#include "core/Conversion.h"
#include "core/ConversionPipeline.h"
#include "core/MemoryEstimate.h"
#include "core/PictureMemory.h"
#include "core/PictureStuff.h"
#include "core/Render.h"
#include "core/Util.h"
#include "imaging/Imaging.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <optional>
#include <unistd.h>

namespace {

constexpr int kWait = 60000;  // a cap for slow machines, not a measure

using testsupport::meanDifference;
using testsupport::photoLike;

// Writes a JPEG of img carrying the given EXIF orientation and returns its path, so a test can use
// the result as its source at once.
QString writeJpeg(const QString &path, const QImage &img, int orientation = 0)
{
    return testsupport::writeFile(path, testsupport::jpegWithOrientation(img, orientation));
}

// Lists every entry, hidden and system ones and folders included. A temporary file or folder left
// behind by a write would therefore break an expected empty list.
QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot,
                               QDir::Name);
}

constexpr auto contentOf = &testsupport::readFile;

// Reads only the JPEG header for the size; a file the header reader refuses gives an invalid
// QSize.
QSize jpegFileSize(const QString &path)
{
    int w = 0, h = 0;
    return imaging::jpegSize(contentOf(path), &w, &h) ? QSize(w, h) : QSize();
}

// Quality is fixed at 85. The mode is taken as an int so rows can name modes that have no
// enumerator.
ConvertRequest requestFor(const QString &source, const QString &target, int mode, int scale)
{
    ConvertRequest req;
    req.source = source;
    req.target = target;
    req.mode = ScaleMode(mode);
    req.scale = scale;
    req.quality = 85;
    return req;
}

// Waits until the pipeline hands out row id's result for req (preparing it first when needed).
std::optional<PreparedConversion> waitToTake(ConversionPipeline &pipeline, ConversionPipeline::RowId id,
                                             const ConvertRequest &req)
{
    std::optional<PreparedConversion> got;
    // take is called again on each poll while qWaitFor keeps the event loop running, so the
    // pipeline's queued work and signals go on meanwhile. nullopt means the row did not come
    // within kWait.
    if (!QTest::qWaitFor([&] { return (got = pipeline.take(id, req)).has_value(); }, kWait))
        return std::nullopt;
    return got;
}

using BudgetLimit = testsupport::MemoryLimit;

}  // namespace

class tst_conversion : public QObject {
    Q_OBJECT
private slots:
    // Waits for the pipeline's own pool and then the others, so no preparation of one test still
    // runs, or holds picture memory, when the next test begins.
    void cleanup()
    {
        ConversionPipeline::pool()->waitForDone();
        testsupport::waitForPools();
    }

    void batchTargetName_data();
    void batchTargetName();
    void convertedSizes_data();
    void convertedSizes();
    void turnedJpegMatchesFullDecode_data();
    void turnedJpegMatchesFullDecode();
    void nothingWritten_data();
    void nothingWritten();
    void readOnlyDestinationKeepsOldFile();
    void unwritableTargetKeepsWhatIsThere();
    void preparedRowsWriteOnlyOnCommit();
    void preserveDate_data();
    void preserveDate();
    void pictureInsteadOfAFile();
    void samePreparationLooksAtWhatIsPrepared();
    void memoryEstimates();


    void pipelineHandsOutRowsInListOrder();
    void pipelineKeepsToItsJobsAndMemory();
    void pipelineWaitsForWorkInFlight();
    void asManyRowsAsThreadsAllFinish();
    void changedRequestIsPreparedAgain();
    void sourceWrittenByAnEarlierRowIsReadAfterIt();
    void sourceWrittenSincePreparedIsPreparedAgain();
    void otherModeIsPreparedOnlyWhenNext();
    void cancelStopsAndWritesNothing();
};

// The name is cut at its first dot and .jpg is added, so "holiday.beach.png" loses both
// extensions. A dot at the very start is not a cut, so ".hidden.png" keeps its whole name before
// the .jpg.
void tst_conversion::batchTargetName_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::newRow("cut at the first dot") << "holiday.beach.png" << "holiday.jpg";
    QTest::newRow("jpeg") << "photo.jpeg" << "photo.jpg";
    QTest::newRow("jpg stays") << "photo.jpg" << "photo.jpg";
    QTest::newRow("no dot") << "photo" << "photo.jpg";
    QTest::newRow("leading dot") << ".hidden.png" << ".hidden.png.jpg";
    QTest::newRow("trailing dot") << "photo." << "photo.jpg";
}

void tst_conversion::batchTargetName()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QCOMPARE(::batchTargetName(source), target);
}

// Mode 1 fits the longest side and leaves smaller pictures as they are: 400 by 300 stays at fit
// 600. Mode 0 scales by a percentage either way. Fitting 300 by 200 to 100 gives a height of
// 66.67, written as 67. Mode 5 is neither, so it takes the factor of the row before: 0.5 of 300 by
// 200 is 150 by 100.
void tst_conversion::convertedSizes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("scale");
    QTest::addColumn<double>("previousFactor");
    QTest::addColumn<QSize>("output");
    QTest::newRow("jpeg fit 600") << "jpg" << QSize(1500, 1000) << 1 << 600 << 0.0 << QSize(600, 400);
    QTest::newRow("jpeg small stays") << "jpg" << QSize(400, 300) << 1 << 600 << 0.0 << QSize(400, 300);
    QTest::newRow("jpeg percent 50") << "jpg" << QSize(1000, 500) << 0 << 50 << 0.0 << QSize(500, 250);
    QTest::newRow("jpeg percent 200") << "jpg" << QSize(120, 80) << 0 << 200 << 0.0 << QSize(240, 160);
    QTest::newRow("jpeg a tenth") << "jpg" << QSize(1600, 1200) << 0 << 10 << 0.0 << QSize(160, 120);
    QTest::newRow("png fit 100") << "png" << QSize(300, 200) << 1 << 100 << 0.0 << QSize(100, 67);
    QTest::newRow("other mode keeps the factor") << "jpg" << QSize(300, 200) << 5 << 100 << 0.5
                                                 << QSize(150, 100);
}

void tst_conversion::convertedSizes()
{
    QFETCH(QString, kind);
    QFETCH(QSize, picture);
    QFETCH(int, mode);
    QFETCH(int, scale);
    QFETCH(double, previousFactor);
    QFETCH(QSize, output);
    QTemporaryDir dir;
    const QImage img = photoLike(picture.width(), picture.height());
    // The source name has two dots, so the check on the written file's name also shows the target
    // cut at the first dot: photo.holiday.jpg becomes photo.jpg.
    const QString source = dir.filePath("in/photo.holiday." + kind);
    if (kind == "jpg")
        writeJpeg(source, img);
    else
        QVERIFY(QDir().mkpath(dir.filePath("in")) && img.save(source, "PNG"));
    ConvertRequest req;
    req.source = source;
    req.target = dir.filePath(::batchTargetName(QFileInfo(source).fileName()));
    req.mode = ScaleMode(mode);
    req.scale = scale;
    req.quality = 90;
    req.previousFactor = previousFactor;
    const ConvertResult r = convertOneFile(req);
    QCOMPARE(int(r.status), int(ConvertStatus::Done));
    QCOMPARE(QSize(r.width, r.height), output);
    // An empty path has an empty file name, so a result that claims no bytes fails here too.
    QCOMPARE(QFileInfo(r.bytes > 0 ? req.target : QString()).fileName(), QStringLiteral("photo.jpg"));
    const QByteArray written = contentOf(req.target);
    QCOMPARE(written.size(), r.bytes);
    const QImage back = imaging::decodeJpeg(written);
    QCOMPARE(back.size(), output);
    // The same as the preview path: the full picture scaled by the factor.
    const double factor = mode == 0 || mode == 1 ? scaleFactor(ScaleMode(mode), scale, picture.width(), picture.height())
                                                 : previousFactor;
    QCOMPARE(r.factor, factor);
    const QImage expected = renderScaled(PictureStuff::GetAsCorrectedPicture(source), factor, WatermarkSettings());
    // A mean difference under 2.5 levels allows for JPEG loss, but not for another scale, turn or
    // crop.
    QVERIFY2(meanDifference(back, expected) < 2.5, qPrintable(QString::number(meanDifference(back, expected))));
}

void tst_conversion::turnedJpegMatchesFullDecode_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("scale");
    QTest::addColumn<QSize>("output");
    // The stored picture is 2400 by 1600; orientations 5 to 8 stand it upright as 1600 by 2400.
    // Fit 600 comes out at a quarter, so the decoder may take the half-size route.
    for (int o = 1; o <= 8; ++o) {
        // Turned orientations swap the sides: 1600 by 2400 fitted to 600 is 400 by 600, at the
        // same factor of 0.25.
        const bool turned = o >= 5;
        QTest::addRow("orientation %d, fit 600", o) << o << 600 << (turned ? QSize(400, 600) : QSize(600, 400));
    }
    // A fit of 5000 is above both sides, so the picture keeps its upright 1600 by 2400.
    // Orientation 3 fitted to 1500 gives a factor of 0.625, not a quarter.
    QTest::newRow("orientation 6, full size") << 6 << 5000 << QSize(1600, 2400);
    QTest::newRow("orientation 3, fit 1500") << 3 << 1500 << QSize(1500, 1000);
}

void tst_conversion::turnedJpegMatchesFullDecode()
{
    QFETCH(int, orientation);
    QFETCH(int, scale);
    QFETCH(QSize, output);
    QTemporaryDir dir;
    const QString source = writeJpeg(dir.filePath("turned.jpg"), photoLike(2400, 1600), orientation);
    ConvertRequest req;
    req.source = source;
    req.target = dir.filePath("out.jpg");
    req.mode = ScaleMode::FitLongestSide;
    req.scale = scale;
    req.quality = 92;
    const ConvertResult r = convertOneFile(req);
    QCOMPARE(int(r.status), int(ConvertStatus::Done));
    QCOMPARE(QSize(r.width, r.height), output);
    const QImage back = imaging::decodeJpeg(contentOf(req.target));
    QCOMPARE(back.size(), output);

    // The loader's full picture, upright, scaled as the preview scales it.
    const QImage full = PictureStuff::GetAsCorrectedPicture(source);
    // The reference is the full-size decode turned upright. Whatever reduced route the conversion
    // takes must match it once scaled by the same factor.
    QCOMPARE(full.size(), orientation >= 5 ? QSize(1600, 2400) : QSize(2400, 1600));
    const QImage expected = renderScaled(full, scaleFactor(ScaleMode::FitLongestSide, scale, full.width(), full.height()), WatermarkSettings());
    const double diff = meanDifference(back, expected);
    QVERIFY2(diff < 2.5, qPrintable(QString::number(diff)));
}

// Every row must end with nothing in out. A 40 by 20 picture at 1 percent comes to 0.4 by 0.2, and
// a fit to 0 to nothing; both are empty output. Mode 2 on a first row has only the request's
// default previous factor, which also gives empty output. The cancel flag is set before the
// conversion starts.
void tst_conversion::nothingWritten_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("scale");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<int>("status");
    const int unreadable = int(ConvertStatus::Unreadable), empty = int(ConvertStatus::EmptyOutput),
              cancelled = int(ConvertStatus::Cancelled);
    QTest::newRow("text file") << "text" << 1 << 600 << false << unreadable;
    QTest::newRow("truncated header") << "stub" << 1 << 600 << false << unreadable;
    QTest::newRow("missing file") << "missing" << 1 << 600 << false << unreadable;
    QTest::newRow("folder") << "folder" << 1 << 600 << false << unreadable;
    QTest::newRow("jpeg under a pixel") << "jpg" << 0 << 1 << false << empty;
    QTest::newRow("png under a pixel") << "png" << 0 << 1 << false << empty;
    QTest::newRow("fit to 0") << "jpg" << 1 << 0 << false << empty;
    QTest::newRow("other mode on the first row") << "jpg" << 2 << 600 << false << empty;
    QTest::newRow("cancelled") << "jpg" << 1 << 600 << true << cancelled;
}

void tst_conversion::nothingWritten()
{
    QFETCH(QString, kind);
    QFETCH(int, mode);
    QFETCH(int, scale);
    QFETCH(bool, cancel);
    QFETCH(int, status);
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("out"));
    const QString source = dir.filePath("in/x." + kind);
    const QImage img = photoLike(40, 20);
    if (kind == "jpg")
        writeJpeg(source, img);
    else if (kind == "png")
        QVERIFY(QDir().mkpath(dir.filePath("in")) && img.save(source, "PNG"));
    else if (kind == "text")
        testsupport::writeFile(source, "just some text\n");
    else if (kind == "stub")
        testsupport::writeFile(source, QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10));
    else if (kind == "folder")
        QVERIFY(QDir().mkpath(source));
    std::atomic_bool flag{cancel};
    ConvertRequest req;
    req.source = source;
    req.target = dir.filePath("out/x.jpg");
    req.mode = ScaleMode(mode);
    req.scale = scale;
    req.cancel = &flag;
    const ConvertResult r = convertOneFile(req);
    QCOMPARE(int(r.status), status);
    // The out folder must stay empty, with no target and nothing left from a write that was begun.
    QCOMPARE(filesIn(dir.filePath("out")), QStringList());
}

void tst_conversion::readOnlyDestinationKeepsOldFile()
{
    // Root writes into folders whose permissions forbid it, so the check would not hold there.
    if (::geteuid() == 0)
        QSKIP("root writes into read-only folders");
    QTemporaryDir dir;
    // These are JPEG bytes under a .png name. The picture is still read, so the conversion reaches
    // the write, which must then fail.
    const QString source = writeJpeg(dir.filePath("photo.png"), photoLike(300, 200));
    const QString out = dir.filePath("out");
    QVERIFY(QDir().mkpath(out));
    testsupport::writeFile(out + "/photo.jpg", "old");
    // The owner may read and enter the folder but not write in it, so no file can be made or
    // replaced there.
    QVERIFY(QFile::setPermissions(out, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    ConvertRequest req;
    req.source = source;
    req.target = out + "/photo.jpg";
    req.mode = ScaleMode::FitLongestSide;
    req.scale = 100;
    const ConvertResult r = convertOneFile(req);
    // Write permission comes back before the checks, so a failing check still leaves a folder the
    // temporary directory can remove.
    QFile::setPermissions(out, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(int(r.status), int(ConvertStatus::WriteFailed));
    QVERIFY(!r.error.isEmpty());
    QCOMPARE(contentOf(out + "/photo.jpg"), QByteArray("old"));
    QCOMPARE(filesIn(out), QStringList{"photo.jpg"});
}

void tst_conversion::unwritableTargetKeepsWhatIsThere()
{
    // A folder where the target file should go: no file can replace it, for root too.
    QTemporaryDir dir;
    const QString source = writeJpeg(dir.filePath("in/photo.jpg"), photoLike(300, 200));
    const QString out = dir.filePath("out");
    QVERIFY(QDir().mkpath(out + "/photo.jpg"));
    testsupport::writeFile(out + "/photo.jpg/inside", "keep");
    ConvertRequest req;
    req.source = source;
    req.target = out + "/photo.jpg";
    req.mode = ScaleMode::Percent;
    req.scale = 50;
    const ConvertResult r = convertOneFile(req);
    QCOMPARE(int(r.status), int(ConvertStatus::WriteFailed));
    QVERIFY(!r.error.isEmpty());
    QVERIFY(QFileInfo(out + "/photo.jpg").isDir());
    QCOMPARE(contentOf(out + "/photo.jpg/inside"), QByteArray("keep"));
    // The failed write leaves only the folder in place, with no temporary file beside it.
    QCOMPARE(filesIn(out), QStringList{"photo.jpg"});
}

void tst_conversion::preparedRowsWriteOnlyOnCommit()
{
    QTemporaryDir dir;
    const QString source = writeJpeg(dir.filePath("a.jpg"), photoLike(300, 200));
    ConvertRequest req;
    req.source = source;
    req.target = dir.filePath("out.jpg");
    req.mode = ScaleMode::FitLongestSide;
    req.scale = 150;
    // Preparing decodes, scales and encodes but writes nothing; only a commit writes.
    PreparedConversion p = prepareConversion(req);
    QCOMPARE(int(p.result.status), int(ConvertStatus::Done));
    QVERIFY(!QFileInfo::exists(req.target));
    // Cancelled between the two halves: still nothing written.
    std::atomic_bool flag{true};
    ConvertRequest cancelled = req;
    cancelled.cancel = &flag;
    // The cancelled commit gets p without a move. The same p is then committed for real, writing a
    // file of exactly the reported size.
    QCOMPARE(int(commitConversion(cancelled, p).status), int(ConvertStatus::Cancelled));
    QVERIFY(!QFileInfo::exists(req.target));
    const ConvertResult r = commitConversion(req, std::move(p));
    QCOMPARE(int(r.status), int(ConvertStatus::Done));
    QCOMPARE(QFileInfo(req.target).size(), r.bytes);
}

void tst_conversion::preserveDate_data()
{
    QTest::addColumn<bool>("sameFile");
    QTest::newRow("another file") << false;
    QTest::newRow("the source replaced by its conversion") << true;
}

void tst_conversion::preserveDate()
{
    QFETCH(bool, sameFile);
    QTemporaryDir dir;
    // The source's modification time is set first, and the written file must carry the date
    // fileCreationDate reads, to within a millisecond. In the second row the target is the source
    // itself, so the date has to outlast the file being replaced.
    const QString source = writeJpeg(dir.filePath("photo.jpg"), photoLike(200, 100));
    {
        // The file is opened read-only only to set its time; the scope closes it before the date
        // is read.
        QFile f(source);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.setFileTime(QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)), QFileDevice::FileModificationTime));
    }
    const QDateTime date = fileCreationDate(source).toDateTime();
    QVERIFY(date.isValid());
    ConvertRequest req;
    req.source = source;
    req.target = sameFile ? source : dir.filePath("out/photo.jpg");
    QDir().mkpath(dir.filePath("out"));
    req.mode = ScaleMode::Percent;
    req.scale = 50;
    req.preserveDate = true;
    const ConvertResult r = convertOneFile(req);
    QCOMPARE(int(r.status), int(ConvertStatus::Done));
    // Percent 50 of 200 by 100 is 100 by 50.
    QCOMPARE(imaging::decodeJpeg(contentOf(req.target)).size(), QSize(100, 50));
    QVERIFY2(std::llabs(QFileInfo(req.target).lastModified().msecsTo(date)) <= 1,
             qPrintable(QFileInfo(req.target).lastModified().toString(Qt::ISODateWithMs) + " vs " +
                        date.toString(Qt::ISODateWithMs)));

    // Without the switch the written file keeps the time of its writing.
    req.preserveDate = false;
    req.target = dir.filePath("out/other.jpg");
    QCOMPARE(int(convertOneFile(req).status), int(ConvertStatus::Done));
    // A time within a minute of now counts as the time of writing.
    QVERIFY(std::llabs(QFileInfo(req.target).lastModified().msecsTo(QDateTime::currentDateTime())) < 60000);
}


void tst_conversion::pictureInsteadOfAFile()
{
    // An entry that holds its picture: converted from it, its own date given to the file.
    QTemporaryDir dir;
    const QImage pic = photoLike(300, 200);
    // There is no source path, so the held picture is scaled by 0.5: 300 by 200 gives 150 by 100.
    ConvertRequest req = requestFor(QString(), dir.filePath("held.jpg"), 0, 50);
    req.picture = pic;
    req.preserveDate = true;
    req.date = QDateTime(QDate(2003, 4, 5), QTime(6, 7, 8));
    const ConvertResult r = convertOneFile(req);
    QCOMPARE(int(r.status), int(ConvertStatus::Done));
    QCOMPARE(QSize(r.width, r.height), QSize(150, 100));
    // The very bytes the preview path encodes for it.
    QCOMPARE(contentOf(req.target), renderCompressed(renderScaled(pic, 0.5, WatermarkSettings()), 85).bytes);
    // With no source file, the written file's time is the request's date field, not a file's date.
    QCOMPARE(QFileInfo(req.target).lastModified(), req.date);
}

void tst_conversion::samePreparationLooksAtWhatIsPrepared()
{
    // samePreparation tells whether a result prepared for one request still serves another. The
    // target and the date switch only matter at the write. Fit mode ignores the row before's
    // factor, and a watermark picture counts only when the watermark is on. Changing the source,
    // picture, mode, scale or quality, or turning the watermark on, calls for a new preparation.
    const ConvertRequest base = requestFor("/a.png", "/out/a.jpg", 1, 600);
    QVERIFY(samePreparation(base, base));
    struct Change {
        const char *what;
        std::function<void(ConvertRequest &)> apply;
        bool same;
    };
    QImage wm(4, 4, QImage::Format_RGB32);
    wm.fill(Qt::black);
    const QList<Change> changes = {
        {"target", [](ConvertRequest &r) { r.target = "/elsewhere/a.jpg"; }, true},
        {"date switch", [](ConvertRequest &r) { r.preserveDate = true; }, true},
        {"factor of the row before, in mode 1", [](ConvertRequest &r) { r.previousFactor = 0.5; }, true},
        {"watermark picture while off", [&](ConvertRequest &r) { r.watermark.image = wm; }, true},
        {"source", [](ConvertRequest &r) { r.source = "/b.png"; }, false},
        {"picture", [&](ConvertRequest &r) { r.picture = wm; }, false},
        {"mode", [](ConvertRequest &r) { r.mode = ScaleMode::Percent; }, false},
        {"scale", [](ConvertRequest &r) { r.scale = 601; }, false},
        {"quality", [](ConvertRequest &r) { r.quality = 84; }, false},
        {"watermark on", [](ConvertRequest &r) { r.watermark.enabled = true; }, false},
        {"factor of the row before, in another mode", [](ConvertRequest &r) { r.mode = ScaleMode(7); }, false},
    };
    for (const Change &c : changes) {
        ConvertRequest changed = base;
        c.apply(changed);
        QVERIFY2(samePreparation(base, changed) == c.same, c.what);
    }
    ConvertRequest marked = base;
    marked.watermark.enabled = true;
    marked.watermark.image = wm;
    ConvertRequest moved = marked;
    moved.watermark.halign = HAlign::Right;
    // With the watermark on, its placement counts as well: moving it right changes the
    // preparation.
    QVERIFY(!samePreparation(marked, moved));
}

void tst_conversion::memoryEstimates()
{
    QTemporaryDir dir;
    const QString jpeg = writeJpeg(dir.filePath("big.jpg"), photoLike(2400, 1600));
    const QString png = dir.filePath("big.png");
    QVERIFY(photoLike(2400, 1600).save(png, "PNG"));
    // A full decode of 2400 by 1600 at 4 bytes a pixel is 15,360,000 bytes. Decoding at a quarter
    // of each side needs about a sixteenth of that, so the fit-600 estimate must be under half the
    // full-size one. A PNG is estimated at no less than the full size.
    const qint64 full = qint64(2400) * 1600 * 4;
    // A JPEG fitted to 600 is decoded at a quarter of each side; a full-size one whole.
    const qint64 small = conversionMemoryEstimate(requestFor(jpeg, QString(), 1, 600));
    const qint64 whole = conversionMemoryEstimate(requestFor(jpeg, QString(), 0, 100));
    QVERIFY2(small < whole / 2, qPrintable(QString("%1 %2").arg(small).arg(whole)));
    QVERIFY(whole >= full);
    QVERIFY(conversionMemoryEstimate(requestFor(png, QString(), 1, 600)) >= full);
    ConvertRequest held = requestFor(QString(), QString(), 0, 50);
    held.picture = photoLike(2400, 1600);
    // A held picture at 50 percent comes out 1200 by 800, a quarter of the full bytes, which the
    // estimate must cover. A file that is not there estimates to 0.
    QVERIFY(conversionMemoryEstimate(held) >= full / 4);
    QCOMPARE(conversionMemoryEstimate(requestFor(dir.filePath("missing.png"), QString(), 1, 600)), qint64(0));
    // The loader's thumbnails take far less than a full decode of a JPEG, as much for others.
    QVERIFY(thumbnailMemoryEstimate(jpeg) < decodeMemoryEstimate(jpeg) / 2);
    QVERIFY(decodeMemoryEstimate(jpeg) >= full);
    QCOMPARE(thumbnailMemoryEstimate(png), decodeMemoryEstimate(png));
}

void tst_conversion::pipelineHandsOutRowsInListOrder()
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("out"));
    // Large files first, so that later rows are ready before earlier ones.
    const QList<QSize> sizes = {{2400, 1600}, {1800, 1200}, {320, 200}, {200, 320}, {160, 100}, {100, 60}};
    std::vector<ConversionPipeline::Row> rows;
    for (int i = 0; i < sizes.size(); ++i) {
        const QString source = writeJpeg(dir.filePath(QString("in/%1.jpg").arg(i)), photoLike(sizes[i].width(), sizes[i].height()));
        rows.push_back({ConversionPipeline::RowId(100 + i), requestFor(source, dir.filePath(QString("out/%1.jpg").arg(i)), 0, 50)});
    }
    ConversionPipeline pipeline;
    pipeline.setJobs(3);
    QSignalSpy ready(&pipeline, &ConversionPipeline::rowReady);
    pipeline.plan(rows);
    // With three jobs, no more than three rows are being prepared right after planning.
    QVERIFY(pipeline.preparing() <= 3);
    QTRY_COMPARE_WITH_TIMEOUT(pipeline.preparedCount(), int(rows.size()), kWait);
    // Everything prepared and nothing written: preparing touches no file.
    QCOMPARE(filesIn(dir.filePath("out")), QStringList());
    // Exactly one rowReady arrives for each row.
    QCOMPARE(ready.count(), int(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        std::optional<PreparedConversion> p = pipeline.take(rows[i].id, rows[i].request);
        QVERIFY(p.has_value());
        QCOMPARE(QSize(p->result.width, p->result.height), sizes[int(i)] / 2);
        const ConvertResult r = pipeline.commit(rows[i].request, std::move(*p));
        QCOMPARE(int(r.status), int(ConvertStatus::Done));
        QCOMPARE(jpegFileSize(rows[i].request.target), sizes[int(i)] / 2);
    }
}

// Eight 1200 by 800 rows at full size are planned again after each take with only the rows not yet
// taken, as a writer would. Two jobs under the default limit allow at most two preparations at
// once. Eight jobs under a 64 MiB limit allow at most as many as fit at one row's estimate each.
void tst_conversion::pipelineKeepsToItsJobsAndMemory()
{
    QTemporaryDir dir;
    std::vector<ConversionPipeline::Row> rows;
    for (int i = 0; i < 8; ++i) {
        const QString source = writeJpeg(dir.filePath(QString("%1.jpg").arg(i)), photoLike(1200, 800));
        rows.push_back({ConversionPipeline::RowId(i + 1), requestFor(source, dir.filePath(QString("%1.out.jpg").arg(i)), 0, 100)});
    }
    struct Case {
        int jobs;
        qint64 memory;
        int most;  // preparations at once
    };
    const qint64 one = conversionMemoryEstimate(rows[0].request);
    // 64 << 20 is 67,108,864 bytes.
    const qint64 least = qint64(64) << 20;  // the least limit there is
    for (const Case &c : {Case{2, 0, 2}, Case{8, least, int(least / one)}}) {
        BudgetLimit limit(c.memory > 0 ? c.memory : PictureMemory::defaultLimit());
        ConversionPipeline pipeline;
        pipeline.setJobs(c.jobs);
        int most = 0;
        // The count is sampled after each plan and at every rowReady, so a moment when all slots
        // are full is seen.
        connect(&pipeline, &ConversionPipeline::rowReady, this, [&] { most = std::max(most, pipeline.preparing()); });
        pipeline.plan(rows);
        most = std::max(most, pipeline.preparing());
        // Written one after another, each taken when ready.
        for (size_t i = 0; i < rows.size(); ++i) {
            std::optional<PreparedConversion> p = waitToTake(pipeline, rows[i].id, rows[i].request);
            QVERIFY(p.has_value());
            std::vector<ConversionPipeline::Row> rest(rows.begin() + qsizetype(i) + 1, rows.end());
            pipeline.plan(rest);
            most = std::max(most, pipeline.preparing());
        }
        QVERIFY2(most >= 1 && most <= c.most, qPrintable(QString("%1 at once, at most %2").arg(most).arg(c.most)));
    }
}

void tst_conversion::pipelineWaitsForWorkInFlight()
{
    QTemporaryDir dir;
    const QString source = writeJpeg(dir.filePath("a.jpg"), photoLike(600, 400));
    const ConversionPipeline::Row row{1, requestFor(source, dir.filePath("a.out.jpg"), 0, 100)};
    BudgetLimit limit(64 << 20);
    // Another decode in flight holds the whole limit: the row waits, then starts when it ends.
    PictureMemory::Lease other = PictureMemory::instance().take(64 << 20);
    QVERIFY(other);
    ConversionPipeline pipeline;
    QSignalSpy ready(&pipeline, &ConversionPipeline::rowReady);
    pipeline.plan({row});
    QTest::qWait(100);
    QCOMPARE(pipeline.preparing(), 0);
    QCOMPARE(ready.count(), 0);
    other.release();
    QVERIFY(ready.wait(kWait));
    // The taken result is a temporary dropped at once, so once the allocator's kept memory is
    // released nothing should stay in use.
    QVERIFY(pipeline.take(row.id, row.request).has_value());
    imaging::releaseKeptPictureMemory();  // the allocator's kept memory counts too
    QCOMPARE(PictureMemory::instance().inUse(), qint64(0));
}

void tst_conversion::asManyRowsAsThreadsAllFinish()
{
    // Each preparation splits its scaling in bands over the work pool: more at once than the
    // pipeline's pool has threads must still all finish.
    QTemporaryDir dir;
    // There are two more rows than the pipeline's pool has threads, with jobs raised to match, so
    // some rows queue behind running ones. The running ones split their scaling over workPool(),
    // where runBands has each caller take bands itself.
    const int n = ConversionPipeline::pool()->maxThreadCount() + 2;
    const QByteArray jpeg = testsupport::jpegWithOrientation(photoLike(2400, 1600), 0);
    std::vector<ConversionPipeline::Row> rows;
    for (int i = 0; i < n; ++i) {
        const QString source = testsupport::writeFile(dir.filePath(QString("%1.jpg").arg(i)), jpeg);
        rows.push_back({ConversionPipeline::RowId(i + 1), requestFor(source, dir.filePath(QString("%1.out.jpg").arg(i)), 0, 50)});
    }
    ConversionPipeline pipeline;
    pipeline.setJobs(n);
    pipeline.plan(rows);
    QTRY_COMPARE_WITH_TIMEOUT(pipeline.preparedCount(), n, kWait);
}

void tst_conversion::changedRequestIsPreparedAgain()
{
    QTemporaryDir dir;
    const QString source = writeJpeg(dir.filePath("a.jpg"), photoLike(400, 200));
    const ConversionPipeline::Row row{7, requestFor(source, dir.filePath("a.out.jpg"), 0, 50)};
    ConversionPipeline pipeline;
    pipeline.plan({row});
    QTRY_COMPARE_WITH_TIMEOUT(pipeline.preparedCount(), 1, kWait);
    // The settings changed before the write: the result of the old ones is not handed out.
    ConvertRequest now = row.request;
    // A quarter of 400 by 200 is 100 by 50. The first take with the changed request finds the old
    // result no longer matching and gives nothing; waitToTake then gets the new preparation.
    now.scale = 25;
    QVERIFY(!pipeline.take(row.id, now).has_value());
    std::optional<PreparedConversion> p = waitToTake(pipeline, row.id, now);
    QVERIFY(p.has_value());
    QCOMPARE(QSize(p->result.width, p->result.height), QSize(100, 50));
}

void tst_conversion::sourceWrittenByAnEarlierRowIsReadAfterIt()
{
    // Row 1 writes the file that row 2 converts: row 2 must read what row 1 wrote.
    QTemporaryDir dir;
    const QString first = writeJpeg(dir.filePath("in/first.jpg"), photoLike(400, 200));
    const QString shared = writeJpeg(dir.filePath("out/shared.jpg"), photoLike(1000, 1000));
    const std::vector<ConversionPipeline::Row> rows = {
        {1, requestFor(first, shared, 0, 50)},
        {2, requestFor(dir.filePath("out/../out/shared.jpg"), dir.filePath("out/second.jpg"), 0, 50)},
        {3, requestFor(first, dir.filePath("out/third.jpg"), 0, 10)}};
    ConversionPipeline pipeline;
    pipeline.plan(rows);
    // Row 3 goes ahead; row 2 waits for row 1's write.
    QTRY_COMPARE_WITH_TIMEOUT(pipeline.preparedCount(), 2, kWait);
    QTest::qWait(50);
    QCOMPARE(pipeline.preparedCount(), 2);
    QCOMPARE(pipeline.preparing(), 0);
    std::optional<PreparedConversion> p = pipeline.take(1, rows[0].request);
    QVERIFY(p.has_value());
    QCOMPARE(int(pipeline.commit(rows[0].request, std::move(*p)).status), int(ConvertStatus::Done));
    // With row 1 written, planning rows 2 and 3 again prepares row 2 from the new 200 by 100 file.
    // Half of it is 100 by 50 rather than 500 by 500.
    pipeline.plan({rows[1], rows[2]});
    p = waitToTake(pipeline, 2, rows[1].request);
    QVERIFY(p.has_value());
    QCOMPARE(QSize(p->result.width, p->result.height), QSize(100, 50));
}

void tst_conversion::sourceWrittenSincePreparedIsPreparedAgain()
{
    // Prepared ahead, then its source is replaced by a write of this pipeline (its destination
    // changed meanwhile, say): prepared again from the new file.
    QTemporaryDir dir;
    const QString source = writeJpeg(dir.filePath("photo.jpg"), photoLike(800, 400));
    const ConversionPipeline::Row row{5, requestFor(source, dir.filePath("photo.out.jpg"), 0, 50)};
    ConversionPipeline pipeline;
    pipeline.plan({row});
    QTRY_COMPARE_WITH_TIMEOUT(pipeline.preparedCount(), 1, kWait);
    ConvertRequest other = requestFor(QString(), source, 0, 100);
    other.picture = photoLike(200, 100);
    // This commit writes over the row's source, so the pipeline drops the row's prepared result at
    // once.
    QCOMPARE(int(pipeline.commit(other, prepareConversion(other)).status), int(ConvertStatus::Done));
    QCOMPARE(pipeline.preparedCount(), 0);
    std::optional<PreparedConversion> p = waitToTake(pipeline, row.id, row.request);
    QVERIFY(p.has_value());
    // The new preparation reads the 200 by 100 picture written there, so 50 percent gives 100 by
    // 50, not 400 by 200.
    QCOMPARE(QSize(p->result.width, p->result.height), QSize(100, 50));
}

void tst_conversion::otherModeIsPreparedOnlyWhenNext()
{
    // A mode that keeps the factor of the row before cannot be prepared before that row is done.
    QTemporaryDir dir;
    const QString a = writeJpeg(dir.filePath("a.jpg"), photoLike(200, 100));
    const QString b = writeJpeg(dir.filePath("b.jpg"), photoLike(200, 100));
    std::vector<ConversionPipeline::Row> rows = {{1, requestFor(a, dir.filePath("a.out.jpg"), 0, 50)},
                                                 {2, requestFor(b, dir.filePath("b.out.jpg"), 3, 50)}};
    ConversionPipeline pipeline;
    pipeline.plan(rows);
    // Row 2's mode 3 needs row 1's factor, so only row 1 is prepared ahead.
    QTRY_COMPARE_WITH_TIMEOUT(pipeline.preparedCount(), 1, kWait);
    QTest::qWait(50);
    QCOMPARE(pipeline.preparedCount(), 1);
    std::optional<PreparedConversion> p = pipeline.take(1, rows[0].request);
    QVERIFY(p.has_value());
    // Passing on row 1's factor of 0.5 lets row 2 be prepared, so 200 by 100 comes out 100 by 50.
    rows[1].request.previousFactor = p->result.factor;
    p = waitToTake(pipeline, 2, rows[1].request);
    QVERIFY(p.has_value());
    QCOMPARE(QSize(p->result.width, p->result.height), QSize(100, 50));
}

void tst_conversion::cancelStopsAndWritesNothing()
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("out"));
    std::vector<ConversionPipeline::Row> rows;
    for (int i = 0; i < 12; ++i) {
        const QString source = writeJpeg(dir.filePath(QString("%1.jpg").arg(i)), photoLike(1600, 1200));
        rows.push_back({ConversionPipeline::RowId(i + 1), requestFor(source, dir.filePath(QString("out/%1.jpg").arg(i)), 0, 100)});
    }
    {
        ConversionPipeline pipeline;
        pipeline.plan(rows);
        QVERIFY(pipeline.preparing() > 0);
        // After cancel, take hands out nothing and planning again starts nothing new. The
        // preparations already running end without results.
        pipeline.cancel();
        QVERIFY(pipeline.isCancelled());
        QVERIFY(!pipeline.take(rows[0].id, rows[0].request).has_value());
        pipeline.plan(rows);
        QTRY_COMPARE_WITH_TIMEOUT(pipeline.preparing(), 0, kWait);
        QCOMPARE(pipeline.preparedCount(), 0);
        // Nothing is written once cancelled, not even a result prepared before.
        ConvertRequest req = rows[0].request;
        // Once cancelled, the pipeline refuses to commit even a result prepared outside it.
        QCOMPARE(int(pipeline.commit(req, prepareConversion(req)).status), int(ConvertStatus::Cancelled));
    }
    {
        // Gone while its preparations run: they end on their own and give their memory back.
        auto pipeline = std::make_unique<ConversionPipeline>();
        pipeline->plan(rows);
        pipeline.reset();
    }
    // The destroyed pipeline's preparations run on this shared pool, so waiting for it lets the
    // memory and out-folder checks hold.
    ConversionPipeline::pool()->waitForDone();
    imaging::releaseKeptPictureMemory();  // the allocator's kept memory counts too
    QCOMPARE(PictureMemory::instance().inUse(), qint64(0));
    QCOMPARE(filesIn(dir.filePath("out")), QStringList());
}

QTEST_GUILESS_MAIN(tst_conversion)
#include "tst_conversion.moc"
