#pragma once

#include <functional>

#include <QObject>
#include <QPoint>
#include <QStringList>

class QDropEvent;
class QMimeData;
class QWidget;

namespace papyra::platform {

// Accepts files dragged from a file manager onto one widget (the target).
// A drag that carries local file URLs is accepted as a copy, or as a link when
// the source offers only a link; a move is never accepted, so the source never
// deletes its file. While disabled, the target shows no drop effect and a drop
// does nothing. Lives on the GUI thread.
class DropFileTarget : public QObject {
    Q_OBJECT
public:
    // Called after a drop with the keyboard modifiers, the drop position in the
    // target's coordinates and the effect reported back to the source.
    using DropHandler = std::function<void(QObject* sender, Qt::KeyboardModifiers shiftState,
                                           const QPoint& point, Qt::DropAction& effect)>;

    explicit DropFileTarget(QWidget* target, QObject* parent = nullptr);

    QWidget* target() const { return m_target; }
    bool Enabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    // The local paths of the last drop, in the order the source listed them.
    const QStringList& Files() const { return m_files; }

    DropHandler OnDrop;

    // The local file paths a drag carries, in the source's order; URLs that
    // are not local files are left out.
    static QStringList localFiles(const QMimeData* mimeData);
    // Copy when offered, else link when offered, else no action.
    static Qt::DropAction chooseAction(Qt::DropActions possible);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool accepts(const QDropEvent& event) const;
    void handleDrop(QDropEvent& event);

    QWidget* m_target;
    bool m_enabled = true;
    QStringList m_files;
};

} // namespace papyra::platform
