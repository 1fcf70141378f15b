// One tool per data folder. The running tool holds a lock file in the folder; a second start finds
// it held, leaves a request file beside it and ends, and the first brings its window to the front.
// A lock whose process has died (a crash) is taken over. A folder that cannot be written has its
// lock in the system's temporary folder, named after the folder.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

class QLockFile;

class ToolInstance : public QObject {
    Q_OBJECT
public:
    explicit ToolInstance(QObject* parent);
    ~ToolInstance() override;

    // Takes the folder's lock, giving up one held before; false when another running tool holds
    // it, which has then been asked to come to the front.
    bool acquire(const QString& dataFolder);

signals:
    void raiseRequested();

private:
    void checkRequest();
    std::unique_ptr<QLockFile> lock_;
    QString requestPath_;
    QTimer poll_;
};
