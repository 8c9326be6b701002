#include "Util.h"

#include "imaging/Imaging.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

int Int(double v)
{
    if (std::isnan(v))
        return 0;
    const double r = std::round(v);  // halves go away from zero
    if (r >= double(INT_MAX))
        return INT_MAX;
    if (r <= double(INT_MIN))
        return INT_MIN;
    return int(r);
}

double Val(const QString &text)
{
    const int n = int(text.size());
    int i = 0;
    while (i < n && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    const int start = i;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    int digits = 0;
    while (i < n && text[i] >= u'0' && text[i] <= u'9') {
        ++i;
        ++digits;
    }
    if (i < n && text[i] == u'.') {
        ++i;
        while (i < n && text[i] >= u'0' && text[i] <= u'9') {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return 0;
    // An exponent counts only when digits follow it ("2e" is 2, "2e3" is 2000).
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        int j = i + 1;
        if (j < n && (text[j] == u'+' || text[j] == u'-'))
            ++j;
        int expDigits = 0;
        while (j < n && text[j] >= u'0' && text[j] <= u'9') {
            ++j;
            ++expDigits;
        }
        if (expDigits > 0)
            i = j;
    }
    bool ok = false;
    const double v = text.mid(start, i - start).toDouble(&ok);
    return ok ? v : 0;
}

QString Str(qint64 v)
{
    return QString::number(v);
}

QString Format(double v, const QString &pattern)
{
    if (!std::isfinite(v))
        return QString::number(v);
    const qsizetype dot = pattern.indexOf(u'.');
    const QString intPart = dot < 0 ? pattern : pattern.left(dot);
    const QString fracPart = dot < 0 ? QString() : pattern.mid(dot + 1);
    const bool group = intPart.contains(u',');
    int maxDecimals = 0, minDecimals = 0;
    for (QChar c : fracPart) {
        if (c == u'#') {
            ++maxDecimals;
        } else if (c == u'0') {
            ++maxDecimals;
            minDecimals = maxDecimals;
        }
    }

    QString text = QString::number(std::fabs(v), 'f', maxDecimals);
    QString whole = text, frac;
    if (const qsizetype p = text.indexOf(u'.'); p >= 0) {
        whole = text.left(p);
        frac = text.mid(p + 1);
    }
    while (frac.size() > minDecimals && frac.endsWith(u'0'))
        frac.chop(1);
    if (group) {
        for (qsizetype p = whole.size() - 3; p > 0; p -= 3)
            whole.insert(p, u',');
    }
    QString out = whole;
    if (!frac.isEmpty())
        out += u'.' + frac;
    const bool zero = std::none_of(out.cbegin(), out.cend(), [](QChar c) { return c >= u'1' && c <= u'9'; });
    if (v < 0 && !zero)
        out.prepend(u'-');
    return out;
}

QImage newPicture(int w, int h)
{
    if (w < 1 || h < 1 || w > imaging::kMaxSide || h > imaging::kMaxSide
        || qint64(w) * h > imaging::kMaxPixels)
        return QImage();
    try {
        QImage img = imaging::allocateImage(w, h, QImage::Format_RGB32);
        if (img.isNull())
            return QImage();
        img.fill(Qt::white);
        return img;
    } catch (const std::bad_alloc &) {
        return QImage();
    }
}

QDateTime fileCreationDate(const QString &path)
{
    const QFileInfo fi(path);
    if (!fi.exists())
        return QDateTime();
    const QDateTime birth = fi.birthTime();
    return birth.isValid() ? birth : fi.lastModified();
}

bool setFileCreationDate(const QString &path, const QDateTime &date)
{
    if (!date.isValid())
        return false;
    QFile f(path);
    // The time is set through the open handle; opening for reading changes nothing in the file.
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return f.setFileTime(date, QFileDevice::FileModificationTime);
}

QString safeFileName(const QString &name)
{
    QString out = name;
    out.replace(u'/', u'_');
    out.replace(QChar(0), u'_');
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        return QString();
    return out;
}

bool writeFileAtomically(const QString &path, const QByteArray &data, QString *error)
{
    QSaveFile f(path);
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        f.cancelWriting();
        return false;
    };
    // Unbuffered: a short write (full disk, file size limit) then shows in write() itself. A
    // buffered QSaveFile would only flush small data inside commit(), which does not notice
    // a failed flush.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(f.errorString());
    if (f.write(data) != data.size() || f.error() != QFileDevice::NoError)
        return fail(f.errorString());
    // commit() syncs the data to disk and renames the temporary file over the target.
    if (!f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}
