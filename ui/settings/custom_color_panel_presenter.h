#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>

#include <functional>

#include <QColorDialog>
class QWidget;

// Drives the one shared colour panel: opens it on a starting colour and passes each colour the
// user picks, in sRGB, to exactly one callback. The link is cut when the panel closes, when the
// window that was active at opening closes, or when detach() is called.
class CustomColorPanelPresenter final : public QObject {
    Q_OBJECT
public:
    static CustomColorPanelPresenter& shared();

    // Replaces any earlier callback, then shows the panel without reporting the starting colour.
    void show(const QColor& initialColor, std::function<void(const QColor&)> onChange);
    // Cuts every link; the panel stays as it is.
    void detach();

    // The panel currently driven, or none.
    QColorDialog* panel() const { return m_panel; }
    // The one panel of the application, made on first use.
    QColorDialog* sharedPanel();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CustomColorPanelPresenter() = default;

    void colorChanged(QObject* sender, const QColor& color);
    void ownerWindowWillClose();
    void colorPanelWillClose();

    struct Session {
        const QObject* sourceIdentifier = nullptr;
        std::function<void(const QColor&)> onChange;
    };

    Session m_session;
    QPointer<QColorDialog> m_panel;
    QPointer<QColorDialog> m_sharedPanel;
    QPointer<QWidget> m_ownerWindow;
    QMetaObject::Connection m_colorConnection;
    QMetaObject::Connection m_finishedConnection;
};
