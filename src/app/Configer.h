#pragma once

#include <QMutex>
#include <QObject>
#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class QSettings;
class QTemporaryDir;

// Process-wide store over "CameraConfig.ini" beside the executable. Getters write the default
// back when a key is missing, so the file fills itself with every key the program reads. Every
// write to the file goes through here, so that a hand-edited file is copied aside before the
// first one of a run.
class Configer : public QObject {
    Q_OBJECT
public:
    // A settings file larger than this was not written by this program or by hand: it is neither
    // read nor rewritten.
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;

    static Configer *instance();

    bool getBool(const QString &key, bool defaultValue);
    int getInt(const QString &key, int defaultValue);
    double getDouble(const QString &key, double defaultValue);
    QString getString(const QString &key, const QString &defaultValue);

    // Start-up's keys: read as the getters do, but a missing key is not written back.
    bool readBool(const QString &key, bool defaultValue);
    QString readString(const QString &key, const QString &defaultValue);

    void setBool(const QString &key, bool value);
    void setInt(const QString &key, int value);
    void setString(const QString &key, const QString &value);

    // Writes pending changes to disk now. The deferred flush of the settings object normally does
    // this from the event loop; start-up calls it before the immediate process exit.
    void sync();
    // sync() on the store if it exists; never creates it.
    static void syncIfCreated();
    // The last call of a run: syncs, then removes the store's private copy of the file.
    static void finishIfCreated();

    QString filePath() const;

    // Test seam: points the store at another file (the store is process-wide and never deleted).
    void resetForTesting(const QString &iniPath);

private:
    explicit Configer(const QString &iniPath);
    ~Configer() override;

    template <typename T>
    T get(const QString &key, const T &defaultValue);
    template <typename T>
    T read(const QString &key, const T &defaultValue);
    template <typename T>
    void set(const QString &key, const T &value);
    void writeSplit(const QString &key, const QVariant &value);
    void beforeFirstWrite();
    void syncChecked();
    void openFile(const QString &iniPath);
    bool convertFromUtf16(QByteArray &bytes);
    void openSettings(const QString &iniPath);
    QString mirrorPath() const;
    bool writeMirror(const std::optional<QByteArray> &bytes);
    bool pull();
    void push();

    QString m_path;
    QSettings *m_settings = nullptr;
    QMutex m_mutex;
    // Whether this run has written to the file yet; a hand-edited file is backed up before that.
    bool m_written = false;
    // The path names no file that can be read safely (a FIFO, a device, a huge file), at start or
    // since: the store keeps its values in memory for the rest of the run and never touches the
    // path again.
    bool m_detached = false;
    // The settings object works on a private copy of the file (see openFile).
    std::unique_ptr<QTemporaryDir> m_mirror;
    // The file's bytes as last read or written by this store; none while there is no file.
    std::optional<QByteArray> m_known;
};
