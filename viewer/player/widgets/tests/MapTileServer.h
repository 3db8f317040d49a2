// A tile server on 127.0.0.1 for map page tests: answers every request with one 256 x 256 PNG tile and
// counts the requests, so the page's map builds without the network.
#pragma once

#include <QBuffer>
#include <QColor>
#include <QHostAddress>
#include <QImage>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <map>

namespace maptest {

// Every request gets the same tile whatever its path, so the tile coordinates the page asks for
// never change the answer.
class MapTileServer : public QObject {
public:
    // The PNG is encoded once, before listening. Port 0 lets the system pick a free port, which
    // Port reads back.
    MapTileServer() {
        QImage tile(256, 256, QImage::Format_RGB32);
        tile.fill(QColor(0xd8, 0xe8, 0xc8));
        QBuffer buffer(&m_png);
        buffer.open(QIODevice::WriteOnly);
        tile.save(&buffer, "PNG");
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Takes every connection waiting, since several may queue before this handler runs.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request can arrive in pieces, so its bytes gather per socket until the
                    // blank line ending the headers shows up. No body is waited for.
                    m_requests[socket].append(socket->readAll());
                    if (!m_requests[socket].contains("\r\n\r\n"))
                        return;
                    ++m_served;
                    // With Connection: close and the disconnect below, each connection serves
                    // exactly one request and counts once in Served.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nAccess-Control-Allow-Origin: *\r\n"
                                  "Content-Length: " +
                                  QByteArray::number(m_png.size()) + "\r\nConnection: close\r\n\r\n" + m_png);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    quint16 Port() const { return m_server.serverPort(); }
    int Served() const { return m_served; }

private:
    QTcpServer m_server;
    QByteArray m_png;
    // Holds the request bytes received so far, for each connection.
    std::map<QTcpSocket*, QByteArray> m_requests;
    int m_served = 0;
};

} // namespace maptest
