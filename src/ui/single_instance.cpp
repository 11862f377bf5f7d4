#include "ui/single_instance.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

namespace vorlin::ui {
namespace {

// A message: this tag, the payload's length (both big-endian) and the
// documents' absolute paths in UTF-8, each ended by a zero byte (the one
// byte no path holds). The answer is one byte.
constexpr quint32 TAG = 0x564f524cu; // "VORL"
constexpr quint32 MAX_MESSAGE = 4u << 20;
constexpr int CONNECT_MS = 1'000;
constexpr int ANSWER_MS = 5'000;
constexpr int LOCK_MS = 5'000;
constexpr char RECEIVED = 1;

} // namespace

SingleInstance::SingleInstance(QString socket, QObject* parent) : QObject(parent), socket_(std::move(socket)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::default_socket()
{
#ifdef Q_OS_WIN
    return "vorlin-reader-" + qEnvironmentVariable("USERNAME");
#else
    // Private to the user (0700): another account cannot reach it.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + "/vorlin-reader.socket";
#endif
}

bool SingleInstance::listening() const { return server_ && server_->isListening(); }

bool SingleInstance::claim(const QStringList& files)
{
    QStringList absolute;
    for (const QString& file : files) absolute << QFileInfo(file).absoluteFilePath();

    // Between finding no program and listening, another start must wait.
    QLockFile lock(QFileInfo(socket_).isAbsolute() ? socket_ + ".lock"
                                                   : QDir::temp().filePath(socket_ + ".lock"));
    lock.setStaleLockTime(0); // a crashed holder's lock is taken over
    lock.tryLock(LOCK_MS);    // after that, on regardless
    switch (forward(absolute)) {
    case Handed::Taken:
        return false;
    case Handed::NoProgram:
        listen();
        return true;
    case Handed::NoAnswer:
        return true;
    }
    return true;
}

SingleInstance::Handed SingleInstance::forward(const QStringList& files) const
{
    QByteArray payload;
    for (const QString& file : files) {
        payload += file.toUtf8() + '\0';
        if (payload.size() > qsizetype(MAX_MESSAGE)) return Handed::NoAnswer; // more than any list holds
    }
    QLocalSocket socket;
    socket.connectToServer(socket_);
    if (!socket.waitForConnected(CONNECT_MS)) {
        // Nobody listens (no socket, or one a crash left behind); anything
        // else (a program too busy to accept) is someone there.
        const auto error = socket.error();
        return error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError
                   ? Handed::NoProgram
                   : Handed::NoAnswer;
    }
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out << TAG << quint32(payload.size());
    socket.write(message + payload);
    char answer = 0;
    if (!socket.waitForBytesWritten(ANSWER_MS) || (!socket.bytesAvailable() && !socket.waitForReadyRead(ANSWER_MS)) ||
        !socket.getChar(&answer) || answer != RECEIVED)
        return Handed::NoAnswer;
    return Handed::Taken;
}

void SingleInstance::listen()
{
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socket_)) {
        // Nobody listens there, so a socket there is one a crash left behind.
        QLocalServer::removeServer(socket_);
        server_->listen(socket_);
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept_connection);
}

void SingleInstance::accept_connection()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() < 8) return;
            QDataStream in(socket->peek(8));
            quint32 tag = 0, length = 0;
            in >> tag >> length;
            if (tag != TAG || length > MAX_MESSAGE) {
                socket->abort();
                return;
            }
            if (socket->bytesAvailable() < 8 + qint64(length)) return; // the rest is on its way
            socket->skip(8);
            const QByteArray payload = socket->read(qint64(length));
            QStringList files;
            for (const QByteArray& path : payload.split('\0'))
                if (!path.isEmpty()) files << QString::fromUtf8(path);
            socket->putChar(RECEIVED);
            socket->flush();
            socket->disconnectFromServer();
            emit files_received(files);
        });
    }
}

} // namespace vorlin::ui
