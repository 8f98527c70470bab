// The rules that keep other web pages out, each on its own.
#include "service/guard.h"

#include <gtest/gtest.h>

using namespace service;

// The port, the brackets and a trailing dot are dropped and letters are lower-cased, so
// "LocalHost.:8080" compares equal to "localhost". Malformed input comes back empty rather than as
// a partial name.
TEST(ServiceGuard, HostHeaderReadsAsItsHostPart)
{
    const struct {
        const char* header;
        const char* host; // "" when malformed
    } cases[] = {
        { "127.0.0.1:8080", "127.0.0.1" },
        { "localhost", "localhost" },
        { "LocalHost.:8080", "localhost" },
        { "[::1]:8080", "::1" },
        { "[::1]", "::1" },
        { "kasa-1.magaza.lan", "kasa-1.magaza.lan" },
        { "::1", "" }, // IPv6 without brackets
        { "[::1", "" },
        { "[::1]x", "" },
        { "a:b", "" },
        { "a:99999", "" },
        { "evil.example/x", "" },
        { "ş.example", "" },
        { "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(hostOfHeader(c.header).toStdString(), std::string(c.host));
    }
}

TEST(ServiceGuard, OnlyTheServicesOwnNamesAreHosts)
{
    // Loopback addresses are left out of this list yet expected to pass below. "Kasa" is given
    // with a capital to show that case matters neither in the configured name nor in the header.
    const HostRule rule
        = HostRule::only({ QStringLiteral("192.168.1.20"), QStringLiteral("Kasa") });
    const struct {
        QByteArray header;
        bool allowed;
    } cases[] = {
        { "127.0.0.1:8080", true }, { "127.8.9.1", true }, // all of 127/8 is loopback
        { "[::1]:8080", true }, { "192.168.1.20:8080", true }, { "kasa:8080", true },
        { "KASA", true },
        // DNS rebinding: a site's own name that now resolves to this machine.
        { "attacker.example", false }, { "attacker.example:8080", false },
        { "192.168.1.21", false }, { "localhost.attacker.example", false }, { "", false },
        { QByteArray(), true }, // no Host header at all: no browser sends that
    };
    // The table holds both an empty header, refused, and a null QByteArray, allowed: the rule has
    // to tell a blank Host from an absent one, so isEmpty() alone would not do.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.toStdString());
        EXPECT_EQ(rule.allowed(c.header), c.allowed);
    }
}

TEST(ServiceGuard, AnOriginMustBeTheServicesOwnOrTheConfiguredOne)
{
    const struct {
        QByteArray origin;
        QByteArray host;
        bool https;
        const char* cors;
        bool allowed;
    } cases[] = {
        { QByteArray(), "127.0.0.1:8080", false, "", true }, // a till or curl: no Origin
        { "http://127.0.0.1:8080", "127.0.0.1:8080", false, "", true }, // the admin page
        { "HTTP://127.0.0.1:8080", "127.0.0.1:8080", false, "", true },
        { "https://127.0.0.1:8080", "127.0.0.1:8080", false, "", false }, // another scheme
        { "https://kasa:8443", "kasa:8443", true, "", true },
        { "http://127.0.0.1:9090", "127.0.0.1:8080", false, "", false }, // another port
        { "https://evil.example", "127.0.0.1:8080", false, "", false },
        { "null", "127.0.0.1:8080", false, "", false }, // a sandboxed frame, a file
        { "https://pos.magaza.lan", "127.0.0.1:8080", false, "https://pos.magaza.lan", true },
        { "https://evil.example", "127.0.0.1:8080", false, "https://pos.magaza.lan", false },
        { "http://127.0.0.1:8080", "", false, "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin.toStdString() + " / " + c.host.toStdString());
        // An empty cors value stands for no configured origin, and must not let a foreign origin
        // through.
        EXPECT_EQ(originAllowed(c.origin, c.host, c.https, QString::fromLatin1(c.cors)), c.allowed);
    }
}

// An HTML form can send only the first three types refused below, while a script sending JSON
// across origins needs a CORS preflight first. "application/json-seq" shows that a prefix match is
// not enough, and a missing type is refused too.
TEST(ServiceGuard, AWriteMustSayItIsJson)
{
    EXPECT_TRUE(isJsonContentType("application/json"));
    EXPECT_TRUE(isJsonContentType("Application/JSON; charset=utf-8"));
    for (const QByteArray& form :
        { QByteArray("text/plain"), QByteArray("application/x-www-form-urlencoded"),
            QByteArray("multipart/form-data"), QByteArray("application/json-seq"), QByteArray() })
        EXPECT_FALSE(isJsonContentType(form)) << form.toStdString();
}
