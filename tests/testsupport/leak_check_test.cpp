// Forgets the QNetworkReply of an HTTPS request on purpose. ctest expects LeakSanitizer to report it
// under the settings of test_main.cpp, so that a leaked reply of ours can never pass unseen.
#include "testsupport/https_server.h"
#include "testsupport/test_support.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
// Qt keeps the receivers of processed events in the spare room of the thread's posted-event list,
// where LeakSanitizer takes them for references. Overwrite them with events for a local object.
void overwriteStaleEventReceivers()
{
    QObject sink;
    for (int i = 0; i < 4096; ++i)
        QCoreApplication::postEvent(&sink, new QEvent(QEvent::User));
    QCoreApplication::sendPostedEvents(&sink);
}
} // namespace

TEST(LeakCheck, ForgottenReply)
{
    TestHttpsServer server;
    server.route("/hello", TestResponse::json(R"({"hello":1})"));
    {
        QNetworkAccessManager manager;
        QNetworkRequest request(server.url("/hello"));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromPath(server.caPath()));
        request.setSslConfiguration(tls);
        QNetworkReply *reply = manager.get(request);
        reply->setParent(nullptr); // outlives its manager, and nobody deletes it
        ASSERT_TRUE(spinUntil([reply] { return reply->isFinished(); }));
        EXPECT_EQ(reply->error(), QNetworkReply::NoError);
        EXPECT_EQ(reply->readAll(), R"({"hello":1})");
    }
    spin(300ms);
    overwriteStaleEventReceivers();
}
