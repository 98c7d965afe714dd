/*
 * Drives the account form against the fixture's service and checks what it refuses, what it sends
 * and what it clears. fill() brings the form into a mode and types the values, submitTask() runs
 * to its end through runTask(), and the tests then read the workbench message and the requests the
 * service received. An input refused by the form shows as an unchanged request count. One form
 * serves a whole test, so the loops must undo what a round leaves behind.
 */
#include "account/account_form.h"
#include "testsupport/service_fixture.h"

namespace {
const QString usernameText = QStringLiteral("نام کاربری باید ۳ تا ۳۰ حرف انگلیسی، عدد یا آندرلاین باشد.");
const QString phoneText = QStringLiteral("شمارهٔ موبایل را به شکل ۰۹۱۲۱۲۳۴۵۶۷ وارد کن.");
const QString codeText = QStringLiteral("کد پیامک باید پنج رقم باشد.");
const QString emailText =
    QStringLiteral("ایمیل معتبر و رمز عبور ۸ تا ۷۲ نویسه‌ای وارد کن.");

class AccountFormTest : public ServiceTest
{
protected:
    AccountFormTest()
    {
        form.setAccount(&account());
        form.setWorkbench(&bench());
    }

    void fill(
        bool sms, bool registering, const QString &username, const QString &identifier, const QString &secret)
    {
        // Modes come before texts: changing the mode clears fields, so values typed first would be
        // lost. switchMode() only toggles, hence the test of the current mode.
        form.setSmsMode(sms);
        if (form.registerMode() != registering)
            form.switchMode();
        form.setUsername(username);
        form.setIdentifier(identifier);
        form.setSecret(secret);
    }

