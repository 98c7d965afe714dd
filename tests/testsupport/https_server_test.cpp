/*
 * Checks that the HTTPS test server answers a client that trusts its CA and that a client without
 * that CA gets no status. fetch() makes one GET and gives status and body; each runTask() runs it
 * to its end, so the requests arrive in the order written.
 */
#include "testsupport/https_server.h"
#include "testsupport/test_support.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>

#include <gtest/gtest.h>

namespace {
QCoro::Task<std::pair<int, QByteArray>> fetch(QNetworkAccessManager &nam, QUrl url, QString ca)
{
    QNetworkRequest request(url);
    // Without a path the request keeps the default TLS settings, which do not include the test CA.
    if (!ca.isEmpty()) {
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setCaCertificates(QSslConfiguration::systemCaCertificates() + QSslCertificate::fromPath(ca));
        request.setSslConfiguration(conf);
    }
    std::unique_ptr<QNetworkReply> reply(nam.get(request));
    co_await reply.get();
    // With no HTTP answer the attribute is not set and toInt() gives 0, which the last check
    // relies on.
    co_return std::pair{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}

TEST(TestHttpsServer, ServesTrustedClientsOnly)
{
    TestHttpsServer server;
    TestResponse plain;
    plain.body = "hello";
    plain.statedLength = -1; // ends with the connection
    server.route("/a", plain);
    server.route("/chunks", [](const TestRequest &) {
        TestResponse r;
        // Goes out as pieces of 300, 300, 300 and 100 bytes.
        r.body = QByteArray(1000, 'x');
        r.chunkSize = 300;
        r.chunkDelayMs = 5;
        return r;
    });

    QNetworkAccessManager trusting;
    EXPECT_EQ(runTask(fetch(trusting, server.url("/a?x=1"), server.caPath())),
              std::pair(200, QByteArray("hello")));
    EXPECT_EQ(runTask(fetch(trusting, server.url("/chunks"), server.caPath())).second.size(), 1000);
    EXPECT_EQ(runTask(fetch(trusting, server.url("/none"), server.caPath())).first, 404);
    ASSERT_EQ(server.requests.size(), 3);
    EXPECT_EQ(server.requests[0].target, "/a?x=1");

    QNetworkAccessManager systemOnly;
    EXPECT_EQ(runTask(fetch(systemOnly, server.url("/a"), QString())).first, 0); // untrusted: no answer
}
} // namespace
