// DNS workflows of KestrixController.
#include "controller.h"

void KestrixController::_installDnsOperations() {} // adapters are not listed or changed yet

QCoro::Task<> KestrixController::refreshAdapters(bool)
{
    co_return; // adapters are not listed yet
}

QHash<QString, DnsBackup> KestrixController::_readDnsBackups(const ordered_json &) const
{
    return {}; // no rollback records are read yet
}

std::optional<Resolver> KestrixController::_readResolver(const ordered_json &) const
{
    return std::nullopt; // saved resolvers are not read yet
}

ordered_json KestrixController::_resolverJson(const Resolver &resolver) const
{
    ordered_json addresses = ordered_json::array();
    for (const QString &a : resolver.addresses)
        addresses.push_back(a.toStdString());
    return {{"name", resolver.name.toStdString()}, {"addresses", addresses}};
}
