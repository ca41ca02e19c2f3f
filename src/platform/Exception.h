#pragma once

#include <exception>
#include <string>

#include <QString>

namespace papyra::platform {

// The base error class: every failure that carries a message text. Task
// procedures catch it at their outermost level and send message() to the form.
class Exception : public std::exception {
public:
    explicit Exception(QString message) : m_message(std::move(message)), m_utf8(m_message.toStdString()) {}
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

} // namespace papyra::platform
