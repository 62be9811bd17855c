#include "ProviderConnections.h"

#include <gtest/gtest.h>

TEST(ProviderAccountTest, AddressShapesAndStartsCountPerUserWhateverThePassword)
{
    const auto account = [](const char *address) { return ProviderConnections::account(QUrl(QString::fromUtf8(address))); };
    const struct { const char *address, *base, *username, *password; } accepted[] = {
        {"http://p.test/NAME/PASS/.1234.ts", "http://p.test", "NAME", "PASS"},
        {"http://p.test//live///NAME//PASS/1234.ts", "http://p.test", "NAME", "PASS"},
        {"http://user:secret@P.TEST:81/N/P/7.ts#part", "http://p.test:81", "N", "P"},
        {"http://[::1]:8000/N/P/7", "http://[::1]:8000", "N", "P"},
        // The stream number may be any Unicode number, encoded or not.
        {"http://p.test/N/P/%D9%A1%D9%A2%D9%A3.ts", "http://p.test", "N", "P"}, {"http://p.test/N/P/\u216b", "http://p.test", "N", "P"},
        // "live" is dropped only as the first piece.
        {"http://p.test/live/live/P/7.ts", "http://p.test", "live", "P"},
        // Encoded twice in the address: the path decodes once, then once more;
        // what is no valid percent-encoding or UTF-8 after the first stays.
        {"http://p.test/live/na%2541me/a%252Bb/1.ts", "http://p.test", "naAme", "a+b"},
        {"http://p.test/live/tail%25/%252/1.ts", "http://p.test", "tail%", "%2"},
        {"http://p.test/live/x%25FFy/ok/1.ts", "http://p.test", "x%FFy", "ok"},
    };
    for (const auto &c : accepted) {
        const auto found = account(c.address);
        ASSERT_TRUE(found.has_value()) << c.address;
        EXPECT_EQ(found->base.toString(QUrl::FullyEncoded), QString::fromUtf8(c.base)) << c.address;
        EXPECT_EQ(std::pair(found->username, found->password), std::pair(QString::fromUtf8(c.username), QString::fromUtf8(c.password))) << c.address;
    }
    for (const char *address : {"http://p.test/live/NAME/PASS/1234.ts?", "http://p.test/movie/NAME/PASS/1234.mkv",
                                "http://p.test/live/NAME/1234.ts", "http://p.test/Live/NAME/PASS/1234.ts",
                                "http://p.test/NAME/PASS/.ts", "http://p.test/NAME/PASS/-12.ts",
                                "//p.test/NAME/PASS/1234.ts", "file:///NAME/PASS/1234.ts",
                                "http://p.test/N/P/\u0661a.ts", "http://p.test/N/P/%E2%80%8B1.ts"})
        EXPECT_FALSE(account(address).has_value()) << address;

    const auto key = [&](const char *address) { return ProviderConnections::accountKey(*account(address)); };
    EXPECT_EQ(key("http://p.test:8080/live/NAME/PASS/1.ts"), key("http://p.test:8080/NAME/OTHER/2.ts"));
    EXPECT_NE(key("http://p.test:8080/NAME/PASS/1.ts"), key("http://p.test:8080/OTHER/PASS/1.ts"));
    EXPECT_NE(key("http://p.test:8080/NAME/PASS/1.ts"), key("http://p.test:8081/NAME/PASS/1.ts"));
}
