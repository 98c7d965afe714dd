/*
 * Checks how routes are kept for an account: added, deduplicated, sealed to disk, read back and
 * removed. The service tests change routes through the route service, then compare its memory with
 * the unsealed file or with a second controller started on the same data. They depend on a
 * signed-in account, whose subject names the file. The document tests at the end leave out disk
 * and account, and turn a store into JSON and back directly. Throughout, a route is identified by
 * its profile together with its source, pasted or from a subscription.
 */
#include "routes/route_store.h"
#include "testsupport/service_fixture.h"

namespace {
// Route i has port 10000 + i, which is also in its tag, so number ranges decide which routes are
// equal: makeRoutes(52, 8) shares routes 52, 53 and 54 with makeRoutes(0, 55). Another `host`
// gives different routes for the same numbers.
QList<ProxyProfile> makeRoutes(int first, int count, const char *host = "r.example.com")
{
    QStringList links;
    for (int i = first; i < first + count; ++i)
        links.append(QString("trojan://secret@%1:%2#Route%2").arg(host).arg(10000 + i));
    QList<ProxyProfile> all;
    // For 55 links the pieces are 20, 20 and 15; `mid` stops at the end of the list, so the last
    // piece may be short.
    for (qsizetype at = 0; at < links.size(); at += 20) // one parse gives at most 20
        all += parseProfiles(links.mid(at, 20).join('\n'));
    return all;
}

// Builds the subscription from a usage line as a server would send it; the total of 100 is looked
// for later in the stored document.
ProxySubscription subscription(const char *url)
{
    return ProxySubscription::fromResponse(QUrl(url), QString("upload=1; download=2; total=100"),
                                           std::nullopt);
}

class ProfileStore : public ServiceTest
{
protected:
    // Signing in gives the subject under which the store file is named, so it has to come before
    // any call of `stored`.
    void SetUp() override { sub = signIn(*controller); }

    // Reads the file on disk and not the service's memory, so a change that was never written
    // shows up. The result is dereferenced unchecked: call it only when the store exists and can
    // be unsealed.
    ordered_json stored() { return *runTask(bench().sealed().unprotect("profiles-" + sub + ".dpapi")); }