    AccountForm form;
};

TEST_F(AccountFormTest, ChecksWhatWasTypedBeforeAnythingIsSent)
{
    struct Case
    {
        const char *name;
        bool sms;
        bool registering;
        QString username, identifier, secret;
        QString message;   // shown, and nothing sent; empty: sent
        const char *path;  // where it went
        const char *field; // the value that reached the service ...
        QString sent;      // ... normalised
    };
    // 70 letters and two emoji are 72 code points but 74 QChar units and 78 UTF-8 bytes. The form
    // must accept pw72 and refuse pw73, so the limit of 72 counts code points.
    const QString pw72 = QString(70, 'p') + QStringLiteral("😀😀");
    const QString pw73 = pw72 + "p";
    const Case cases[] = {
        {"short username", true, true, " ab ", "09121234567", "", usernameText, nullptr, nullptr, {}},
        {"long username",
         false,
         true,
         QString(31, 'a'),
         "a@b.co",
         "password",
         usernameText,
         nullptr,
         nullptr,
         {}},
        {"persian username",
         false,
         true,
         QStringLiteral("کاربر"),
         "a@b.co",
         "password",
         usernameText,
         nullptr,
         nullptr,
         {}},
        {"plus 98", true, false, "", "+989121234567", "", phoneText, nullptr, nullptr, {}},
        {"ten digits", true, false, "", "0912123456", "", phoneText, nullptr, nullptr, {}},
        {"persian digits",
         true,
         false,
         "",
         QStringLiteral(" ۰۹۱۲۱۲۳۴۵۶۷ "),
         "",
         {},
         "/auth/otp/request",
         "phone",
         "09121234567"},
        {"arabic digits",
         true,
         true,
         " gamer_1 ",
         QStringLiteral("٠٩١٢١٢٣٤٥٦٧"),
         "",
         {},
         "/auth/otp/request",
         "phone",
         "09121234567"},
        {"seven", false, true, "gamer", "a@b.co", "1234567", emailText, nullptr, nullptr, {}},
        {"eight",
         false,
         true,
         "gamer",
         " a@b.co ",
         "12345678",
         {},
         "/auth/register/email",
         "email",
         "a@b.co"},
        {"72 with emoji",
         false,
         true,
         "gamer2",
         "c@d.co",
         pw72,
         {},
         "/auth/register/email",
         "password",
         pw72},
        {"73 with emoji", false, true, "gamer", "a@b.co", pw73, emailText, nullptr, nullptr, {}},
        {"bad email", false, true, "gamer", "a@b", "12345678", emailText, nullptr, nullptr, {}},
        {"sign-in unchecked", false, false, "", " x@y ", "", {}, "/auth/login", "email", "x@y"},
    };
    for (const Case &c : cases) {
        fill(c.sms, c.registering, c.username, c.identifier, c.secret);
        // A known text replaces the notice of the previous case, which may be the very one
        // expected next.
        bench().setMessage("before");
        const qsizetype before = service->received.size();
        runTask(form.submitTask());
        if (!c.message.isEmpty()) {
            EXPECT_EQ(bench().message(), c.message) << c.name;
            EXPECT_EQ(service->received.size(), before) << c.name;
            continue;
        }
        // Has to be fatal: with a wrong count, last() would read another case's request or an
        // empty list.
        ASSERT_EQ(service->received.size(), before + 1) << c.name;
        EXPECT_EQ(service->received.last().path, c.path) << c.name;
        const ordered_json body = ordered_json::parse(service->received.last().body.toStdString());
        EXPECT_EQ(QString::fromStdString(body.value(c.field, std::string())), c.sent) << c.name;
        // A sent SMS request leaves the form waiting for the code; the next case has to start from
        // the number again.
        form.changeNumber();
    }
}

TEST_F(AccountFormTest, SmsSignInAndRegistrationThroughTheCode)
{
    // Registration goes first, so that the second round signs in with a number that already has an
    // account.
    for (const bool registering : {true, false}) {
        fill(true, registering, "phone_player", QStringLiteral("۰۹۱۲۵۵۵۱۲۳۴"), "");
        runTask(form.submitTask());
        ASSERT_TRUE(form.codeSent()) << bench().message().toStdString();
        EXPECT_EQ(bench().message(), QStringLiteral("کد پیامکی ارسال شد."));
        form.setSecret("12");
        runTask(form.submitTask());
        EXPECT_EQ(bench().message(), codeText);
        // The code typed in Arabic-Indic digits.
        QString code = service->lastCode("09125551234");
        // Shifts each ASCII digit into the block that starts at U+0660: '5' gives 0x0660 + 5 =
        // U+0665.
        for (QChar &ch : code)
            ch = QChar(0x0660 + (ch.unicode() - u'0'));
        form.setSecret(code);
        runTask(form.submitTask());
        ASSERT_TRUE(account().signedIn()) << bench().message().toStdString();
        // Still signed in, the second round would pass its signedIn() check whatever the form did.
        runTask(account().logoutTask());
    }
}

TEST_F(AccountFormTest, ModeChangesClearTheFormAndTheNotice)
{
    fill(true, false, "", "09121234567", "");
    runTask(form.submitTask());
    ASSERT_TRUE(form.codeSent());
    form.setSecret("12345");

    form.switchMode(); // to registration: the number stays, the code goes
    EXPECT_TRUE(form.registerMode());
    EXPECT_FALSE(form.codeSent());
    EXPECT_EQ(form.secret(), QString());
    EXPECT_EQ(form.identifier(), "09121234567");
    EXPECT_EQ(bench().message(), QString());

    // Secret and notice are empty after switchMode(), so they are set again to show that
    // setSmsMode() clears them too, along with the number that switchMode() kept.
    form.setSecret("x");
    bench().setMessage("note");
    form.setSmsMode(false);
    EXPECT_EQ(form.identifier(), QString());
    EXPECT_EQ(form.secret(), QString());
    EXPECT_EQ(bench().message(), QString());

    // A failed code request leaves the number editable.
    ServiceFault fault;
    fault.reply = ServiceReply::error(500, "down");
    service->setFault("POST", "/auth/otp/request", fault);
    fill(true, false, "", "09121234567", "");
    runTask(form.submitTask());
    EXPECT_FALSE(form.codeSent());
    EXPECT_EQ(bench().message(), Workbench::genericFailureText());
}

TEST_F(AccountFormTest, NothingIsSentWhileAWorkflowRuns)
{
    fill(false, false, "", "a@b.co", "whatever");
    const qsizetype before = service->received.size();
    {
        BusyRunner busy(bench());
        runTask(form.submitTask());
        EXPECT_EQ(service->received.size(), before);
    }
    // The inner block has ended the busy state and the form kept its values, so the same submit
    // now goes out.
    runTask(form.submitTask());
    EXPECT_EQ(service->received.size(), before + 1);
}
} // namespace
