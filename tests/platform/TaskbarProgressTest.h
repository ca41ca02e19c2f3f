/*
 * Declares the taskbar progress test class; recordSignal appends every received launcher Update
 * message to m_signals for the signal test to inspect.
 */
#pragma once

#include <QDBusMessage>
#include <QList>
#include <QObject>

class TaskbarProgressTest : public QObject {
    Q_OBJECT
private slots:
    void launcherProperties_data();
    void launcherProperties();
    void progressBarSendsLauncherSignal();

public slots:
    void recordSignal(const QDBusMessage& message) { m_signals.append(message); }

private:
    QList<QDBusMessage> m_signals;
};
