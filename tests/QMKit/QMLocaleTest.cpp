/*
 * Checks that the language code is the first entry of "AppleLanguages" in the global defaults
 * domain, and "en" when that value is an empty list, is no list or does not start with text.
 */
#include "QMLocale.h"

#include "Platform/UserDefaults.h"

#include <gtest/gtest.h>

using platform::UserDefaults;

TEST(QMLocale, FirstPreferredLanguageOrEnglish)
{
    UserDefaults &defaults = UserDefaults::standard();
    const QString global = UserDefaults::globalDomainName();
    struct Case {
        const char *name;
        QVariant languages;
        const char *expected;
    } const cases[] = {
        {"list", QVariantList{"de", "en"}, "de"},
        {"single", QVariantList{"pt-BR"}, "pt-BR"},
        {"empty list", QVariantList{}, "en"},
        {"not a list", QStringLiteral("fr"), "en"},
        {"first entry not text", QVariantList{qint64(3), "fr"}, "en"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(defaults.setPersistentDomain({{QStringLiteral("AppleLanguages"), c.languages}}, global));
        EXPECT_EQ(QMLocale::currentLanguageCode(), QLatin1String(c.expected)) << c.name;
    }
    // The standard defaults are shared, so the last case must not stay behind for later tests.
    defaults.removePersistentDomain(global);
}
