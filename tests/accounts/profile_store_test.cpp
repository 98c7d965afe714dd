/*
 * Checks how an account's routes and subscriptions are added, limited, removed and kept in its
 * sealed store, and how a chosen file of links is read. Each ProfileStore test begins signed in,
 * because the store is named after the account's subject. The tests change routes through addProxy
 * and removeProxy, then compare the controller's lists with the JSON unsealed from disk. An
 * operation that is refused or fails must leave the lists in memory as they were.
 */
#include "accounts/accounts_fixture.h"
#include "core/profile_store.h"

namespace {
// The number of a route sets both its port and its tag, so overlapping ranges give equal routes:
// routes(52, 8) covers ports 10052 to 10059 and shares 10052 to 10054 with routes(0, 55).
QList<ProxyProfile> routes(int first, int count, const char *host = "r.example.com")
{
    QStringList links;
    for (int i = first; i < first + count; ++i)
        links.append(QString("trojan://secret@%1:%2#Route%2").arg(host).arg(10000 + i));
    QList<ProxyProfile> all;
    // For 55 links the batches hold 20, 20 and 15, since mid() stops at the end of the list.
    for (qsizetype at = 0; at < links.size(); at += 20) // one parse gives at most 20
        all += ProxyProfile::parse(links.mid(at, 20).join('\n'));
    return all;
}

// The usage text is parsed into the subscription, and its total of 100 is looked up in the store
// later.
ProxySubscription subscription(const char *url)
{
    return ProxySubscription::fromResponse(QUrl(url), QString("upload=1; download=2; total=100"), std::nullopt);
}

class ProfileStore : public AccountsTest
{
protected:
    void SetUp() override { sub = signIn(*controller); }

    // Unseals the file anew at each call. The result is dereferenced unchecked, so a readable
    // store must have been written before.
    ordered_json stored() { return *runTask(controller->_unprotect("profiles-" + sub + ".dpapi")); }

