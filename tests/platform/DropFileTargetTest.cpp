/*
 * Drives DropFileTarget with drag-enter, drag-move and drop events sent straight to the widget it
 * watches. The tests check which drop action it picks, which files it hands over, and when it
 * calls its OnDrop handler. The drag helper records each event's outcome, so a test can compare
 * all three steps. OnDrop receives the sender, the keyboard modifiers, the drop point and a
 * writable action, and the tests read Files() inside it.
 */
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QWidget>

#include "platform/DropFileTarget.h"

using papyra::platform::DropFileTarget;

// Registers both action types with the meta-type system, which QTest data columns of these types
// require.
Q_DECLARE_METATYPE(Qt::DropActions)
Q_DECLARE_METATYPE(Qt::DropAction)

namespace {

// The caller owns the returned object; the tests hold it in a unique_ptr or let it live on the
// stack.
QMimeData* mimeWithUrls(const QList<QUrl>& urls)
{
    auto* mime = new QMimeData;
    mime->setUrls(urls);
    return mime;
}

// Sends enter, move and drop like a drag from another application; returns
// the action each event ended with (IgnoreAction when the target refused it).
struct DragResult {
    Qt::DropAction enter = Qt::IgnoreAction;
    Qt::DropAction move = Qt::IgnoreAction;
    Qt::DropAction drop = Qt::IgnoreAction;
};

DragResult drag(QWidget& widget, const QMimeData& mime, Qt::DropActions actions,
                Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The same point goes to all three events, and handlerGetsModifiersAndPosition expects it back
    // as (20, 30).
    const QPointF pos(20, 30);
    DragResult result;
    // The enter and move events take an integer point, while the drop event takes the floating
    // one.
    QDragEnterEvent enter(pos.toPoint(), actions, &mime, Qt::LeftButton, modifiers);
    QCoreApplication::sendEvent(&widget, &enter);
    // An event left unaccepted counts as refused, whatever action it still carries.
    result.enter = enter.isAccepted() ? enter.dropAction() : Qt::IgnoreAction;
    QDragMoveEvent move(pos.toPoint(), actions, &mime, Qt::LeftButton, modifiers);
    QCoreApplication::sendEvent(&widget, &move);
    result.move = move.isAccepted() ? move.dropAction() : Qt::IgnoreAction;
    QDropEvent drop(pos, actions, &mime, Qt::LeftButton, modifiers);
    QCoreApplication::sendEvent(&widget, &drop);
    result.drop = drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    return result;
}

} // namespace

class DropFileTargetTest : public QObject {
    Q_OBJECT
private slots:
    void chosenAction_data();
    void chosenAction();
    void filesKeepTheSourceOrderAndSkipRemoteUrls();
    void refusesDragsWithoutLocalFiles_data();
    void refusesDragsWithoutLocalFiles();
    void disabledTargetShowsNoEffectAndIgnoresDrop();
    void handlerGetsModifiersAndPosition();
    void handlerCannotTurnDropIntoMove();
};

// The rows fix the preference: copy whenever it is offered, otherwise link, and a drag offering
// only move is refused at every step.
void DropFileTargetTest::chosenAction_data()
{
    QTest::addColumn<Qt::DropActions>("offered");
    QTest::addColumn<Qt::DropAction>("expected");
    QTest::newRow("copy") << Qt::DropActions(Qt::CopyAction) << Qt::CopyAction;
    QTest::newRow("copy or move") << (Qt::CopyAction | Qt::MoveAction) << Qt::CopyAction;
    QTest::newRow("copy, move or link") << (Qt::CopyAction | Qt::MoveAction | Qt::LinkAction) << Qt::CopyAction;
    QTest::newRow("link only") << Qt::DropActions(Qt::LinkAction) << Qt::LinkAction;
    QTest::newRow("move or link") << (Qt::MoveAction | Qt::LinkAction) << Qt::LinkAction;
    QTest::newRow("move only is refused") << Qt::DropActions(Qt::MoveAction) << Qt::IgnoreAction;
}

void DropFileTargetTest::chosenAction()
{
    QFETCH(Qt::DropActions, offered);
    QFETCH(Qt::DropAction, expected);
    QWidget panel;
    DropFileTarget target(&panel);
    int drops = 0;
    // Checks inside the handler that the effect it is given already equals the action chosen on
    // enter and move.
    target.OnDrop = [&](QObject*, Qt::KeyboardModifiers, const QPoint&, Qt::DropAction& effect) {
        ++drops;
        QCOMPARE(effect, expected);
    };
    std::unique_ptr<QMimeData> mime(mimeWithUrls({QUrl::fromLocalFile("/tmp/a.pdf")}));
    // Shift/Control usually ask for a move or a link; the target's choice stands.
    const DragResult result = drag(panel, *mime, offered, Qt::ShiftModifier);
    QCOMPARE(result.enter, expected);
    QCOMPARE(result.move, expected);
    QCOMPARE(result.drop, expected);
    // The handler runs exactly once for an accepted drop and never for a refused one.
    QCOMPARE(drops, expected == Qt::IgnoreAction ? 0 : 1);
}