    QString sub;
};

TEST_F(ProfileStore, LimitAndDuplicatesPerSource)
{
    EXPECT_EQ(runTask(routes().addProxy(makeRoutes(0, 55))), 55);
    // 55 and 6 would make 61, one more than fits. The batch is refused as a whole, not filled up
    // to the limit, so memory and file both stay at 55.
    EXPECT_EQ(failureOf(routes().addProxy(makeRoutes(55, 6))), "Too many profiles");
    EXPECT_EQ(routes().profiles().size(), 55);
    EXPECT_EQ(stored()["profiles"].size(), 55u);
    EXPECT_FALSE(routes().profilesSaving());

    // Five new and three already stored: 60 in all.
    EXPECT_EQ(runTask(routes().addProxy(makeRoutes(52, 8))), 5);
    EXPECT_EQ(routes().profiles().size(), 60);
    EXPECT_EQ(stored()["profiles"].size(), 60u);
    // Adding only known routes to a full store is no failure: duplicates are taken out before the
    // limit is applied, and the answer is the number added.
    EXPECT_EQ(runTask(routes().addProxy(makeRoutes(0, 2))), 0); // all stored already
}

TEST_F(ProfileStore, SubscriptionRoutesAreTheirOwnSource)
{
    EXPECT_EQ(runTask(routes().addProxy(makeRoutes(0, 2))), 2);
    const ProxySubscription s = subscription("https://sub.example.com/a");
    // The same routes from a subscription are kept beside the pasted ones.
    EXPECT_EQ(runTask(routes().addProxy(makeRoutes(0, 3), QString("https://sub.example.com/a"), s)), 3);
    // The second time the source matches as well, so nothing is new.
    EXPECT_EQ(runTask(routes().addProxy(makeRoutes(0, 3), QString("https://sub.example.com/a"), s)), 0);
    EXPECT_EQ(routes().profiles().size(), 5);
    EXPECT_TRUE(routes().canRefreshSubscription(s.id));

    const ordered_json doc = stored();
    // The two pasted routes stand at 0 and 1 and the subscription's three at 2 to 4, so entry 2 is
    // Route10000 again, this time with a subscription id. A pasted route has no such field at all.
    EXPECT_FALSE(doc["profiles"][0].contains("subscriptionId"));
    EXPECT_EQ(doc["profiles"][2]["subscriptionId"], s.id.toStdString());
    EXPECT_EQ(doc["profiles"][2]["tag"], "Route10000");
    ASSERT_EQ(doc["subscriptions"].size(), 1u);
    EXPECT_EQ(doc["subscriptions"][0]["total"], 100);
    EXPECT_EQ(doc["subscriptionLinks"][s.id.toStdString()], "https://sub.example.com/a");

    // A new start reads the same store back.
    auto restarted = makeController();
    // The second controller has only the files to go by, so what it shows must have been written
    // by the first.
    runTask(restarted->initTask());
    const RouteService &again = *restarted->routes();
    ASSERT_EQ(again.profiles().size(), 5);
    // Compares whole entries in order, subscription ids included, which a comparison of profiles
    // alone would miss.
    EXPECT_EQ(again.entries(), routes().entries());
    EXPECT_EQ(again.entries()[4].subscriptionId, s.id);
    EXPECT_EQ(again.subscriptionUrls().value(s.id), "https://sub.example.com/a");

    // The pasted copy of a route goes; the same route from the subscription stays, with its result.
    const RouteEntry pasted = routes().entries()[0];
    // Entries 0 and 2 hold an equal profile under different keys. Both facts are needed for the
    // removal below to show that it goes by key.
    ASSERT_EQ(pasted.profile, routes().entries()[2].profile);
    ASSERT_NE(routeKey(pasted), routeKey(routes().entries()[2]));
    runTask(routes().removeProxy(pasted));
    ASSERT_EQ(routes().entries().size(), 4);
    // The rest moves up by one: Route10001 pasted, then 10000, 10001 and 10002 from the
    // subscription, so index 1 now holds the subscription's copy of the removed route.
    EXPECT_EQ(routes().entries()[1].profile, pasted.profile);
    EXPECT_EQ(routes().entries()[1].subscriptionId, s.id);
    EXPECT_TRUE(routes().canRefreshSubscription(s.id));
    EXPECT_EQ(stored()["profiles"][0]["tag"], "Route10001");
    EXPECT_FALSE(stored()["profiles"][0].contains("subscriptionId"));
}

TEST_F(ProfileStore, FileSettingsSurviveARestart)
{
    // One XHTTP route with extra and download settings and one TCP route with an HTTP request
    // header: nested settings that a store keeping only the basic fields would lose.
    const QList<ProxyProfile> fromFile = parseProfiles(QString::fromStdString(
        R"({"outbounds":[{"tag":"XH","protocol":"vless","settings":{"vnext":[{"address":"x.example.com","port":443,)"
        R"("users":[{"id":"u","encryption":"none"}]}]},"streamSettings":{"network":"xhttp","security":"tls",)"
        R"("tlsSettings":{"serverName":"x.example.com"},"xhttpSettings":{"path":"/x","extra":{"xPaddingBytes":"10-90",)"
        R"("xmux":{"maxConcurrency":"2-3"},"downloadSettings":{"address":"d.example.com","port":443,"network":"xhttp",)"
        R"("security":"tls","xhttpSettings":{"path":"/d"}}}}}},)"
        R"({"tag":"HD","protocol":"trojan","settings":{"servers":[{"address":"t.example.com","port":80,"password":"pw"}]},)"
        R"("streamSettings":{"network":"tcp","tcpSettings":{"header":{"type":"http","request":{"method":"GET",)"
        R"("path":["/game"],"headers":{"Host":["h.example.com"],"Accept":["*/*"]}}}}}}]})"));
    ASSERT_EQ(fromFile.size(), 2);
    // If parsing had dropped these parts, the comparison after the restart would pass without
    // them, so their presence is required first.
    ASSERT_TRUE(fromFile[0].outbound["streamSettings"]["xhttpSettings"].contains("extra"));
    ASSERT_TRUE(fromFile[1].outbound["streamSettings"]["tcpSettings"].contains("header"));
    EXPECT_EQ(runTask(routes().addProxy(fromFile)), 2);

    auto restarted = makeController();
    runTask(restarted->initTask());
    // Equality covers the whole profile, so a nested value lost or changed on the way through the
    // file fails here.
    EXPECT_EQ(restarted->routes()->profiles(), fromFile);
}

TEST_F(ProfileStore, RemovingTheLastRouteOfASubscriptionDropsIt)
{
    const ProxySubscription s = subscription("https://sub.example.com/b");
    runTask(routes().addProxy(makeRoutes(0, 1), QString("https://sub.example.com/b"), s));
    // A pasted route is left over on purpose: the store is then not empty, and the subscription
    // has to go because its own last route went.
    runTask(routes().addProxy(makeRoutes(5, 1)));
    const RouteEntry fromSubscription = routes().entries()[0];
    runTask(routes().removeProxy(fromSubscription));
    EXPECT_EQ(routes().profiles().size(), 1);
    // The record and its link go together with the route, in memory and in the file, so there is
    // nothing left to refresh.
    EXPECT_TRUE(routes().subscriptions().isEmpty());
    EXPECT_TRUE(routes().subscriptionUrls().isEmpty());
    EXPECT_FALSE(routes().canRefreshSubscription(s.id));
    const ordered_json doc = stored();
    EXPECT_EQ(doc["profiles"].size(), 1u);
    EXPECT_TRUE(doc["subscriptions"].empty());
    EXPECT_TRUE(doc["subscriptionLinks"].empty());
}

// Goes through the refusals one after another: a busy bench, a change already being written, no
// account, and sealing that fails. After each one, routes held before must be unchanged.
TEST_F(ProfileStore, RefusalsAreFailuresAndChangeNothing)
{
    {
        // Holds the bench busy until the end of this block; the additions after it need it
        // released.
        BusyRunner busy(bench());
        EXPECT_EQ(failureOf(routes().addProxy(makeRoutes(0, 1))), "Profile store busy");
    }
    // Another change being written.
    std::optional<std::string> second;
    // Runs while the first addition is being sealed, which is how a second one can be tried in the
    // middle of a write.
    onProtect = [&] {
        // Cleared before the inner call so that the hook runs once and cannot enter itself again.
        onProtect = nullptr;
        second = failureOf(routes().addProxy(makeRoutes(5, 1)));
    };
    // The first addition completes although another was refused during it, and only its own route
    // is stored.
    EXPECT_EQ(runTask(routes().addProxy(makeRoutes(0, 1))), 1);
    EXPECT_EQ(second, "Profile store busy");
    EXPECT_EQ(routes().profiles().size(), 1);

    runTask(account().logoutTask());
    // Without an account there is no store to write to, and the refusal carries the same text as a
    // busy one.
    EXPECT_EQ(failureOf(routes().addProxy(makeRoutes(0, 1))), "Profile store busy");
    EXPECT_TRUE(routes().profiles().isEmpty());

    // Sealing refused: nothing changes in memory.
    signIn(*controller, "second_user");
    // The account signed in here is new and has no store yet, so the missing file checked below
    // proves that the failed addition wrote nothing.
    refuseSealing = true;
    EXPECT_EQ(failureOf(routes().addProxy(makeRoutes(0, 1))), "DPAPI unavailable");
    EXPECT_TRUE(routes().profiles().isEmpty());
    EXPECT_FALSE(routes().profilesSaving());
    EXPECT_FALSE(dataFileExists("profiles-" + *account().subject() + ".dpapi"));
}

TEST_F(ProfileStore, UnreadableStoreIsSetAsideBeforeTheFirstWrite)
{
    runTask(routes().addProxy(makeRoutes(0, 3)));
    runTask(account().logoutTask());
    const QString name = "profiles-" + sub + ".dpapi";
    QFile file(data.dataDir() + "/" + name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The sealed bytes are kept to show later that the file set aside is the old one, byte for
    // byte.
    const QByteArray sealed = file.readAll();
    file.close();

    // Signed in while the key is unusable: the routes cannot be read.
    QFile::rename(keyDir.path() + "/seal.key", keyDir.path() + "/seal.key.away");
    refuseSealing = false;
    runTask(account().loginTask(QString("player_one@example.com"), QString("long-enough-1")));
    // The key returns only after the login has tried to read the store. The routes stay unread,
    // but the next write can seal again.
    QFile::rename(keyDir.path() + "/seal.key.away", keyDir.path() + "/seal.key");
    ASSERT_TRUE(account().signedIn());
    EXPECT_TRUE(routes().profiles().isEmpty());
    // Names the account whose store could not be read, so an empty list is not taken for an
    // account without routes.
    EXPECT_EQ(routes().unreadableStore(), sub);

    // The write that follows must first move the old file out of the way; the new store then holds
    // just the added route.
    EXPECT_EQ(runTask(routes().addProxy(makeRoutes(7, 1))), 1);
    QFile aside(data.dataDir() + "/" + name + ".unreadable");
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), sealed); // the old routes are still there
    EXPECT_EQ(stored()["profiles"].size(), 1u);
}

// A store that unseals into something that is not UTF-8 JSON counts as unreadable: it is set aside,
// never overwritten, and every earlier copy set aside stays.
TEST_F(ProfileStore, StoreThatIsNotJsonIsSetAsideAndEarlierCopiesStay)
{
    const QString name = "profiles-" + sub + ".dpapi";
    // The first text breaks off inside an array. The second has complete JSON structure but holds
    // the byte 0xFF, which can never occur in UTF-8, so a check of the brackets alone would let it
    // pass.
    for (const QByteArray &plain :
         {QByteArray("{\"profiles\":["), QByteArray("{\"profiles\":[],\"x\":\"\xff\"}")}) {
        // The file is replaced while signed out, so that the next login is what reads it.
        runTask(account().logoutTask());
        QFile file(data.dataDir() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Sealed with the proper key, so unsealing succeeds and the fault lies only in the
        // content.
        file.write(*sealer->seal(plain));
        file.close();
        runTask(account().loginTask(QString("player_one@example.com"), QString("long-enough-1")));
        ASSERT_TRUE(account().signedIn());
        EXPECT_EQ(routes().unreadableStore(), sub);
        EXPECT_EQ(runTask(routes().addProxy(makeRoutes(1, 1))), 1);
    }
    // File work may still be going on after the last addition, so it is waited for before looking
    // at the directory.
    filesSettled();
    // Two rounds leave two copies: the first takes the plain suffix and the second, finding it
    // taken, gets ".1".
    for (const QString &aside : {QString(name + ".unreadable"), QString(name + ".unreadable.1")}) {
        QFile file(data.dataDir() + "/" + aside);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << aside.toStdString();
    }
    EXPECT_EQ(stored()["profiles"].size(), 1u);
}

TEST_F(ProfileStore, ReadProfileFile)
{
    QTemporaryDir dir;
    const QString small = dir.path() + "/small.txt", large = dir.path() + "/large.txt";
    QFile f(small);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The last letter takes two bytes in UTF-8, so reading the file in another encoding would
    // change the text.
    f.write("trojan://x@a.example.com:443#Ä");
    f.close();
    QFile g(large);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    // One byte over the limit, the smallest size that has to be refused.
    g.write(QByteArray(profileFileLimit + 1, 'x'));
    g.close();

    // An empty path stands for no file chosen, which gives no text and is not reported as a
    // failure.
    chosenFile = ChannelValue(QString());
    EXPECT_FALSE(runTask(routes().readProfileFile()));
    chosenFile = ChannelValue(small);
    EXPECT_EQ(runTask(routes().readProfileFile()), QString("trojan://x@a.example.com:443#Ä"));
    chosenFile = ChannelValue(large);
    EXPECT_EQ(failureOf(routes().readProfileFile()), "File too large");
}
} // namespace

TEST(RouteStoreDocument, StoredRoutesReadBackUnchanged)
{
    // Header settings reach the parser in different ways here, as query parameters in three kinds
    // of link and as fields inside the encoded JSON of the vmess link, and each has to survive
    // storing.
    const QList<ProxyProfile> links = parseProfiles(
        "vless://11111111-2222-3333-4444-555555555555@x.example.com:80?type=tcp&headerType=http"
        "&host=a.example.com,b.example.com&path=/one,/two#Hdr\n"
        "trojan://pw@t.example.com:443?type=raw&headerType=http&host=cdn.example.net&sni=t.example.com\n"
        "ss://YWVzLTEyOC1nY206c2VjcmV0@s.example.com:8080?type=tcp&headerType=http&path=%2Fa#SS\n"
        "vmess://" +
        QString(
            QByteArray(R"({"add":"v.example.com","port":"443","id":"11111111-2222-3333-4444-555555555555",)"
                       R"("net":"tcp","type":"http","host":"h.example.org","path":"/p","ps":"VM"})")
                .toBase64()));
    RouteStore store;
    for (const ProxyProfile &link : links)
        store.routes.append(RouteEntry{link, QString()});
    // The document goes straight from writer to reader, so a difference comes from the format and
    // not from sealing or files.
    const QList<ProxyProfile> loaded = readRouteStore(routeStoreDocument(store)).profiles();
    ASSERT_EQ(loaded.size(), links.size());
    for (qsizetype i = 0; i < links.size(); ++i) {
        // Makes sure the link had a header to begin with; otherwise equal results would say
        // nothing about it.
        EXPECT_TRUE(links[i].outbound["streamSettings"].dump().find("header") != std::string::npos) << i;
        // A shadowsocks server's keys come back in the JSON reader's order.
        EXPECT_EQ(nlohmann::json(storedRoute(loaded[i])), nlohmann::json(storedRoute(links[i]))) << i;
        // The key has to stay equal too, or a route read back would no longer be recognised as a
        // duplicate when added again.
        EXPECT_EQ(loaded[i].duplicateKey(), links[i].duplicateKey()) << i;
    }
}

TEST(RouteStoreDocument, StoredHeaderIsCheckedAsInAFile)
{
    // Long enough to be refused as a path, while its characters are plain letters, so only the
    // length can be the reason.
    const std::string longPath(2100, 'p');
    // header → the tcpSettings read back, empty when the header is dropped
    const std::pair<std::string, std::string> headers[] = {
        {R"({"type":"none"})", ""},
        {R"({"type":"http","request":{"path":["/a",7]}})", ""},
        {R"({"type":"http","request":{"path":[""]}})", ""},
        {R"({"type":"http","request":{"path":[")" + longPath + R"("]}})", ""},
        {R"({"type":"http","request":"GET /"})", ""},
        {R"({"type":"http","request":{"headers":{"Host":"one.example.com"}}})",
         R"({"header":{"type":"http","request":{"headers":{"Host":["one.example.com"]}}}})"},
        {R"({"type":"http"})", R"({"header":{"type":"http"}})"},
    };
    // Each header is placed in an otherwise valid trojan route, so whatever differs in the result
    // is due to the header.
    for (const auto &[header, kept] : headers) {
        const ordered_json document = ordered_json::parse(
            R"({"profiles":[{"tag":"T","protocol":"trojan","settings":{"servers":[{"address":"t.example.com",)"
            R"("port":443,"password":"pw"}]},"streamSettings":{"network":"tcp","security":"tls",)"
            R"("tcpSettings":{"header":)" +
            header + "}}}]}");
        const QList<ProxyProfile> loaded = readRouteStore(document).profiles();
        // A bad header costs only itself: the route is still loaded.
        ASSERT_EQ(loaded.size(), 1) << header;
        const ordered_json &stream = loaded.front().outbound["streamSettings"];
        // Missing TCP settings are compared as an empty text, so a dropped header must leave no
        // empty object behind. For the single Host text, the reader gives a list of one.
        EXPECT_EQ(stream.contains("tcpSettings") ? stream["tcpSettings"].dump() : "", kept) << header;
    }
}

TEST(RouteStoreDocument, AnEntryRepeatedInOneSourceReadsOnce)
{
    const ProxySubscription s = subscription("https://sub.example.com/c");
    // Left without its closing brace so that a subscription id can be appended; the pasted form
    // adds the brace when the document is put together.
    const std::string route =
        R"({"tag":"T","protocol":"trojan","settings":{"servers":[{"address":"t.example.com","port":443,"password":"pw"}]})";
    const std::string fromSubscription = route + R"(,"subscriptionId":")" + s.id.toStdString() + R"("})";
    // The order is pasted, subscription, pasted, subscription: four entries, of which the last two
    // repeat the first two.
    const ordered_json document =
        ordered_json::parse(R"({"profiles":[)" + route + "}," + fromSubscription + "," + route + "}," +
                            fromSubscription + R"(],"subscriptions":[)" + s.toJson().dump() + "]}");
    const RouteStore loaded = readRouteStore(document);
    // One entry remains for each source, in the order of first appearance. Comparing profiles
    // alone would leave a single route and lose the subscription's copy.
    ASSERT_EQ(loaded.routes.size(), 2);
    EXPECT_EQ(loaded.routes[0].profile, loaded.routes[1].profile);
    EXPECT_TRUE(loaded.routes[0].subscriptionId.isEmpty());
    EXPECT_EQ(loaded.routes[1].subscriptionId, s.id);
    EXPECT_NE(routeKey(loaded.routes[0]), routeKey(loaded.routes[1]));
}
