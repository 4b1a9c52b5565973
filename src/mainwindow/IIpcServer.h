#pragma once

#include <QString>

// What the window needs of the plug-in server. The server lives in a library above this one, so
// the window only knows this face of it; `main` installs a factory that builds the real server
// (see MainWindow::setIpcServerFactory).
class IIpcServer {
public:
    virtual ~IIpcServer() = default;

    // Starts listening; false when the port could not be taken (the server logs why).
    virtual bool start() = 0;
    // Tells every client that the recording, sleep, preview, virtual-camera or scene state moved.
    virtual void notifyStateChanged() = 0;
    // Tells every client the new value of one camera property, named by its API name.
    virtual void notifyPropertyValueChanged(const QString &pluginID, int value) = 0;
    // The API name clients know a property by, for the display name of its registry row.
    virtual QString apiNameForDisplayName(const QString &displayName) const = 0;
};
