#pragma once

#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QTextCursor>

#include <optional>
#include <utility>

class QMimeData;

// A text view (a QTextEdit or a QPlainTextEdit) that a drag of its selection leaves as the drag left
// it: the caret after the text dropped in the view, the selection too when nothing took it. Qt takes
// the release after such a drag (the drag's own, or the one the input guard gives back to the view
// the drag kept it from) for a click in the selection and places the caret under it; here the
// release places nothing.
template <class View> class SelectionDragView : public View {
public:
    using View::View;

protected:
    // Qt asks for the selection's data while the pointer moves only to drag it: a view that gives
    // data of its own calls this first.
    void noteSelectionTaken() const
    {
        if (m_pointerMoving)
            m_dragBegun = true;
    }

    // Whether the pointer's last move with the button down dragged the selection.
    bool dragBegun() const { return m_dragBegun; }

    QMimeData* createMimeDataFromSelection() const override
    {
        noteSelectionTaken();
        return View::createMimeDataFromSelection();
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        m_leftByDrag.reset();
        View::mousePressEvent(event);
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        {
            const QScopedValueRollback<bool> moving(m_pointerMoving, true);
            m_dragBegun = false;
            View::mouseMoveEvent(event);
        }
        // The drag has ended, here or elsewhere.
        if (m_dragBegun)
            m_leftByDrag = this->textCursor();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        std::optional<QTextCursor> left;
        if (event->button() == Qt::LeftButton)
            left = std::exchange(m_leftByDrag, std::nullopt);
        View::mouseReleaseEvent(event);
        if (left)
            this->setTextCursor(*left);
    }

private:
    // While the pointer moves with its button down, and whether that began a drag of the selection.
    bool m_pointerMoving = false;
    mutable bool m_dragBegun = false;
    // The selection and caret a drag left, until the drag's release.
    std::optional<QTextCursor> m_leftByDrag;
};
