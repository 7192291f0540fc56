/*
 * Checks LocalizedText's ordering and matching: standardCompare orders titles ignoring case while
 * comparing digit runs by value, and folded and standardContains match text ignoring case and
 * diacritics.
 */
#include "localized_text.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Only the sign of a compare result is checked, so -5 becomes -1 and 0 stays 0.
int sign(int value)
{
    return (value > 0) - (value < 0);
}

TEST(LocalizedTextTest, StandardCompareIgnoresCaseAndComparesDigitRunsByValue)
{
    const struct {
        QString left;
        QString right;
        int order;
    } cases[] {
        { u"Book 2"_s, u"Book 10"_s, -1 },
        { u"apple"_s, u"Apple"_s, 0 },
        { u"alpha"_s, u"Beta"_s, -1 },
        { u"zebra"_s, u"Apple"_s, 1 },
        { u"Emile"_s, u"Émile"_s, -1 }, // accents still tell titles apart
        { u""_s, u"a"_s, -1 },
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(sign(LocalizedText::standardCompare(entry.left, entry.right)), entry.order)
            << entry.left.toStdString() << " / " << entry.right.toStdString();
        // Each pair is also checked reversed, so the comparison must be antisymmetric.
        EXPECT_EQ(sign(LocalizedText::standardCompare(entry.right, entry.left)), -entry.order);
    }
}

TEST(LocalizedTextTest, ContainmentIgnoresCaseAndDiacritics)
{
    EXPECT_EQ(LocalizedText::folded(u"ÉMILE Zoë"_s), LocalizedText::folded(u"emile zoe"_s));
    EXPECT_TRUE(LocalizedText::standardContains(u"Les Rougon-Macquart by Émile Zola"_s, u"EMILE z"_s));
    // Folding must expand "ß" to two letters so that it matches "SS".
    EXPECT_TRUE(LocalizedText::standardContains(u"Straße"_s, u"STRASSE"_s));
    EXPECT_TRUE(LocalizedText::standardContains(u"anything"_s, u""_s));
    EXPECT_FALSE(LocalizedText::standardContains(u"Zola"_s, u"Zolaa"_s));
}

}
