// Kills a writer of the state files with SIGKILL at random moments and checks, after every restart,
// that each file holds the last completed version or the one being written.
//
//   state_soak [--kills N] [--seed S] [--dir D]   the parent (a fresh temporary folder unless --dir)
//   state_soak --child D                          the writer
//
// The writer prints, each line flushed: "state FILE V" at start (V a number, "missing" or
// "unreadable"), then "begin FILE V" and "done FILE V" around every write.
#include "account/account_service.h"
#include "account/account_session.h"
#include "core/tasks.h"
#include "core/workbench.h"
#include "dns/dns_service.h"
#include "host/linux/sodium_sealer.h"
#include "routes/route_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using nlohmann::ordered_json;

namespace {
// These names are the keys of the parent's expectations as well as the FILE words the writer
// prints. The last start waits for one state line per name, so a name added here also needs its
// own report in Writer::run.
const QStringList fileNames{"settings", "routes", "dns", "account"};
// One account for everything: it forms the name of the route store and the "sub" claim of the
// session, so both belong to the same owner after each restart.
const QString owner = QStringLiteral("soak_owner");

struct SoakError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Uses write(2) directly instead of stdio, so once the call returns the line is in the pipe and a
// SIGKILL can't take it back. The parent relies on this to know which writes had begun or ended.
void say(const QString &line)
{
    const QByteArray bytes = (line + "\n").toUtf8();
    qsizetype written = 0;
    while (written < bytes.size()) {
        // write may take just a part of the bytes, so the loop goes on from where it stopped.
        const ssize_t n = ::write(STDOUT_FILENO, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        // Without a reader the writer has no further use. _Exit leaves at once with status 3,
        // running no destructors.
        if (n <= 0)
            std::_Exit(3);
        written += n;
    }
}

// ---------------------------------------------------------------- the writer

class Signed : public AccountSession
{
public:
    std::optional<QString> subject() const override { return owner; }
};

// One adapter per number; the rollback file and the route store both step through
// {k} (version 2k+1) and {k, k+1} (version 2k+2).
QString adapterGuid(int k)
{
    // The number is padded to twelve decimal digits, so 7 gives a last group of 000000000007, and
    // guidNumber can read it back from a fixed place.
    return QStringLiteral("{00000000-0000-0000-0000-%1}").arg(k, 12, 10, QLatin1Char('0'));
}

// Each adapter starts with the same address, so adapters differ just by GUID and index.
DnsAdapter adapterNumber(int k)
{
    DnsAdapter a;
    a.guid = adapterGuid(k);
    a.index = k;
    a.name = QStringLiteral("Ethernet");
    a.v4 = {QStringLiteral("192.168.1.1")};
    return a;
}

int guidNumber(const QString &guid)
{
    // The brace, the first four groups and their hyphens take 1+8+1+4+1+4+1+4+1 = 25 characters,
    // so the twelve digits start at 25.
    return guid.mid(25, 12).toInt();
}

// Turns a sorted list of numbers into a version: {1} is 3, {1, 2} is 4, {2} is 5, {2, 3} is 6. An
// empty list, a gap or more than two numbers match no version, and report then calls an existing
// file unreadable.
std::optional<int> pairVersion(const QList<int> &numbers)
{
    if (numbers.size() == 1)
        return 2 * numbers[0] + 1;
    if (numbers.size() == 2 && numbers[1] == numbers[0] + 1)
        return 2 * numbers[1];
    return std::nullopt;
}

// The whole rest after the prefix must be a number: "soak-12" with "soak-" gives 12, "soak-12x"
// gives nothing. An empty prefix reads the entire text.
std::optional<int> trailingNumber(const QString &text, const QString &prefix)
{
    if (!text.startsWith(prefix))
        return std::nullopt;
    bool ok = false;
    const int n = text.mid(prefix.size()).toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}

// Runs the real services on one folder, with the host side and the network adapters played by this
// class. It first reports what the previous writer left behind, then writes the four files in turn
// until it is killed or something throws.
class Writer
{
public:
    explicit Writer(const QString &folder)
        : sealer(folder + "/config/seal.key"), bench([&] {
              // The handler is set before the options reach the workbench, so the host side can
              // already answer when the workbench is built.
              messenger.setHandler(ChannelMessenger::End::Host, kestrixChannelName,
                                   [this](const QString &method, const ChannelValue &arguments) {
                                       return host(method, arguments);
                                   });
              WorkbenchOptions o;
              o.messenger = &messenger;
              o.dataDir = folder + "/data";
              o.customerSession = false;
              return o;
          }()),
          account(bench), routes(bench, signedIn), dns(bench, operations())
    {
    }

    // Runs before the members are destroyed, while the services and the messenger still exist.
    ~Writer() { bench.dispose(); }

    QCoro::Task<> run()
    {
        // The map lives in the coroutine frame for as long as the loop runs, and its references
        // stay valid, so step can update an entry in place.
        std::map<QString, int> version;
        version["settings"] = co_await readSettings();
        version["routes"] = co_await readRoutes();
        version["dns"] = co_await readDns();
        version["account"] = co_await readAccount();
        const std::function<QCoro::Task<>(int)> settings = [this](int v) { return writeSettings(v); };
        const std::function<QCoro::Task<>(int)> store = [this](int v) { return writeRoutes(v); };
        const std::function<QCoro::Task<>(int)> rollback = [this](int v) { return writeDns(v); };
        const std::function<QCoro::Task<>(int)> session = [this](int v) { return writeAccount(v); };
        // Has no exit of its own: an exception from a write leaves through runWriter, and
        // otherwise SIGKILL ends the process.
        for (;;) {
            co_await step("settings", version["settings"], settings);
            co_await step("routes", version["routes"], store);
            co_await step("dns", version["dns"], rollback);
            co_await step("account", version["account"], session);
        }
    }

private:
    // For the files built from pairs. With numbers starting at 1 the lowest version is 3, so a
    // missing file (0) goes to 3, and after that the version rises by one.
    static int next(int v) { return v < 3 ? 3 : v + 1; }

    QCoro::Task<> step(QString file, int &current, std::function<QCoro::Task<>(int)> write)
    {
        // Settings and account can hold any number and simply count up from 1; routes and dns must
        // follow the pair scheme.
        const int v = file == "settings" || file == "account" ? current + 1 : next(current);
        // "begin" has to go out before the first byte can reach the disk, and "done" after the
        // write has completed. In any other order a kill could leave a version on disk that the
        // parent doesn't expect.
        say("begin " + file + " " + QString::number(v));
        co_await write(v);
        say("done " + file + " " + QString::number(v));
        current = v;
    }

    static int report(const QString &file, std::optional<int> v, bool exists)
    {
        // Absence is tested first, since a missing file also gives no version and would otherwise
        // count as unreadable.
        if (!exists) {
            say("state " + file + " missing");
            return 0;
        }
        if (!v) {
            // The line goes out before the exception, so the parent learns which file was bad
            // before the writer ends.
            say("state " + file + " unreadable");
            throw SoakError("unreadable " + file.toStdString());
        }
        say("state " + file + " " + QString::number(*v));
        return *v;
    }

    bool exists(const QString &name) { return QFileInfo::exists(bench.files().path(name)); }

    // ---- settings: the version is the last seen release
    QCoro::Task<int> readSettings()
    {
        const std::optional<QByteArray> text = co_await bench.files().read("settings.json");
        std::optional<int> v;
        if (text) {
            bool object = false;
            try {
                // The text is parsed here separately, so the verdict on the file doesn't rest on
                // how load treats text that isn't a JSON object. A parse error leaves object
                // false, which ends as "unreadable".
                object = ordered_json::parse(text->begin(), text->end()).is_object();
            } catch (const ordered_json::exception &) {
            }
            // Also fills the settings in memory, on which the following writes build.
            bench.settings()->load(*text);
            const std::optional<QString> seen = bench.settings()->seenReleaseVersion();
            if (object && seen)
                v = trailingNumber(*seen, "");
        }
        co_return report("settings", v, text.has_value());
    }

    QCoro::Task<> writeSettings(int v)
    {
        bench.settings()->setSeenReleaseVersion(QString::number(v));
        // Changes a second value along with the version. It runs from 0.25 to 0.99: version 1
        // gives 0.26, 74 gives 0.99 and 75 starts again at 0.25.
        bench.settings()->setOpacity(0.25 + (v % 75) / 100.0);
        co_await bench.settings()->persist();
    }

    // ---- routes: the account's sealed store
    QCoro::Task<int> readRoutes()
    {
        const std::function<void()> take = co_await routes.loadStore(owner, false);
        // loadStore hands back a function, which has to be called before the profiles are read
        // below.
        take();
        const bool present = exists("profiles-" + owner + ".dpapi");
        QList<int> numbers;
        for (const ProxyProfile &p : routes.profiles())
            if (const std::optional<int> n = trailingNumber(p.tag, "soak-"))
                numbers.append(*n);
        std::sort(numbers.begin(), numbers.end());
        // The two counts differ when a profile has a tag outside the "soak-N" form. Such a store
        // gives no version, even if the remaining numbers would make a valid pair.
        const std::optional<int> v =
            routes.profiles().size() == numbers.size() ? pairVersion(numbers) : std::nullopt;
        co_return report("routes", v, present);
    }

    QCoro::Task<> writeRoutes(int v)
    {
        // Even versions, and the very first, add a route; the other odd ones remove the older of
        // two. So 3 adds 1, 4 adds 2 and 5 removes 1, which leaves {1}, {1, 2} and {2}.
        if (v % 2 == 0 || v == 3) {
            const int k = v == 3 ? 1 : v / 2;
            const QString link =
                QStringLiteral("trojan://soak-password-%1@soak.example.com:443#soak-%1").arg(k);
            // Anything but one added route would make the coming "done" line untrue, so the writer
            // stops here.
            if (co_await routes.addProxy(parseProfiles(link)) != 1)
                throw SoakError("route not added");
            co_return;
        }
        // The lower number of the previous pair: for version 7 this is 3 - 1 = 2, taken out of {2,
        // 3}.
        const int gone = (v - 1) / 2 - 1;
        for (const RouteEntry &entry : routes.entries())
            if (entry.profile.tag == "soak-" + QString::number(gone)) {
                co_await routes.removeProxy(entry);
                // Leaves at once, so the loop doesn't step on through entries after a removal.
                co_return;
            }
        throw SoakError("route to remove not found");
    }

    // ---- dns: the rollback file, through apply and restore on a fake system
    DnsOperations operations()
    {
        DnsOperations o;
        o.listAdapters = [this](bool) -> QCoro::Task<QList<DnsAdapter>> {
            const QList<DnsAdapter> copy = adapters; // co_return of the member itself would move it away
            co_return copy;
        };
        // Applying a resolver sets its addresses and marks them static; without a resolver the
        // addresses of the given target come back and the mark is cleared. Just the list in memory
        // changes, never the DNS of the machine.
        o.changeDns = [this](DnsAdapter target, std::optional<Resolver> resolver, std::optional<DnsAdapter>,
                             QSet<int>) -> QCoro::Task<> {
            for (DnsAdapter &a : adapters)
                if (adapterKey(a.guid) == adapterKey(target.guid)) {
                    a.v4 = resolver ? resolver->addresses : target.v4;
                    a.static4 = resolver.has_value();
                }
            co_return;
        };
        return o;
    }

    QCoro::Task<int> readDns()
    {
        co_await dns.loadBackups();
        // The version is worked out from the backups that were loaded, while the file's presence
        // is asked separately. A file that is there but yields no valid pair is therefore reported
        // as unreadable.
        QList<int> numbers;
        for (const auto &[key, backup] : dns.backups())
            numbers.append(guidNumber(backup.adapter.guid));
        std::sort(numbers.begin(), numbers.end());
        co_return report("dns", pairVersion(numbers), exists("dns-rollback.json"));
    }

    QCoro::Task<> writeDns(int v)
    {
        // A restarted writer begins with an empty adapter list, so the list is rebuilt from the
        // backups. That way the adapter to be restored exists in the fake system again.
        adapters.clear();
        for (const auto &[key, backup] : dns.backups())
            adapters.append(adapterNumber(guidNumber(backup.adapter.guid)));
        // Same scheme as for the routes: 4 applies DNS to adapter 2 and so adds its backup, 5
        // restores adapter 1 and so drops its backup.
        if (v % 2 == 0 || v == 3) {
            const int k = v == 3 ? 1 : v / 2;
            adapters.append(adapterNumber(k));
            // The new adapter must be known to the service before it can be selected, and selected
            // before the resolver is applied to it.
            co_await dns.refreshAdapters(true);
            dns.selectAdapter(adapterGuid(k));
            Resolver resolver;
            resolver.name = QStringLiteral("Soak");
            resolver.addresses = QStringList{QStringLiteral("1.1.1.1")};
            co_await dns.applyTask(resolver);
        } else {
            co_await dns.restoreTask(adapterGuid((v - 1) / 2 - 1));
        }
        QList<int> numbers;
        for (const auto &[key, backup] : dns.backups())
            numbers.append(guidNumber(backup.adapter.guid));
        std::sort(numbers.begin(), numbers.end());
        // The result is judged by the backups now held. If they don't form version v, including
        // when they form none, the writer fails instead of reporting a write that did not happen.
        if (pairVersion(numbers) != v)
            throw SoakError("DNS change not taken: " + bench.message().toStdString());
    }

    // ---- account: the sealed session file
    QCoro::Task<int> readAccount()
    {
        std::optional<int> v;
        // Sealed data in a bad format leaves the version empty, so an existing file is reported as
        // unreadable. Other exceptions pass through and end the writer.
        try {
            const std::optional<ordered_json> saved = co_await bench.sealed().unprotect("account.dpapi");
            if (saved && saved->is_object() && saved->contains("refreshToken") &&
                saved->at("refreshToken").is_string())
                v = trailingNumber(QString::fromStdString(saved->at("refreshToken").get<std::string>()),
                                   "soak-refresh-");
        } catch (const SealedFormatError &) {
        }
        co_return report("account", v, exists("account.dpapi"));
    }

    QCoro::Task<> writeAccount(int v)
    {
        const QByteArray claims = QByteArray("{\"sub\":\"") + owner.toUtf8() + "\"}";
        // Built in the three-part shape of a JWT, with the claims as base64url in the middle. The
        // signature is a fixed word, so this works just as long as nothing on this path verifies
        // it.
        const QString access =
            "soak." + QString::fromLatin1(claims.toBase64(QByteArray::Base64UrlEncoding)) + ".signature";
        // The refresh token carries the version, for example "soak-refresh-7", and readAccount
        // takes it from there after the restart.
        const ordered_json answer = {{"accessToken", access.toStdString()},
                                     {"refreshToken", "soak-refresh-" + std::to_string(v)}};
        co_await account.acceptAccount(answer);
    }

    // Plays the platform side of the channel: sealing goes to the sealer, and any other method
    // gets an empty success.
    MethodReply host(const QString &method, const ChannelValue &arguments)
    {
        if (method != "protect" && method != "unprotect")
            return MethodReply::success();
        const QByteArray bytes = arguments.value("bytes").toBytes();
        const std::optional<QByteArray> result =
            method == "protect" ? sealer.seal(bytes) : sealer.unseal(bytes);
        // When the sealer gives no result, the caller receives a success with an empty value, not
        // an error reply.
        return MethodReply::success(result ? ChannelValue(*result) : ChannelValue());
    }

    // The order of these members matters. The sealer and messenger come before the workbench that
    // uses them, and the services come after it; destruction runs the other way round.
    SodiumSealer sealer;
    ChannelMessenger messenger;
    Workbench bench;
    Signed signedIn;
    AccountService account;
    RouteService routes;
    QList<DnsAdapter> adapters;
    DnsService dns;
};

int runWriter(const QString &folder)
{
    Writer writer(folder);
    int status = 0;
    // The captures of a coroutine lambda live in the lambda object, not in the coroutine frame. It
    // is therefore a named local that lasts until exec returns, not a temporary inside the timer
    // call.
    const std::function<QCoro::Task<>()> body = [&]() -> QCoro::Task<> {
        try {
            co_await writer.run();
        } catch (const std::exception &e) {
            // "error" is no kind that check accepts, so the parent fails with the whole text of
            // this line.
            say(QStringLiteral("error ") + e.what());
            status = 2;
        }
        QCoreApplication::exit(status);
    };
    // Started from the event loop, because QCoreApplication::exit does nothing before exec is
    // running.
    QTimer::singleShot(0, [&body] { detach(body()); });
    return QCoreApplication::exec();
}

// ---------------------------------------------------------------- the parent

// What the parent knows of one file: the version last completed (0: never written) and the one being
// written, if any.
struct Expected
{
    int done = 0;
    std::optional<int> begun;
};

// Owns one writer process and the read end of the pipe on its standard output. The pipe outlives
// the process, so line() can still deliver after kill() what was written before it.
class Child
{
public:
    Child(const std::string &program, const std::string &folder)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            throw SoakError("pipe failed");
        pid = ::fork();
        if (pid < 0)
            throw SoakError("fork failed");
        if (pid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            ::execl(program.c_str(), program.c_str(), "--child", folder.c_str(),
                    static_cast<char *>(nullptr));
            // Reached just when exec failed. _Exit keeps the forked copy from flushing the
            // parent's stdio buffers or running its exit handlers; the parent then sees the output
            // end.
            std::_Exit(127);
        }
        ::close(fds[1]);
        // With the parent's own write end closed, read reports the end of output once the writer
        // is gone. If it stayed open, line() would wait out its 60 s.
        out = fds[0];
    }
    ~Child()
    {
        // After kill() the pid is -1, and signalling -1 would reach every process this user may
        // signal.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(out);
    }

    // The next whole line; none at the end of the output. Throws when nothing comes for 60 s.
    std::optional<std::string> line()
    {
        for (;;) {
            // One read can bring several lines, so the buffer is used up before waiting for more.
            const size_t end = buffer.find('\n');
            if (end != std::string::npos) {
                std::string first = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                return first;
            }
            pollfd p{out, POLLIN, 0};
            const int ready = ::poll(&p, 1, 60000);
            if (ready == 0)
                throw SoakError("writer silent for 60 s");
            if (ready < 0 && errno == EINTR)
                continue;
            char chunk[4096];
            const ssize_t n = ::read(out, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            // A piece without its newline stays in the buffer and isn't returned as a line.
            if (n <= 0)
                return std::nullopt;
            buffer.append(chunk, size_t(n));
        }
    }

    // SIGKILL; gives the exit status when the writer had ended by itself.
    std::optional<int> kill()
    {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The process has been reaped and its number may be given out again, so the destructor
        // must not use it.
        pid = -1;
        // A writer that had already ended keeps its own status until waitpid collects it; the late
        // SIGKILL doesn't change that.
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            return std::nullopt;
        // -1 stands for an end by some other signal, such as a crash.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid = -1;
    int out = -1;
    std::string buffer;
};

// Kills that came while a write was under way, and how many of those had already put the new version
// on disk.
struct Landings
{
    int duringWrite = 0;
    int newVersion = 0;
};

// Follows one line of the writer and moves the expectation for its file: "begin" opens a second
// permitted version, "done" makes it the sole one, and "state" compares the disk with both.
void check(std::map<std::string, Expected> &files, const std::string &line, Landings &landings)
{
    char kind[16] = {};
    char file[16] = {};
    char value[32] = {};
    // The widths leave room for the closing zero in each array. Lines with fewer than three words
    // or an unknown file stop the run, which is also how the writer's error lines surface.
    if (std::sscanf(line.c_str(), "%15s %15s %31s", kind, file, value) != 3 || !files.count(file))
        throw SoakError("writer said: " + line);
    Expected &e = files[file];
    const std::string k = kind;
    if (k == "state") {
        const std::string v = value;
        const int found = v == "missing" ? 0 : std::atoi(value);
        // With 4 done and 5 begun, 4 and 5 pass while 3, 6 and "missing" fail. "missing" counts as
        // 0 and so passes just while no version has been completed.
        if (v == "unreadable" || (v != "missing" && found <= 0) ||
            (found != e.done && (!e.begun || found != *e.begun)))
            throw SoakError(std::string(file) + " holds " + v + ", expected " + std::to_string(e.done) +
                            (e.begun ? " or " + std::to_string(*e.begun) : std::string()));
        // A write still open at a state line means the kill fell between its "begin" and "done".
        if (e.begun) {
            ++landings.duringWrite;
            landings.newVersion += found == *e.begun;
        }
        // Whatever was found becomes the new base. If the new version was already on disk, it
        // counts as completed although its "done" never came, and going back to the older one
        // later is an error.
        e = Expected{found, std::nullopt};
    } else if (k == "begin") {
        e.begun = std::atoi(value);
    } else if (k == "done") {
        if (!e.begun || *e.begun != std::atoi(value))
            throw SoakError("done without begin: " + line);
        e = Expected{*e.begun, std::nullopt};
    } else {
        throw SoakError("writer said: " + line);
    }
}

void noneSetAside(const QString &folder)
{
    // A file with such a name fails the run even if the state lines all matched.
    const QStringList aside = QDir(folder + "/data").entryList({"*.unreadable*"}, QDir::Files);
    if (!aside.isEmpty())
        throw SoakError("set aside: " + aside.join(' ').toStdString());
}

int runParent(int kills, unsigned seed, const QString &folder)
{
    // The same seed repeats the drawn numbers, but where a kill lands within a write still depends
    // on timing.
    std::mt19937 random(seed);
    std::map<std::string, Expected> files;
    // Creates each entry with version 0, so the first start has to find no state files. A folder
    // that already holds some fails at its first state line.
    for (const QString &name : fileNames)
        files[name.toStdString()];
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    std::printf("seed %u, folder %s\n", seed, qPrintable(folder));
    std::map<std::string, int> writes;
    Landings landings;
    try {
        for (int round = 1; round <= kills; ++round) {
            Child child(program, folder.toStdString());
            // Kill at a random moment of the n-th write (a write takes tens of milliseconds); for n = 0,
            // during start-up.
            const int wanted = std::uniform_int_distribution<int>(0, 4)(random);
            int begun = 0;
            // For 0 a single line is read, then the loop breaks, so the kill falls in or shortly
            // after the reading phase.
            while (begun < wanted || wanted == 0) {
                const std::optional<std::string> line = child.line();
                if (!line)
                    throw SoakError("writer ended by itself");
                check(files, *line, landings);
                // Cuts out the file name: in "done dns 4" the next space is at 8, so 3 characters
                // from 5 give "dns".
                if (line->rfind("done ", 0) == 0)
                    ++writes[line->substr(5, line->find(' ', 5) - 5)];
                begun += line->rfind("begin ", 0) == 0;
                if (wanted == 0)
                    break;
            }
            ::usleep(std::uniform_int_distribution<unsigned>(0, 120000)(random));
            const std::optional<int> status = child.kill();
            // Lines sent before the kill may still be in the pipe. Skipping a "done" or "begin"
            // there would leave the expectation behind the disk, and the next start would fail
            // wrongly.
            while (const std::optional<std::string> line = child.line()) {
                check(files, *line, landings);
                if (line->rfind("done ", 0) == 0)
                    ++writes[line->substr(5, line->find(' ', 5) - 5)];
            }
            // Looked at after the remaining lines, so an error line from the writer is reported in
            // preference to its bare exit status.
            if (status)
                throw SoakError("writer exited with " + std::to_string(*status));
            noneSetAside(folder);
            if (round % 100 == 0)
                std::printf("%d kills\n", round);
        }
        // A last start reads every file once more.
        Child last(program, folder.toStdString());
        // Stops after one state line per file. The writer may have gone on to new writes by then;
        // it is killed when last goes out of scope.
        for (size_t seen = 0; seen < files.size();) {
            const std::optional<std::string> line = last.line();
            if (!line)
                throw SoakError("writer ended by itself");
            check(files, *line, landings);
            seen += line->rfind("state ", 0) == 0;
        }
    } catch (const SoakError &e) {
        std::printf("FAILED after the kills above (seed %u): %s\n", seed, e.what());
        return 1;
    }
    std::printf("%d kills, nothing lost; %d during a write (%d after its rename); completed writes:", kills,
                landings.duringWrite, landings.newVersion);
    for (const auto &[file, n] : writes)
        std::printf(" %s %d", file.c_str(), n);
    std::printf("\n");
    return 0;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // A name without a following argument counts as not given.
    const auto option = [&](const QString &name) -> std::optional<QString> {
        const qsizetype at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? std::optional<QString>(args[at + 1]) : std::nullopt;
    };
    // Comes before the temporary folder is made, since the writer works in the folder handed to
    // it.
    if (const std::optional<QString> folder = option("--child"))
        return runWriter(*folder);

    const int kills = option("--kills").value_or("1000").toInt();
    // A random seed is printed by runParent, so its draws can be repeated with --seed.
    const unsigned seed = option("--seed") ? option("--seed")->toUInt() : std::random_device()();
    // Removed when main returns, after a failure too. To look at the files of a failed run, give a
    // folder with --dir.
    QTemporaryDir temporary;
    const QString folder = option("--dir").value_or(temporary.path());
    // Line buffering shows progress at once even when the output goes to a pipe or file; it must
    // be set before the first printf.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return runParent(kills, seed, folder);
}
