// The engines: which path names which engine, where the default one is found, what only Xray carries,
// and the configuration in each engine's dialect.
#include "routes/engine.h"
#include "routes/proxy_profiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
struct PathCase
{
    const char *path;
    PathStyle style;
    // None when the path names no engine in that style.
    std::optional<EngineKind> kind;
};

TEST(EngineKindOfPath, ByFileNameAndPathStyle)
{
    // Posix paths must be absolute and end in exactly "xray" or "v2ray", in lower case. Windows
    // paths need a drive letter followed by a slash of either kind, and match xray.exe in any
    // letter case; v2ray.exe is not accepted there. "C:xray.exe" is refused because it is relative
    // to the drive's current folder, and the network share because it has no drive.
    const PathCase cases[] = {
        {"/usr/bin/v2ray", PathStyle::posix, EngineKind::v2ray},
        {"/opt/xray/xray", PathStyle::posix, EngineKind::xray},
        {"/opt/Xray", PathStyle::posix, std::nullopt},
        {"/usr/bin/v2ray-5", PathStyle::posix, std::nullopt},
        {"xray", PathStyle::posix, std::nullopt},
        {"./v2ray", PathStyle::posix, std::nullopt},
        {"", PathStyle::posix, std::nullopt},
        {"C:\\Kestrix\\engine\\xray.exe", PathStyle::posix, std::nullopt},
        {"C:\\Kestrix\\engine\\xray.exe", PathStyle::windows, EngineKind::xray},
        {"c:/tools/XRAY.EXE", PathStyle::windows, EngineKind::xray},
        {"D:\\engine/Xray.Exe", PathStyle::windows, EngineKind::xray},
        {"C:xray.exe", PathStyle::windows, std::nullopt},
        {"\\\\server\\share\\xray.exe", PathStyle::windows, std::nullopt},
        {"xray.exe", PathStyle::windows, std::nullopt},
        {"C:\\v2ray\\v2ray.exe", PathStyle::windows, std::nullopt},
        {"C:\\engine\\xray.exe.bak", PathStyle::windows, std::nullopt},
        {"/usr/bin/xray", PathStyle::windows, std::nullopt},
    };
    for (const PathCase &c : cases)
        EXPECT_EQ(engineKind(c.path, c.style), c.kind) << c.path;
}

