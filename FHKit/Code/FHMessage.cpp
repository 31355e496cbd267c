/*
 * Holds the non-template helpers of captured messages: readable type names and the exception for a
 * destroyed receiver.
 */
#include "FHMessage.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>

namespace FHMessageDetail {

QString demangledTypeName(const std::type_info &type)
{
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so std::free must release it. On failure
    // the raw name is used.
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     &std::free);
    return QString::fromLatin1(status == 0 && name ? name.get() : type.name());
}

void receiverGone(const QString &className)
{
    platform::raiseGeneric(
        QStringLiteral("the receiver of a captured message (%1) was destroyed before the message was performed")
            .arg(className));
}

}  // namespace FHMessageDetail
