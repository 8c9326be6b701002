#pragma once
// Small helpers shared by every layer: number conversions with one rounding rule, the
// framework-style Val/Str/Format, new white pictures, file dates and safe file writing.

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

// Double to Integer, the one rule everywhere: round to nearest, half away from zero;
// NaN gives 0; values beyond the 32-bit range saturate.
// Despite the name it rounds: Int(2.7) is 3, never the truncated 2.
int Int(double v);

// The leading decimal number of a text: "12ab" -> 12, " -5" -> -5, "3.5" -> 3.5, "abc" -> 0.
double Val(const QString &text);
// Decimal text of an integer.
QString Str(qint64 v);
// Formats a number with a pattern of the "###,###.##" kind: thousands grouped with "," when
// the pattern has a ",", at most as many decimals as the pattern has "#" after its ".",
// trailing zeros and a lone "." dropped. Format(1269.531, "###,###.##") == "1,269.53".
QString Format(double v, const QString &pattern);

// A new picture of w by h, Format_RGB32, filled white; a null image when w or h < 1, when it
// is larger than the decoders' limits (imaging::kMaxSide, imaging::kMaxPixels) or the memory
// cannot be had.
QImage newPicture(int w, int h);

// The creation date of a file: its birth time where the file system keeps one, otherwise
// its modification time. Invalid when the file does not exist.
QDateTime fileCreationDate(const QString &path);
// Gives a written file the date: Linux keeps no settable birth time, so the modification
// time is set. False on failure.
bool setFileCreationDate(const QString &path, const QDateTime &date);

// Turns an entry's name into one path component: "/" and NUL become "_"; "." and ".." and
// the empty name give an empty result (refused).
QString safeFileName(const QString &name);

// Writes data to path through a temporary file in the same folder and commits it: on any
// failure the old file is untouched, no partial file stays, and false is returned.
bool writeFileAtomically(const QString &path, const QByteArray &data, QString *error = nullptr);
