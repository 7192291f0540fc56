#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLatin1StringView>

// The accessibility of a pressable button that also tells a value ("Selected" on a chosen swatch
// or rating half): Button::accessibleValue() is read as its value, and pressing it clicks it.
template <typename Button>
class ValuedButtonAccessible final : public QAccessibleWidget {
public:
    explicit ValuedButtonAccessible(Button* button)
        : QAccessibleWidget(button, QAccessible::Button)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return static_cast<Button*>(widget())->accessibleValue();
        return QAccessibleWidget::text(kind);
    }

    QStringList actionNames() const override { return { pressAction() }; }
    void doAction(const QString& action) override
    {
        if (action == pressAction())
            static_cast<Button*>(widget())->click();
    }

    // Installs the factory once per process; call from every constructor of Button.
    static void install()
    {
        static const bool installed = [] {
            QAccessible::installFactory(&ValuedButtonAccessible::factory);
            return true;
        }();
        Q_UNUSED(installed);
    }

private:
    static QAccessibleInterface* factory(const QString& className, QObject* object)
    {
        if (object && object->isWidgetType() && className == QLatin1StringView(Button::staticMetaObject.className()))
            return new ValuedButtonAccessible(static_cast<Button*>(object));
        return nullptr;
    }
};
