/*
 * Gives the tests control of a stub module. The constructor loads the module and clears its script
 * and log. Each control or log call then looks up the matching StubOcr_* entry by name on every
 * use and throws with that name if it is absent.
 */
#include "StubEngine.h"

#include <stdexcept>

StubEngine::StubEngine(const QString& path)
    : m_path(path)
    , m_library(path)
{
    // A module that cannot be loaded fails the test loudly instead of letting it run against
    // nothing.
    if (!m_library.isLoaded())
        throw std::runtime_error("cannot load " + path.toStdString());
    reset();
}

StubEngine::~StubEngine() = default;

template <typename Fn>
Fn* StubEngine::resolve(const char* name) const
{
    Fn* fn = nullptr;
    if (!m_library.bind(fn, name))
        throw std::runtime_error(name);
    return fn;
}

void StubEngine::reset()
{
    resolve<decltype(StubOcr_Reset)>("StubOcr_Reset")();
}

void StubEngine::set(const char* key, int32_t value)
{
    resolve<decltype(StubOcr_Set)>("StubOcr_Set")(key, value);
}

void StubEngine::setProgress(const std::vector<int32_t>& values)
{
    resolve<decltype(StubOcr_SetProgress)>("StubOcr_SetProgress")(values.data(), static_cast<int32_t>(values.size()));
}

void StubEngine::setPollHook(StubOcrPollHook hook, void* context)
{
    resolve<decltype(StubOcr_SetPollHook)>("StubOcr_SetPollHook")(hook, context);
}

QStringList StubEngine::log() const
{
    const QString text = QString::fromUtf8(resolve<decltype(StubOcr_Log)>("StubOcr_Log")());
    // Empty pieces, such as the one after the final newline, are dropped.
    return text.split(u'\n', Qt::SkipEmptyParts);
}

qsizetype StubEngine::count(const QString& prefix) const
{
    qsizetype n = 0;
    for (const QString& line : log())
        n += line.startsWith(prefix) ? 1 : 0;
    return n;
}