    QString sub;
};

TEST_F(ProfileStore, LimitAndDuplicatesPerSource)
{
    EXPECT_EQ(runTask(controller->addProxy(routes(0, 55))), 55);
    // 55 and 6 make 61, one over the limit of 60. The whole batch is refused, not just the route
    // that is too many.
    EXPECT_EQ(failureOf(controller->addProxy(routes(55, 6))),
              "Too many profiles");
    EXPECT_EQ(controller->profiles.size(), 55);
    EXPECT_EQ(stored()["profiles"].size(), 55u);
    // A failed add must clear this flag, or the next add would be refused as busy.
    EXPECT_FALSE(controller->profilesSaving);

    // Five new and three already stored: 60 in all.
    EXPECT_EQ(runTask(controller->addProxy(routes(52, 8))), 5);
    EXPECT_EQ(controller->profiles.size(), 60);
    EXPECT_EQ(stored()["profiles"].size(), 60u);
    EXPECT_EQ(runTask(controller->addProxy(routes(0, 2))), 0); // all stored already
}

TEST_F(ProfileStore, SubscriptionRoutesAreTheirOwnSource)
{
    EXPECT_EQ(runTask(controller->addProxy(routes(0, 2))), 2);
    const ProxySubscription s = subscription("https://sub.example.com/a");
    // The same routes from a subscription are kept beside the pasted ones.
    EXPECT_EQ(runTask(controller->addProxy(routes(0, 3), QString("https://sub.example.com/a"), s)), 3);
    // Within one subscription the same routes count as duplicates again.
    EXPECT_EQ(runTask(controller->addProxy(routes(0, 3), QString("https://sub.example.com/a"), s)), 0);
    EXPECT_EQ(controller->profiles.size(), 5);
    EXPECT_TRUE(controller->canRefreshSubscription(s.id));

    const ordered_json doc = stored();
    // The two pasted routes come first and have no such key. The subscription's three follow at 2
    // to 4, starting again with Route10000.
    EXPECT_FALSE(doc["profiles"][0].contains("subscriptionId"));
    EXPECT_EQ(doc["profiles"][2]["subscriptionId"], s.id.toStdString());
    EXPECT_EQ(doc["profiles"][2]["tag"], "Route10000");
    ASSERT_EQ(doc["subscriptions"].size(), 1u);
    EXPECT_EQ(doc["subscriptions"][0]["total"], 100);
    // The link is stored as well, so that the subscription can still be refreshed after a restart.
    EXPECT_EQ(doc["subscriptionLinks"][s.id.toStdString()], "https://sub.example.com/a");

    // A new start reads the same store back.
    auto restarted = makeController();
    runTask(restarted->initTask());
    ASSERT_EQ(restarted->profiles.size(), 5);
    EXPECT_EQ(restarted->profileSubscription.value(restarted->profiles[4]), s.id);
    EXPECT_EQ(restarted->subscriptionUrls.value(s.id), "https://sub.example.com/a");
}

TEST_F(ProfileStore, RemovingTheLastRouteOfASubscriptionDropsIt)
{
    const ProxySubscription s = subscription("https://sub.example.com/b");
    runTask(controller->addProxy(routes(0, 1), QString("https://sub.example.com/b"), s));
    runTask(controller->addProxy(routes(5, 1)));
    // The subscription's route was added first, so it is at index 0.
    const ProxyProfile fromSubscription = controller->profiles[0];
    controller->activeProfile = fromSubscription;
    const int generation = controller->proxyGeneration;
    runTask(controller->removeProxy(fromSubscription));
    EXPECT_FALSE(controller->activeProfile); // the active route was stopped
    EXPECT_EQ(controller->proxyGeneration, generation + 1);
    EXPECT_EQ(controller->profiles.size(), 1);
    // No other route belonged to the subscription, so its entry and its link go too, in memory and
    // in the store.
    EXPECT_TRUE(controller->subscriptions.isEmpty());
    EXPECT_TRUE(controller->subscriptionUrls.isEmpty());
    EXPECT_FALSE(controller->canRefreshSubscription(s.id));
    const ordered_json doc = stored();
    EXPECT_EQ(doc["profiles"].size(), 1u);
    EXPECT_TRUE(doc["subscriptions"].empty());
    EXPECT_TRUE(doc["subscriptionLinks"].empty());
}

TEST_F(ProfileStore, RefusalsAreFailuresAndChangeNothing)
{
    struct Case
    {
        const char *name;
        std::function<void(KestrixController &)> set;
    };
    for (const Case &c : {Case{"busy", [](KestrixController &k) { k.busy = true; }},
                          Case{"saving", [](KestrixController &k) { k.profilesSaving = true; }},
                          Case{"signed_out", [](KestrixController &k) { k.accessToken.reset(); }}}) {
        // Each case has its own controller and account, so no flag or store file carries over to
        // the next.
        auto k = makeController();
        signIn(*k, QString("user_") + c.name);
        c.set(*k);
        EXPECT_EQ(failureOf(k->addProxy(routes(0, 1))),
                  "Profile store busy")
            << c.name;
        EXPECT_TRUE(k->profiles.isEmpty());
        // accountSub can be read even in "signed_out", which resets only the access token.
        EXPECT_FALSE(dataFileExists("profiles-" + *k->accountSub + ".dpapi"));
    }

    // Sealing refused: nothing changes in memory.
    refuseSealing = true;
    // The store is sealed before the lists change, so a failure here leaves nothing to roll back.
    EXPECT_EQ(failureOf(controller->addProxy(routes(0, 1))),
              "DPAPI unavailable");
    EXPECT_TRUE(controller->profiles.isEmpty());
    EXPECT_FALSE(controller->profilesSaving);
}

TEST_F(ProfileStore, UnreadableStoreIsSetAsideBeforeTheFirstWrite)
{
    runTask(controller->addProxy(routes(0, 3)));
    // Signing out clears the routes from memory but leaves their store on disk.
    runTask(controller->logoutTask());
    const QString name = "profiles-" + sub + ".dpapi";
    QFile file(data.dataDir() + "/" + name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray sealed = file.readAll();
    file.close();

    // Signed in while the key is unusable: the routes cannot be read.
    QFile::rename(keyDir.path() + "/seal.key", keyDir.path() + "/seal.key.away");
    refuseSealing = false;
    runTask(controller->loginTask(QString("player_one@example.com"), QString("long-enough-1")));
    QFile::rename(keyDir.path() + "/seal.key.away", keyDir.path() + "/seal.key");
    ASSERT_TRUE(controller->signedIn());
    // Empty here means that the store could not be read, not that it has no routes, so the next
    // save must not overwrite it.
    EXPECT_TRUE(controller->profiles.isEmpty());

    EXPECT_EQ(runTask(controller->addProxy(routes(7, 1))), 1);
    QFile aside(data.dataDir() + "/" + name + ".unreadable");
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), sealed); // the old routes are still there
    // The new store holds only the added route. The three old ones are not merged in.
    EXPECT_EQ(stored()["profiles"].size(), 1u);
}

TEST_F(ProfileStore, ReadProfileFile)
{
    QTemporaryDir dir;
    const QString small = dir.path() + "/small.txt", large = dir.path() + "/large.txt";
    QFile f(small);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The letter outside ASCII shows that the bytes are decoded as UTF-8.
    f.write("trojan://x@a.example.com:443#Ä");
    f.close();
    QFile g(large);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    // One byte over the limit is enough to be refused.
    g.write(QByteArray(profileFileLimit + 1, 'x'));
    g.close();

    // Without a chosen path the task ends with no text and does not fail.
    chosenFile = ChannelValue(QString());
    EXPECT_FALSE(runTask(controller->readProfileFile()));
    chosenFile = ChannelValue(small);
    EXPECT_EQ(runTask(controller->readProfileFile()), QString("trojan://x@a.example.com:443#Ä"));
    chosenFile = ChannelValue(large);
    EXPECT_EQ(failureOf(controller->readProfileFile()),
              "File too large");
}
} // namespace