TEST(EngineKindOfPath, UsableOnlyAsAnExistingFile)
{
    QTemporaryDir dir;
    // Opening for writing creates each file, empty and without execute permission, so a usable
    // path here means the right name and an existing file, not a program that can run.
    for (const char *name : {"xray", "v2ray", "other"}) {
        QFile f(dir.path() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    EXPECT_TRUE(usableEnginePath(dir.path() + "/xray"));
    EXPECT_TRUE(usableEnginePath(dir.path() + "/./v2ray"));
    EXPECT_FALSE(usableEnginePath(dir.path() + "/other"));
    EXPECT_FALSE(usableEnginePath(dir.path() + "/missing/xray"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("v2ray.d"));
    EXPECT_FALSE(usableEnginePath(dir.path() + "/v2ray.d/../v2ray.d")); // a folder
    // Makes the relative names below point at a file that does exist, so they are refused for
    // being relative and not for being missing.
    QDir::setCurrent(dir.path());
    EXPECT_FALSE(usableEnginePath("xray"));
    EXPECT_FALSE(usableEnginePath("./xray"));
}

// An executable file at `path`.
void program(const QString &path)
{
    // The parent may not exist yet, as with app/engine in the test below.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // A failed ASSERT returns from this helper only; the calling test carries on. It also requires
    // the helper to return void.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n");
    // The search for a default engine skips files that cannot be executed, so the owner's execute
    // bit is added to the permissions already there.
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
}

// Candidates are added from the lowest rank to the highest and none is removed, so each new
// expectation shows the newcomer winning over those before it. The order of the steps is therefore
// part of the test.
TEST(DefaultEngine, BesideTheProgramThenXrayThenV2rayOnTheSearchPath)
{
    QTemporaryDir dir;
    const QString app = dir.path() + "/app";
    const QString first = dir.path() + "/bin1";
    const QString second = dir.path() + "/bin2";
    QDir().mkpath(app);
    QDir().mkpath(first);
    QDir().mkpath(second);
    const QStringList path{first, second};
    EXPECT_EQ(findDefaultEngine(app, path), std::nullopt);

    QFile plain(first + "/xray"); // not executable: not a program
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    program(first + "/v2ray");
    EXPECT_EQ(findDefaultEngine(app, path), first + "/v2ray");
    // The whole search path is tried for xray before v2ray is considered, so xray in the second
    // folder beats v2ray in the first.
    program(second + "/xray");
    EXPECT_EQ(findDefaultEngine(app, path), second + "/xray"); // an Xray before any v2ray
    program(app + "/engine/xray");
    EXPECT_EQ(findDefaultEngine(app, path), app + "/engine/xray");
}

struct CarryCase
{
    const char *name;
    std::string outbound; // a link, or the JSON of a stored outbound
    // Otherwise the exact text that xrayOnlyFeature must return.
    const char *feature;  // empty: v2ray carries it
};

// A leading brace selects JSON, and other text is parsed as a link whose first profile supplies
// the outbound. The text must not be empty, since front() on an empty string is undefined.
ordered_json outboundOf(const std::string &text)
{
    if (text.front() == '{')
        return ordered_json::parse(text);
    return parseProfiles(QString::fromStdString(text)).constFirst().outbound;
}

const std::string uuid = "6f0b4a26-1c3e-4b8f-9d52-7a1e0c9b3d41";

TEST(NeedsXray, FeaturesV2rayCannotCarry)
{
    // Some rows guard against refusing too much: "raw" is another name for tcp, a TLS fingerprint
    // does not call for Xray, and a VMess id without hyphens and in capitals is still a UUID,
    // unlike "player-one". The type "splithttp" is reported under the same name as "xhttp".
    const CarryCase cases[] = {
        {"vless_tls", "vless://" + uuid + "@h.example.com:443?type=tcp&security=tls&sni=h.example.com#A", ""},
        {"vless_ws", "vless://" + uuid + "@h.example.com:443?type=ws&host=cdn.example.com&path=%2Fp#A", ""},
        {"raw_is_tcp", "vless://" + uuid + "@h.example.com:443?type=raw&security=tls#A", ""},
        {"tls_fingerprint", "trojan://p@h.example.com:443?security=tls&fp=chrome#A", ""},
        {"vision_flow", "vless://" + uuid + "@h.example.com:443?security=tls&flow=xtls-rprx-vision#A",
         "XTLS Vision flow"},
        {"reality", "vless://" + uuid + "@h.example.com:443?security=reality&pbk=abc&sni=www.example.com#A",
         "REALITY"},
        {"xhttp", "vless://" + uuid + "@h.example.com:443?type=xhttp&security=tls&path=%2Fx#A", "XHTTP"},
        {"splithttp", "vless://" + uuid + "@h.example.com:443?type=splithttp&security=tls#A", "XHTTP"},
        {"grpc", "vless://" + uuid + "@h.example.com:443?type=grpc&serviceName=s&security=tls#A", "gRPC"},
        {"httpupgrade", "vless://" + uuid + "@h.example.com:80?type=httpupgrade&path=%2Fu#A", "HTTPUpgrade"},
        {"vless_encryption",
         R"({"protocol":"vless","settings":{"vnext":[{"address":"h.example.com","port":443,"users":[{"id":")" +
             uuid + R"(","encryption":"mlkem768x25519plus.native.0rtt.key"}]}]}})",
         "VLESS encryption"},
        {"vmess_custom_id",
         R"({"protocol":"vmess","settings":{"vnext":[{"address":"h.example.com","port":443,"users":[{"id":"player-one"}]}]}})",
         "custom user ID"},
        {"vmess_id_without_hyphens",
         R"({"protocol":"vmess","settings":{"vnext":[{"address":"h.example.com","port":443,"users":[{"id":"6F0B4A261C3E4B8F9D527A1E0C9B3D41"}]}]}})",
         ""},
        {"ss_aead", "ss://aes-256-gcm:pw@s.example.com:8388#S", ""},
        {"ss_chacha", "ss://chacha20-ietf-poly1305:pw@s.example.com:8388#S", ""},
        {"ss_2022", "ss://2022-blake3-aes-128-gcm:a2tra2tra2tra2tra2tra2g==@s.example.com:8388#S",
         "Shadowsocks cipher"},
        {"ss_xchacha",
         R"({"protocol":"shadowsocks","settings":{"servers":[{"address":"s.example.com","port":8388,"method":"XChaCha20-IETF-Poly1305","password":"pw"}]}})",
         "Shadowsocks cipher"},
        {"socks", "socks://u:p@s.example.com:1080#S", ""},
        {"http", "http://u:p@s.example.com:8080#H", ""},
    };
    for (const CarryCase &c : cases) {
        const ordered_json outbound = outboundOf(c.outbound);
        const std::optional<QString> feature = xrayOnlyFeature(outbound);
        // No feature is turned into an empty string to match the table's way of saying that v2ray
        // carries the outbound.
        EXPECT_EQ(feature.value_or(QString()).toStdString(), c.feature) << c.name;
        // The two functions must agree: v2ray carries an outbound exactly when no feature is
        // reported, while Xray carries each row.
        EXPECT_EQ(engineCarries(EngineKind::v2ray, outbound), std::string(c.feature).empty()) << c.name;
        EXPECT_TRUE(engineCarries(EngineKind::xray, outbound)) << c.name;
    }
}

struct DialectCase
{
    const char *name;
    EngineKind kind;
    const char *outbound;
    // None means a configuration with the SOCKS inbound alone.
    std::optional<RouteTarget> target;
    // Only the part after the shared beginning held in `socks`; it closes the inbounds list, first
    // adding the tunnel if there is a target.
    const char *expected;
};

