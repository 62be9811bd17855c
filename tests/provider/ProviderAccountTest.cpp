#include "ProviderConnections.h"

#include <QSet>
#include <gtest/gtest.h>

namespace {

using Account = ProviderConnections::Account;

std::optional<Account> accountOf(const char *address)
{
    return ProviderConnections::account(QUrl(QString::fromUtf8(address)));
}

} // namespace

TEST(ProviderAccountTest, AddressShapes)
{
    const struct { const char *address; const char *base; const char *username; const char *password; } accepted[] = {
        {"http://p.test/live/NAME/PASS/1234.ts", "http://p.test", "NAME", "PASS"},
        {"http://p.test/NAME/PASS/1234.m3u8", "http://p.test", "NAME", "PASS"},
        {"http://p.test/NAME/PASS/1234", "http://p.test", "NAME", "PASS"},
        {"http://p.test/NAME/PASS/.1234.ts", "http://p.test", "NAME", "PASS"},
        {"http://p.test//live///NAME//PASS/1234.ts", "http://p.test", "NAME", "PASS"},
        {"https://p.test:8443/live/N/P/7.ts#part", "https://p.test:8443", "N", "P"},
        {"http://p.test:80/N/P/7.ts", "http://p.test:80", "N", "P"},
        {"http://user:secret@P.TEST:81/N/P/7.ts", "http://p.test:81", "N", "P"},
        {"http://[::1]:8000/N/P/7.ts", "http://[::1]:8000", "N", "P"},
        // "live" is dropped only as the first piece.
        {"http://p.test/live/live/P/7.ts", "http://p.test", "live", "P"},
    };
    for (const auto &c : accepted) {
        SCOPED_TRACE(c.address);
        const auto account = accountOf(c.address);
        ASSERT_TRUE(account.has_value());
        EXPECT_EQ(account->base.toString(QUrl::FullyEncoded), QString::fromUtf8(c.base));
        EXPECT_EQ(account->username, QString::fromUtf8(c.username));
        EXPECT_EQ(account->password, QString::fromUtf8(c.password));
    }

    const char *refused[] = {
        "http://p.test/live/NAME/PASS/1234.ts?token=1",
        "http://p.test/live/NAME/PASS/1234.ts?",
        "http://p.test/get.php?username=N&password=P&type=m3u",
        "http://p.test/movie/NAME/PASS/1234.mkv",
        "http://p.test/live/NAME/1234.ts",
        "http://p.test/Live/NAME/PASS/1234.ts",
        "http://p.test/live/NAME/PASS/12a4.ts",
        "http://p.test/NAME/PASS/.ts",
        "http://p.test/NAME/PASS/...",
        "http://p.test/NAME/PASS/-12.ts",
        "http://p.test/NAME/PASS/1%202.ts",
        "//p.test/NAME/PASS/1234.ts",
        "file:///NAME/PASS/1234.ts",
        "p.test/NAME/PASS/1234.ts",
        "",
    };
    for (const char *address : refused) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(accountOf(address).has_value());
    }
}

TEST(ProviderAccountTest, StreamIdentifierUsesTheUnicodeNumericProperty)
{
    const char *numeric[] = {
        "http://p.test/N/P/\u0661\u0662\u0663.ts",         // Arabic-Indic digits
        "http://p.test/N/P/%D9%A1%D9%A2%D9%A3.ts",          // the same, percent-encoded
        "http://p.test/N/P/\uff11\uff12.ts",               // full-width digits
        "http://p.test/N/P/\u00b2\u00bd.ts",               // superscript two, one half
        "http://p.test/N/P/\u216b",                        // Roman numeral twelve
    };
    for (const char *address : numeric) {
        SCOPED_TRACE(address);
        EXPECT_TRUE(accountOf(address).has_value());
    }
    for (const char *address : {"http://p.test/N/P/\u0661a.ts", "http://p.test/N/P/%E2%80%8B1.ts"}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(accountOf(address).has_value());
    }
}

TEST(ProviderAccountTest, UserNameAndPasswordAreDecodedOnceMore)
{
    const struct { const char *address; const char *username; const char *password; } cases[] = {
        {"http://p.test/live/J%C3%BCrgen/p%40ss%20word/1.ts", "J\u00fcrgen", "p@ss word"},
        // Encoded twice in the address: the path decodes once, then once more.
        {"http://p.test/live/na%2541me/a%252Bb/1.ts", "naAme", "a+b"},
        {"http://p.test/live/a+b/%2525/1.ts", "a+b", "%"},
        // Not valid percent-encoding after the first decoding: kept as it is.
        {"http://p.test/live/50%25off/x%25zz/1.ts", "50%off", "x%zz"},
        {"http://p.test/live/tail%25/%252/1.ts", "tail%", "%2"},
        // Escapes that decode to bytes which are not UTF-8 are kept as well.
        {"http://p.test/live/x%25FFy/ok/1.ts", "x%FFy", "ok"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        const auto account = accountOf(c.address);
        ASSERT_TRUE(account.has_value());
        EXPECT_EQ(account->username, QString::fromUtf8(c.username));
        EXPECT_EQ(account->password, QString::fromUtf8(c.password));
    }
}

TEST(ProviderAccountTest, EqualityAndKey)
{
    const auto live = accountOf("http://p.test:8080/live/NAME/PASS/1234.ts");
    const auto plain = accountOf("http://p.test:8080/NAME/PASS/99.m3u8");
    const auto otherPassword = accountOf("http://p.test:8080/NAME/OTHER/1.ts");
    const auto otherPort = accountOf("http://p.test:8081/NAME/PASS/1.ts");
    ASSERT_TRUE(live && plain && otherPassword && otherPort);
    const QSet<Account> accounts{*live, *plain, *otherPassword, *otherPort};
    EXPECT_EQ(accounts.size(), 3);

    EXPECT_EQ(ProviderConnections::accountKey(*live), QStringLiteral("http://p.test:8080|NAME"));
    // The key leaves the password out: starts on one account count together.
    EXPECT_EQ(ProviderConnections::accountKey(*otherPassword), ProviderConnections::accountKey(*live));
    EXPECT_EQ(ProviderConnections::accountKey(*accountOf("http://p.test/NAME/PASS/1.ts")),
              QStringLiteral("http://p.test|NAME"));
}
