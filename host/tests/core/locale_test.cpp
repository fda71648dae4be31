// The user's POSIX locale names as the locale name handed to the web view engine.
#include <gtest/gtest.h>

#include "core/locale.hpp"

namespace {

// Runs single POSIX names through locale_name and lists of names through preferred_locale_name,
// against fixed expected results; a name with no usable form must give an empty optional, not a
// fallback locale.
TEST(Locale, PosixNamesBecomeLocaleNames) {
  struct Row { const char* posix; const char* expected; };  // nullptr: nothing
  const Row rows[] = {
      {"en_US.UTF-8", "en-US"},
      {"en_US", "en-US"},
      {"de", "de"},
      {"pt_BR.utf8", "pt-BR"},
      {"fr_FR.ISO-8859-1@euro", "fr-FR"},
      {"sr_RS@latin", "sr-Latn-RS"},
      {"uz_UZ.UTF-8@cyrillic", "uz-Cyrl-UZ"},
      {"ast_ES.UTF-8", "ast-ES"},
      {"es_419", "es-419"},
      {"EN_us", "en-US"},
      {"C", nullptr},
      {"C.UTF-8", nullptr},
      {"POSIX", nullptr},
      {"", nullptr},
      {"e", nullptr},
      {"en_USA", nullptr},
      {"en_U1", nullptr},
      {"e1_US", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.posix);
    auto name = velmora::locale_name(row.posix);
    if (row.expected) {
      // Ends the whole test on failure, since reading *name from an empty optional is undefined.
      ASSERT_TRUE(name.has_value());
      EXPECT_EQ(*name, row.expected);
    } else {
      // The streamed *name is evaluated only when the expectation fails, which is when name holds
      // a value.
      EXPECT_FALSE(name.has_value()) << *name;
    }
  }
}

TEST(Locale, FirstUsableNameOfTheListWins) {
  // C gives nothing and is skipped; nb_NO stands before en_US, so list order decides.
  EXPECT_EQ(velmora::preferred_locale_name({"C", "nb_NO.UTF-8", "en_US"}), "nb-NO");
  EXPECT_EQ(velmora::preferred_locale_name({"en_GB.UTF-8", "en_GB", "en", "C"}), "en-GB");
  EXPECT_FALSE(velmora::preferred_locale_name({"C", "POSIX"}).has_value());
  EXPECT_FALSE(velmora::preferred_locale_name({}).has_value());
}

}  // namespace
