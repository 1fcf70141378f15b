// A real nginx serving a folder on 127.0.0.1 at a free port, for as long as the object lives.
// It runs as one foreground process (no daemon, no workers) whose files all lie in a temporary
// prefix, so stopping it is stopping one child process.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#ifndef NGINX_EXECUTABLE
#define NGINX_EXECUTABLE "/usr/sbin/nginx"
#endif

class NginxServer {
public:
    // serverConfig: more lines for the server block (locations with their own rules); httpConfig:
    // for the http block (the zones such rules name).
    explicit NginxServer(const QString& root, const QString& serverConfig = {}, const QString& httpConfig = {})
        : root_(QDir(root).absolutePath()), serverConfig_(serverConfig), httpConfig_(httpConfig)
    {
    }
    ~NginxServer() { stop(); }
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // A port nothing listens on just now.
    static quint16 FreePort()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
        return probe.serverPort();
    }

    bool start(QString& error)
    {
        // Another process may take the free port between the probe and nginx; try a few.
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = FreePort();
            if (port_ == 0 || !writeConfig(error)) continue;
            process_.setProcessChannelMode(QProcess::MergedChannels);
            process_.start(QStringLiteral(NGINX_EXECUTABLE),
                {"-p", prefix_.path() + "/", "-e", prefix_.filePath("error.log"), "-c", prefix_.filePath("nginx.conf"),
                    "-g", "daemon off;"});
            if (!process_.waitForStarted(10000)) {
                error = QStringLiteral("cannot start %1: %2").arg(NGINX_EXECUTABLE, process_.errorString());
                return false;
            }
            for (int wait = 0; wait < 100 && process_.state() == QProcess::Running; ++wait) {
                QTcpSocket socket;
                socket.connectToHost(QHostAddress::LocalHost, port_);
                if (socket.waitForConnected(100)) return true;
                QThread::msleep(50);
            }
            error = QString::fromLocal8Bit(process_.readAll()) + log();
            stop();
        }
        return false;
    }

    void stop()
    {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    quint16 port() const { return port_; }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1/%2").arg(port_).arg(path); }
    // Body bytes sent for each request of path so far, in order, from the access log
    // ($body_bytes_sent of the combined format); a response cut by the client counts what went.
    QList<qulonglong> bodyBytesSent(const QString& path) const
    {
        QList<qulonglong> sent;
        QFile f(prefix_.filePath("access.log"));
        if (!f.open(QIODevice::ReadOnly)) return sent;
        const QByteArray request = " " + path.toUtf8() + " HTTP/";
        for (const QByteArray& line : f.readAll().split('\n')) {
            const qsizetype at = line.indexOf(request);
            if (at < 0) continue;
            // ... "GET /path HTTP/1.1" 206 12345 "-" ...
            const QList<QByteArray> after = line.mid(line.indexOf('"', at) + 1).trimmed().split(' ');
            if (after.size() >= 2) sent << after[1].toULongLong();
        }
        return sent;
    }
    // The access log's lines, one per request nginx has finished (served whole or cut off).
    QStringList accessLog() const
    {
        QFile f(prefix_.filePath("access.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts) : QStringList();
    }
    // The request lines nginx has finished so far ("GET /a/b.html HTTP/1.1"), in order.
    QStringList requests() const
    {
        QStringList lines;
        for (const QString& line : accessLog()) {
            const qsizetype start = line.indexOf('"'), end = line.indexOf('"', start + 1);
            if (start >= 0 && end > start) lines << line.mid(start + 1, end - start - 1);
        }
        return lines;
    }
    QString log() const
    {
        QFile f(prefix_.filePath("error.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    }

private:
    bool writeConfig(QString& error)
    {
        const QString p = prefix_.path();
        const QString config = QStringLiteral(
            "master_process off;\n"
            "pid %1/nginx.pid;\n"
            "error_log %1/error.log;\n"
            "events { worker_connections 64; }\n"
            "http {\n"
            "  access_log %1/access.log;\n"
            "  client_body_temp_path %1/body;\n"
            "  proxy_temp_path %1/proxy;\n"
            "  fastcgi_temp_path %1/fastcgi;\n"
            "  uwsgi_temp_path %1/uwsgi;\n"
            "  scgi_temp_path %1/scgi;\n"
            "  default_type application/octet-stream;\n"
            "%5"
            "  server {\n"
            "    listen 127.0.0.1:%2;\n"
            "    root %3;\n"
            "%4"
            // Files below slow/ trickle, so that a download lasts long enough to be watched;
            // files below trickle/ come slower still, so that a test can act while one is on its way.
            "    location /slow/ { limit_rate 256k; }\n"
            "    location /trickle/ { limit_rate 4k; }\n"
            "  }\n"
            "}\n").arg(p).arg(port_).arg(root_, serverConfig_, httpConfig_);
        QFile f(prefix_.filePath("nginx.conf"));
        if (!prefix_.isValid() || !f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(config.toUtf8()) < 0) {
            error = QStringLiteral("cannot write the nginx configuration");
            return false;
        }
        return true;
    }

    QString root_;
    QString serverConfig_;
    QString httpConfig_;
    QTemporaryDir prefix_;
    QProcess process_;
    quint16 port_ = 0;
};
