#pragma once

#include <cstdint>
#include <vector>

#include <QString>
#include <QStringList>

#include "StubOcrControl.h"
#include "platform/ModuleLibrary.h"

// The test's own handle on a stub engine module. The worker loads the same
// file by the same path, so both share the stub's script and call log.
class StubEngine {
public:
    explicit StubEngine(const QString& path);
    ~StubEngine();
    StubEngine(const StubEngine&) = delete;
    StubEngine& operator=(const StubEngine&) = delete;

    const QString& path() const { return m_path; }
    void reset();
    void set(const char* key, int32_t value);
    void setProgress(const std::vector<int32_t>& values);
    void setPollHook(StubOcrPollHook hook, void* context);
    QStringList log() const;
    // Log lines that start with prefix.
    qsizetype count(const QString& prefix) const;

private:
    template <typename Fn>
    Fn* resolve(const char* name) const;

    QString m_path;
    papyra::platform::ModuleLibrary m_library;
};
