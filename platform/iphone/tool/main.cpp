// parvellix-simulated-iphone: serves each content folder as an attached iPhone on a
// loopback usbmuxd and prints its address; reads commands from standard input.
//
//   parvellix-simulated-iphone <content folder>...
//       attach [udid] | detach [udid] | trust [udid] | deny [udid] | log [udid] | quit
//   (log prints each request the device received, "<udid> <service> <name> <detail>", then
//   "log <udid>": how a client's session went, TLS handshakes included, seen from the device)
//   parvellix-simulated-iphone extract <content> <domain> <path> <out>

#include "platform/iphone/SimContent.h"
#include "platform/iphone/SimulatedIphone.h"

#include <QFile>

#include <QCoreApplication>
#include <QStringList>

#include <iostream>
#include <string>

namespace {

int usage()
{
    std::cerr << "usage: parvellix-simulated-iphone <content folder>...\n"
                 "       parvellix-simulated-iphone extract <content> <domain> <path> <out>\n";
    return 2;
}

int serve(const QStringList& folders)
{
    SimulatedIphone sim;
    QList<std::shared_ptr<SimDevice>> devices;
    for (const QString& folder : folders)
        devices.append(std::make_shared<SimDevice>(folder));
    std::cout << sim.address().toStdString() << std::endl;
    for (const auto& d : devices) {
        sim.attach(d);
        std::cout << "attached " << d->udid().toStdString() << std::endl;
    }

    std::string line;
    while (std::getline(std::cin, line)) {
        const QStringList words = QString::fromStdString(line).split(' ', Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        const QString command = words[0];
        if (command == "quit")
            break;
        bool known = true;
        for (const auto& d : devices) {
            if (words.size() > 1 && words[1] != d->udid())
                continue;
            if (command == "attach")
                sim.attach(d);
            else if (command == "detach")
                sim.detach(d->udid());
            else if (command == "trust")
                d->setTrust(SimTrust::Trusted);
            else if (command == "deny")
                d->setTrust(SimTrust::Denied);
            else if (command == "log")
                for (const SimRequest& r : d->requests())
                    std::cout << QStringList{d->udid(), r.service, r.name, r.detail}.join(' ').toStdString() << "\n";
            else
                known = false;
            if (known)
                std::cout << command.toStdString() << " " << d->udid().toStdString() << std::endl;
        }
        if (!known)
            std::cout << "unknown command: " << command.toStdString() << std::endl;
    }
    return 0;
}

// Writes the plain bytes of one content file (decrypted with the profile's password).
int extract(const QStringList& args)
{
    const SimDevice profile(args[0]);
    const QByteArray bytes = SimContent(args[0], profile.password()).extract(args[1], args[2]);
    QFile out(args[3]);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) {
        std::cerr << "cannot write " << args[3].toStdString() << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    try {
        if (args[0] == "extract")
            return args.size() == 5 ? extract(args.mid(1)) : usage();
        return serve(args);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}
