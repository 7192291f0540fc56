#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QStringView>
#include <QVariantMap>

#include <optional>

// The user's browsing and appearance choices. Each is a closed set of cases whose stored value (rawValue)
// is what the settings table and the launch cache hold, and is also its identity. The classes convert
// implicitly to their Value, so they compare, switch and assign like plain enumerations.

// The library section shown in the main window.
class LibraryTab final {
public:
    enum Value { books, insights, audio };

    constexpr LibraryTab() = default;
    constexpr LibraryTab(Value value)
        : m_value(value)
    {
    }
    constexpr operator Value() const { return m_value; }

    QString rawValue() const;
    // Exactly a stored value (case-sensitive, untrimmed), or nothing.
    static std::optional<LibraryTab> fromRawValue(QStringView text);
    static const QList<LibraryTab>& allCases();

private:
    Value m_value {};
};

// The status filter of the sidebar; its status word and label depend on the section.
class LibraryShelf final {
public:
    enum Value { read, didNotFinish, toRead, active, hidden, all };

    constexpr LibraryShelf() = default;
    constexpr LibraryShelf(Value value)
        : m_value(value)
    {
    }
    constexpr operator Value() const { return m_value; }

    QString rawValue() const;
    static std::optional<LibraryShelf> fromRawValue(QStringView text);
    static const QList<LibraryShelf>& allCases();

    // The status word the titles of this shelf carry in the library, or nothing for hidden and all.
    std::optional<QString> databaseValue(LibraryTab tab) const;
    QString label(LibraryTab tab) const;

private:
    Value m_value {};
};

// The order of the library grid.
class LibrarySort final {
public:
    enum Value { recent, title, rating };

    constexpr LibrarySort() = default;
    constexpr LibrarySort(Value value)
        : m_value(value)
    {
    }
    constexpr operator Value() const { return m_value; }

    QString rawValue() const;
    static std::optional<LibrarySort> fromRawValue(QStringView text);
    static const QList<LibrarySort>& allCases();

private:
    Value m_value {};
};

// The sidebar's colour scheme.
class SidebarAppearance final {
public:
    enum Value { snow, fjord, pine, cabin, glass };

    constexpr SidebarAppearance() = default;
    constexpr SidebarAppearance(Value value)
        : m_value(value)
    {
    }
    constexpr operator Value() const { return m_value; }

    QString rawValue() const;
    static std::optional<SidebarAppearance> fromRawValue(QStringView text);
    static const QList<SidebarAppearance>& allCases();

    // The dark schemes (fjord, pine, cabin) carry light text, so the sidebar picks its colour set by this.
    bool usesDarkForeground() const;

private:
    Value m_value {};
};

// The palette accent colour.
class AccentColorChoice final {
public:
    enum Value { snow, fjord, pine, cabin };

    constexpr AccentColorChoice() = default;
    constexpr AccentColorChoice(Value value)
        : m_value(value)
    {
    }
    constexpr operator Value() const { return m_value; }

    QString rawValue() const;
    static std::optional<AccentColorChoice> fromRawValue(QStringView text);
    static const QList<AccentColorChoice>& allCases();

    // Opaque sRGB.
    QColor color() const;

    // Reads the stored accent text, which may also hold a colour name from earlier versions; never fails.
    static AccentColorChoice storedChoice(const std::optional<QString>& text);

private:
    Value m_value {};
};

// A free accent colour: sRGB components meant to lie in 0...1.
class CustomAccentColor final {
public:
    // Each component made safe: not finite or at most 0 gives 0, above 1 gives 1.
    CustomAccentColor(double red, double green, double blue);

    // The colour's sRGB components, made safe; alpha is dropped. A colour that cannot be converted
    // (an invalid QColor) gives the fjord palette colour.
    explicit CustomAccentColor(const QColor& color);

    // Keyed form: the reals "red", "green" and "blue", all required; read back as they are, unclamped.
    QVariantMap encoded() const;
    static CustomAccentColor decoded(const QVariantMap& container);

    double red() const { return m_red; }
    double green() const { return m_green; }
    double blue() const { return m_blue; }

    bool operator==(const CustomAccentColor&) const = default;

private:
    struct Raw { };
    CustomAccentColor(Raw, double red, double green, double blue)
        : m_red(red)
        , m_green(green)
        , m_blue(blue)
    {
    }

    double m_red;
    double m_green;
    double m_blue;
};

// The typeface of the interface. Families Debian lacks are substituted by fontconfig.
class InterfaceFontChoice final {
public:
    enum Value { system, avenirNext, helveticaNeue, charter, georgia, baskerville, gillSans, futura, optima, palatino };

    constexpr InterfaceFontChoice() = default;
    constexpr InterfaceFontChoice(Value value)
        : m_value(value)
    {
    }
    constexpr operator Value() const { return m_value; }

    QString rawValue() const;
    QString id() const { return rawValue(); }
    static std::optional<InterfaceFontChoice> fromRawValue(QStringView text);
    static const QList<InterfaceFontChoice>& allCases();

    // The display name, which is also the font family asked for.
    QString label() const;

    // The interface font at `size` pixels (one macOS point is one logical pixel): the application's default
    // family for system, otherwise the family named by label().
    QFont font(qreal size, QFont::Weight weight) const;

private:
    Value m_value {};
};