TEST(EngineDialect, ConfigurationInTheEnginesOwnTerms)
{
    const RouteTarget tcpGame{"game.example.com", 27015, RouteTransport::tcp};
    const RouteTarget udpGame{"2001:db8::1", 3074, RouteTransport::udp};
    // The tag is there to be dropped: the expected outbounds do not have it.
    const char *trojan =
        R"({"tag":"proxy","protocol":"trojan","settings":{"servers":[{"address":"r.example.com","port":443,"password":"p"}]}})";
    // Deliberately incomplete JSON that stops after the first inbound, so that a row can go on
    // with "]" or with a comma and a second inbound.
    const char *socks =
        R"({"log":{"loglevel":"none"},"inbounds":[{"port":40001,"listen":"127.0.0.1","protocol":"socks","settings":{"udp":true}})";
    // The same tunnel is spelled differently: Xray takes "tunnel" with allowedNetwork,
    // rewriteAddress and rewritePort, v2ray "dokodemo-door" with network, address and port. For
    // v2ray, "raw" and rawSettings become "tcp" and tcpSettings, and a WebSocket host moves into
    // headers.Host. If that header is already set it wins: a.example.com is dropped and
    // b.example.com stays.
    const DialectCase cases[] = {
        {"xray_socks_only", EngineKind::xray, trojan, std::nullopt,
         R"(],"outbounds":[{"protocol":"trojan","settings":{"servers":[{"address":"r.example.com","port":443,"password":"p"}]}}]})"},
        {"xray_tcp_tunnel", EngineKind::xray, trojan, tcpGame,
         R"(,{"port":40002,"listen":"127.0.0.1","protocol":"tunnel","settings":{"allowedNetwork":"tcp","rewriteAddress":"game.example.com","rewritePort":27015}}],"outbounds":[{"protocol":"trojan","settings":{"servers":[{"address":"r.example.com","port":443,"password":"p"}]}}]})"},
        {"v2ray_udp_tunnel", EngineKind::v2ray, trojan, udpGame,
         R"(,{"port":40002,"listen":"127.0.0.1","protocol":"dokodemo-door","settings":{"address":"2001:db8::1","port":3074,"network":"udp"}}],"outbounds":[{"protocol":"trojan","settings":{"servers":[{"address":"r.example.com","port":443,"password":"p"}]}}]})"},
        {"v2ray_raw_is_tcp", EngineKind::v2ray,
         R"({"protocol":"vmess","streamSettings":{"network":"raw","security":"none","rawSettings":{"header":{"type":"http"}}}})",
         std::nullopt,
         R"(],"outbounds":[{"protocol":"vmess","streamSettings":{"network":"tcp","security":"none","tcpSettings":{"header":{"type":"http"}}}}]})"},
        {"xray_keeps_raw", EngineKind::xray,
         R"({"protocol":"vmess","streamSettings":{"network":"raw","security":"none","rawSettings":{"header":{"type":"http"}}}})",
         std::nullopt,
         R"(],"outbounds":[{"protocol":"vmess","streamSettings":{"network":"raw","security":"none","rawSettings":{"header":{"type":"http"}}}}]})"},
        {"v2ray_ws_host_header", EngineKind::v2ray,
         R"({"protocol":"vmess","streamSettings":{"network":"ws","wsSettings":{"host":"cdn.example.com","path":"/p"}}})",
         std::nullopt,
         R"(],"outbounds":[{"protocol":"vmess","streamSettings":{"network":"ws","wsSettings":{"path":"/p","headers":{"Host":"cdn.example.com"}}}}]})"},
        {"v2ray_ws_header_wins", EngineKind::v2ray,
         R"({"protocol":"vmess","streamSettings":{"network":"ws","wsSettings":{"host":"a.example.com","headers":{"Host":"b.example.com"}}}})",
         std::nullopt,
         R"(],"outbounds":[{"protocol":"vmess","streamSettings":{"network":"ws","wsSettings":{"headers":{"Host":"b.example.com"}}}}]})"},
    };
    for (const DialectCase &c : cases) {
        // The tunnel port and the target are given together or not at all.
        const std::optional<int> tunnel = c.target ? std::optional(40002) : std::nullopt;
        // The comparison is on text, so the order of keys counts as well as their values;
        // ordered_json keeps the outbound's keys in the order they were written.
        EXPECT_EQ(engineConfiguration(c.kind, ordered_json::parse(c.outbound), 40001, tunnel, c.target)
                      .toStdString(),
                  std::string(socks) + c.expected)
            << c.name;
    }
    // Both engines read the configuration as JSON from standard input, but only Xray gets the
    // "run" subcommand, which has to come before its options.
    EXPECT_EQ(engineArguments(EngineKind::xray),
              QStringList({"run", "-format", "json", "-config", "stdin:"}));
    EXPECT_EQ(engineArguments(EngineKind::v2ray), QStringList({"-config", "stdin:", "-format", "json"}));
}
} // namespace
