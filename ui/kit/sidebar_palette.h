#pragma once

#include <QColor>

// The sidebar's eight colours, in this order; the sidebar fills them for its appearance.
struct QuorvelSidebarPalette {
    QColor foreground;
    QColor muted;
    QColor searchForeground;
    QColor searchMuted;
    QColor searchFill;
    QColor border;
    QColor selection;
    QColor hover;

    // Ink text on white: ink, ink 0.62, ink, ink 0.55, white, black 0.08, black 0.06, black 0.035.
    static const QuorvelSidebarPalette& defaults();

    bool operator==(const QuorvelSidebarPalette&) const = default;
};
