#pragma once

#include <QWidget>

// Widgets replaced while a handler of their own may still be running: they leave their window at
// once and are deleted by the event loop, or at the latest with the owner of this holder.
class RetiredWidgets final {
public:
    void retire(QWidget* widget)
    {
        widget->hide();
        widget->setParent(&m_holder);
        widget->deleteLater();
    }

private:
    QWidget m_holder;
};
