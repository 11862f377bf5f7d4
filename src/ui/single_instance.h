#pragma once

// One program per user session. The first start listens on a local socket
// in the user's private runtime folder; a later start hands its documents to
// it and ends, so that "Abrir con" on a second document adds it to the open
// window (and its one-PDF-job-at-a-time rule holds).

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace vorlin::ui {

class SingleInstance : public QObject {
    Q_OBJECT

public:
    // `socket` is the server's name; by default a socket in the user's
    // runtime folder.
    explicit SingleInstance(QString socket = default_socket(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Claims the session: hands `files` to a running program and answers
    // false when one took them; otherwise answers true, listening when no
    // program answers at the socket (one left by a crash is replaced). A
    // program that is there but does not answer keeps its socket: this one
    // then runs on its own. Two starts at once are told apart by a lock
    // beside the socket.
    bool claim(const QStringList& files);

    // Whether this program listens.
    bool listening() const;

    static QString default_socket();

signals:
    // Documents handed over by a later start (absolute paths).
    void files_received(const QStringList& files);

private:
    enum class Handed { Taken, NoProgram, NoAnswer };
    Handed forward(const QStringList& files) const;
    void listen();
    void accept_connection();

    QString socket_;
    QLocalServer* server_ = nullptr;
};

} // namespace vorlin::ui
