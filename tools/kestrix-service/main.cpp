// kestrix-service: the stand-in for the maker's service, over HTTPS on 127.0.0.1.
#include "kestrix-service/stand_in_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStandardPaths>
#include <QTextStream>

#include <exception>

// Returns 1 with a message on stderr when an exception is caught during setup or the port cannot
// be opened, otherwise the exit code of the event loop.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("kestrix-service");

    QCommandLineParser parser;
    parser.setApplicationDescription("Stand-in for the Ferrowin service: sign-in, registration, catalogue, "
                                     "usage reports. One-time codes and mail links are printed here.");
    parser.addHelpOption();
    // GenericDataLocation is shared by all programs and does not contain the application name, so
    // the folder name is appended by hand.
    const QString defaultDir =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/kestrix-service";
    QCommandLineOption port("port", "Port on 127.0.0.1 (0: any free port).", "port", "47443");
    QCommandLineOption dir("dir", "Folder of the state file and the certificates.", "dir", defaultDir);
    QCommandLineOption cert("cert", "Server certificate (PEM) instead of the one made in --dir.", "file");
    QCommandLineOption key("key", "Key of --cert (PEM, EC).", "file");
    QCommandLineOption lifetime("access-lifetime", "Seconds an access token is accepted.", "seconds", "120");
    QCommandLineOption requests("request-log", "Appends each request (secrets masked) to this file.", "file");
    parser.addOptions({port, dir, cert, key, lifetime, requests});
    parser.process(app);

    QTextStream out(stdout);
    try {
        const QString folder = parser.value(dir);
        StandInService::Options options;
        options.stateFile = folder + "/state.json";
        // Exactly one of the two being set is the error; both or neither pass.
        if (parser.isSet(cert) != parser.isSet(key))
            throw std::runtime_error("--cert and --key go together");
        // The empty first field is caPath: with a certificate from the command line there is no CA
        // file to announce, and the output below leaves that line out.
        options.certificates = parser.isSet(cert)
                                   ? ServiceCertificates{QString(), parser.value(cert), parser.value(key)}
                                   : ServiceCertificates::make(folder);
        // toInt() gives 0 for text that is not a number, so "abc", "0" and "-5" all end up as a
        // lifetime of 1 second.
        options.accessLifetimeSeconds = std::max(1, parser.value(lifetime).toInt());
        options.requestLog = parser.value(requests);
        StandInService service(options);
        if (!service.listen(quint16(parser.value(port).toUInt()))) {
            QTextStream(stderr) << "kestrix-service: cannot listen on 127.0.0.1:" << parser.value(port)
                                << Qt::endl;
            return 1;
        }
        // Printed only after listen() has succeeded, because with --port 0 the real port is not
        // known earlier. Qt::endl also flushes, so a program reading this output through a pipe
        // sees the address at once.
        out << "kestrix-service on https://" << service.hostPort() << Qt::endl;
        if (!options.certificates.caPath.isEmpty())
            out << "CA certificate: " << options.certificates.caPath << Qt::endl;
        out << "Demo account: " << StandInService::demoEmail << " / " << StandInService::demoPassword
            << " (phone " << StandInService::demoPhone << ")" << Qt::endl;
        out << "Demo Steam player: " << StandInService::demoSteamId << " (offered on the Steam sign-in page)"
            << Qt::endl;
        // The service is a local of this block, so the event loop has to run here, while it still
        // exists.
        return app.exec();
    } catch (const std::exception &e) {
        QTextStream(stderr) << "kestrix-service: " << e.what() << Qt::endl;
        return 1;
    }
}
