#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

// Confirms every message box as it opens and keeps its text.
class BoxWatcher : public QObject {
public:
    BoxWatcher();
    QStringList texts;

private:
    QTimer m_timer;
};