void DropFileTargetTest::filesKeepTheSourceOrderAndSkipRemoteUrls()
{
    QWidget panel;
    DropFileTarget target(&panel);
    QStringList seen;
    // The sender handed to the handler is the target itself, not the watched widget.
    target.OnDrop = [&](QObject* sender, Qt::KeyboardModifiers, const QPoint&, Qt::DropAction&) {
        QCOMPARE(sender, &target);
        seen = target.Files();
    };
    std::unique_ptr<QMimeData> mime(mimeWithUrls({QUrl::fromLocalFile("/tmp/z b.pdf"),
                                                  QUrl("https://example.org/x.pdf"),
                                                  QUrl::fromLocalFile("/tmp/ä.pdf"),
                                                  QUrl::fromLocalFile("/tmp/a.pdf")}));
    drag(panel, *mime, Qt::CopyAction);
    // The https url is left out, and the local paths keep the order they were dragged in rather
    // than being sorted. The blank and the non-ASCII letter survive the conversion from url to
    // path.
    QCOMPARE(seen, QStringList({"/tmp/z b.pdf", "/tmp/ä.pdf", "/tmp/a.pdf"}));
}

void DropFileTargetTest::refusesDragsWithoutLocalFiles_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("text");
    // Neither a remote url nor a path given only as plain text counts as a local file.
    QTest::newRow("remote url") << QList<QUrl>{QUrl("https://example.org/a.pdf")} << QString();
    QTest::newRow("plain text") << QList<QUrl>{} << QStringLiteral("/tmp/a.pdf");
}

void DropFileTargetTest::refusesDragsWithoutLocalFiles()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, text);
    QWidget panel;
    DropFileTarget target(&panel);
    bool dropped = false;
    target.OnDrop = [&](QObject*, Qt::KeyboardModifiers, const QPoint&, Qt::DropAction&) { dropped = true; };
    QMimeData mime;
    if (!urls.isEmpty())
        mime.setUrls(urls);
    if (!text.isEmpty())
        mime.setText(text);
    const DragResult result = drag(panel, mime, Qt::CopyAction);
    QCOMPARE(result.enter, Qt::IgnoreAction);
    QCOMPARE(result.drop, Qt::IgnoreAction);
    QVERIFY(!dropped);
}

void DropFileTargetTest::disabledTargetShowsNoEffectAndIgnoresDrop()
{
    QWidget panel;
    DropFileTarget target(&panel);
    int drops = 0;
    target.OnDrop = [&](QObject*, Qt::KeyboardModifiers, const QPoint&, Qt::DropAction&) { ++drops; };
    std::unique_ptr<QMimeData> mime(mimeWithUrls({QUrl::fromLocalFile("/tmp/a.pdf")}));

    // While disabled, every step is refused even though copy and link are offered, the handler is
    // not called, and no file list is kept.
    target.setEnabled(false);
    const DragResult refused = drag(panel, *mime, Qt::CopyAction | Qt::LinkAction);
    QCOMPARE(refused.enter, Qt::IgnoreAction);
    QCOMPARE(refused.move, Qt::IgnoreAction);
    QCOMPARE(refused.drop, Qt::IgnoreAction);
    QCOMPARE(drops, 0);
    QVERIFY(target.Files().isEmpty());

    // After enabling again, the same mime data drops normally and the handler runs once.
    target.setEnabled(true);
    QCOMPARE(drag(panel, *mime, Qt::CopyAction).drop, Qt::CopyAction);
    QCOMPARE(drops, 1);
}

void DropFileTargetTest::handlerGetsModifiersAndPosition()
{
    QWidget panel;
    DropFileTarget target(&panel);
    Qt::KeyboardModifiers modifiers;
    QPoint point;
    target.OnDrop = [&](QObject*, Qt::KeyboardModifiers shift, const QPoint& at, Qt::DropAction&) {
        modifiers = shift;
        point = at;
    };
    std::unique_ptr<QMimeData> mime(mimeWithUrls({QUrl::fromLocalFile("/tmp/a.pdf")}));
    // Control is held here, so the handler must receive exactly that modifier set.
    drag(panel, *mime, Qt::CopyAction, Qt::ControlModifier);
    QCOMPARE(modifiers, Qt::KeyboardModifiers(Qt::ControlModifier));
    QCOMPARE(point, QPoint(20, 30));
}

void DropFileTargetTest::handlerCannotTurnDropIntoMove()
{
    QWidget panel;
    DropFileTarget target(&panel);
    // The handler tries to turn the result into a move. The target must overrule it and report
    // copy, even though move was offered.
    target.OnDrop = [](QObject*, Qt::KeyboardModifiers, const QPoint&, Qt::DropAction& effect) {
        effect = Qt::MoveAction;
    };
    std::unique_ptr<QMimeData> mime(mimeWithUrls({QUrl::fromLocalFile("/tmp/a.pdf")}));
    QCOMPARE(drag(panel, *mime, Qt::CopyAction | Qt::MoveAction).drop, Qt::CopyAction);
}

QTEST_MAIN(DropFileTargetTest)
#include "DropFileTargetTest.moc"
