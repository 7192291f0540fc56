#pragma once

#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QPointer>

class LibraryGridCanvas;

// Makes LibraryGridCanvas known to the accessibility layer; safe to call repeatedly.
void installLibraryGridAccessibility();

// The painted grid as a list whose children are its cards.
class LibraryGridAccessible final : public QAccessibleWidget {
public:
    explicit LibraryGridAccessible(LibraryGridCanvas* canvas);

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

private:
    LibraryGridCanvas* canvas() const;
};

// One card: a button named "View details for <title>" that can be pressed and, on a book,
// can show its menu.
class LibraryCardAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    LibraryCardAccessible(LibraryGridCanvas* canvas, qint64 id);

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override { }
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

    qint64 id() const { return m_id; }

private:
    qsizetype index() const;

    QPointer<LibraryGridCanvas> m_canvas;
    qint64 m_id;
};
