#pragma once

#include <QMessageBox>

namespace papyra::worker {

// The box that tells why no PDF came of a run; the worker waits for it to be
// confirmed. So that it is seen, it stays above other windows as the
// converter does, and takes the top again whenever another window is
// activated over it. A key held down before it appeared cannot confirm it
// unread: the repeats of a key never reach it.
class FailureBox : public QMessageBox {
    Q_OBJECT
public:
    explicit FailureBox(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The last key released in the box, and when.
    quint32 m_releasedKey = 0;
    quint64 m_releasedAt = 0;
};

} // namespace papyra::worker
