/*
 * Sets up the rename timer as a single shot that fires one second after each start.
 */
#include "editor/NameTimer.h"

NameTimer::NameTimer(QObject *parent) : QTimer(parent)
{
    setInterval(1000);
    setSingleShot(true);
}
