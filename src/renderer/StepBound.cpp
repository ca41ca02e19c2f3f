#include "renderer/StepBound.h"

namespace papyra::renderer {

namespace {

// Long enough for the engine to notice the limit itself and name the cause.
constexpr std::chrono::milliseconds kGrace{500};

} // namespace

StepBound::Clock::time_point StepBound::deadline(Clock::time_point start) const
{
    if (limit.count() <= 0)
        return Clock::time_point::max();
    return start + limit + kGrace;
}

QString StepBound::timedOutText(const QString& subject) const
{
    // As the engine writes its own limit: 60 s, 1.5 s.
    const QString seconds = QString::number(std::chrono::duration<double>(limit).count(), 'g', 6);
    return QStringLiteral("%1 took longer than %2 s and was abandoned").arg(subject, seconds);
}

QString StepBound::cancelledText(const QString& subject)
{
    return subject + QStringLiteral(": cancelled");
}

QString pageSubject(int page)
{
    return QStringLiteral("Page %1").arg(page);
}

} // namespace papyra::renderer
