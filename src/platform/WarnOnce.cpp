/*
 * Logs each distinct warning text once per process.
 */
#include "platform/WarnOnce.h"

#include <mutex>
#include <set>

namespace papyra::platform {

void warnOnce(const QString& text)
{
    static std::mutex mutex;
    static std::set<QString> warned;
    std::lock_guard guard(mutex);
    // insert reports true only for a text not yet in the set.
    if (warned.insert(text).second)
        qWarning("papyra: %s", qUtf8Printable(text));
}

} // namespace papyra::platform
