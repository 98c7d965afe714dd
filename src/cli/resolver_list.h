#pragma once

// The resolvers `kestrix dns` measures without addresses: the user's saved resolvers from the
// settings file, then the built-in ones, one per address set.

#include "core/state_files.h"
#include "dns/resolver.h"

#include <QFile>
#include <QSet>

inline QList<Resolver> savedAndBuiltInResolvers()
{
    QList<Resolver> all;
    QFile file(kestrixData() + "/settings.json");
    if (file.open(QIODevice::ReadOnly)) {
        try {
            const ordered_json settings = ordered_json::parse(file.readAll().toStdString());
            if (settings.is_object() && settings.contains("resolvers") && settings["resolvers"].is_array())
                for (const ordered_json &element : settings["resolvers"])
                    if (const std::optional<Resolver> r = Resolver::fromJson(element))
                        all.append(*r);
        } catch (const ordered_json::exception &) {
        }
    }
    all += builtInResolvers();
    QSet<QString> seen;
    QList<Resolver> kept;
    for (const Resolver &r : all) {
        QStringList sorted = r.addresses;
        sorted.sort();
        if (!seen.contains(sorted.join(','))) {
            seen.insert(sorted.join(','));
            kept.append(r);
        }
    }
    return kept;
}
