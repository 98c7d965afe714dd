/*
 * Turns exceptions into short text for the log. The overloads meet in typeName, which gives the
 * dynamic type's name, readable where the compiler's ABI library can demangle it.
 */
#include "logging/failure.h"

#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#endif

namespace {
QString typeName(const std::type_info &type)
{
#if defined(__GNUG__)
    int status = 0;
    // The demangler allocates with malloc, hence std::free as deleter. On failure the raw name is
    // used below.
    const std::unique_ptr<char, void (*)(void *)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    if (status == 0 && name)
        return QString::fromLatin1(name.get());
#endif
    return QString::fromLatin1(type.name());
}
} // namespace

QString failureType(const std::exception &failure)
{
    return typeName(typeid(failure));
}

QString failureText(const std::exception &failure)
{
    return typeName(typeid(failure)) + QStringLiteral(": ") + QString::fromUtf8(failure.what());
}

QString failureText(const std::exception_ptr &failure)
{
    if (!failure)
        return QStringLiteral("no failure");
    // An exception_ptr cannot be inspected directly, so it is rethrown and caught by type.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        return failureText(e);
    } catch (...) {
        return QStringLiteral("a failure of unknown type");
    }
}

QString currentFailure()
{
    return failureText(std::current_exception());
}
