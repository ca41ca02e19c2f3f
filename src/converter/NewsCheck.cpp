/*
 * Fetches the news file with a call that looks blocking but runs a local event loop until the
 * reply finishes, the deadline aborts it, its body grows past kMaxBodySize, or abort() is called.
 * While get() runs, m_reply and m_loop mark the transfer, so abort() (from an event handled inside
 * the loop, or the destructor) can end it. The body reaches the local file only after every check
 * has passed.
 */
#include "converter/NewsCheck.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include "platform/AtomicSaveFile.h"

namespace papyra::converter {

const QByteArray NewsCheck::kUserAgent = QByteArrayLiteral("PAPYRA 5 News Agent");

NewsCheck::NewsCheck(QObject* parent)
    : NewsCheck(Settings{}, parent)
{
}

NewsCheck::NewsCheck(Settings settings, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_network(new QNetworkAccessManager(this))
{
    // This setting is process-wide: every network access manager in the application then uses the
    // system proxy.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

NewsCheck::~NewsCheck()
{
    abort();
}

bool NewsCheck::get(const QString& localFile)
{
    // A second call, possibly from an event handled inside the running loop, fails at once and
    // leaves the first transfer alone.
    if (m_reply)
        return false;
    // Cleared so that an abort() of an earlier transfer does not fail this one.
    m_aborted = false;
    QNetworkReply* reply = startRequest();
    m_reply = reply;

    QEventLoop loop;
    m_loop = &loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    // An aborted reply emits finished, which quits the loop, so the deadline ends the wait as
    // well.
    connect(&deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A body above the limit is refused as a whole: a cut-off news file could
    // still read as a valid, but different, announcement.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [this, reply] {
        if (bodyTooLarge(reply))
            reply->abort();
    });
    connect(reply, &QNetworkReply::downloadProgress, reply, [this, reply] {
        if (bodyTooLarge(reply))
            reply->abort();
    });
    deadline.start(m_settings.timeoutMs);
    // The window goes on handling its events while the transfer runs; the
    // application quitting ends this loop as well.
    if (!reply->isFinished())
        loop.exec();

    const bool ok = !m_aborted && reply->isFinished() && reply->error() == QNetworkReply::NoError
                    && !bodyTooLarge(reply);
    const QByteArray body = ok ? reply->readAll() : QByteArray();
    if (!reply->isFinished())
        reply->abort();
    // deleteLater, not delete: the reply may still be inside one of its own signal emissions.
    reply->deleteLater();
    m_reply = nullptr;
    m_loop = nullptr;
    return ok && body.size() <= kMaxBodySize && writeFile(localFile, body);
}

void NewsCheck::abort()
{
    m_aborted = true;
    if (m_reply)
        m_reply->abort();
    if (m_loop)
        m_loop->quit();
}

QNetworkReply* NewsCheck::startRequest()
{
    QNetworkRequest request(m_settings.url);
    request.setHeader(QNetworkRequest::UserAgentHeader, kUserAgent);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    if (!m_settings.extraCaCertificates.isEmpty())
        ssl.addCaCertificates(m_settings.extraCaCertificates);
    request.setSslConfiguration(ssl);
    return m_network->get(request);
}

bool NewsCheck::bodyTooLarge(QNetworkReply* reply) const
{
    // A declared length of, say, 70000 is refused when the headers arrive; without the header, the
    // buffered bytes are counted instead.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > kMaxBodySize)
        return true;
    return reply->bytesAvailable() > kMaxBodySize;
}

bool NewsCheck::writeFile(const QString& path, const QByteArray& body)
{
    // Each step must succeed; the chain stops at the first one that fails.
    platform::AtomicSaveFile file(path, platform::AtomicSaveFile::Access::OwnerOnly);
    return file.open() && file.write(body) && file.commit();
}

} // namespace papyra::converter
