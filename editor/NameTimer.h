#pragma once
// The timer that opens the rename field one second after a click on an entry's name.
// Off when created; the editor starts it as a single shot when a rename is armed.

#include <QTimer>

class NameTimer : public QTimer {
    Q_OBJECT
public:
    explicit NameTimer(QObject *parent = nullptr);
};
