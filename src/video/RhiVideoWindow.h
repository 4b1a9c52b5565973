#pragma once

#include <QByteArray>
#include <QImage>
#include <QMatrix4x4>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QVector3D>
#include <QVector4D>
#include <QWindow>

#include <memory>

class QEvent;
class QExposeEvent;
class QMouseEvent;
class QScreen;

// The live preview: a native window that the preview widget embeds with a window container and
// that draws either the camera's NV12 planes (converted to RGB on the GPU with the frame's colour
// matrix and range) or an RGBA picture from the frame worker, fitted into the window with its
// aspect ratio kept and with mirroring, rotation, zoom and pan applied.
//
// Everything runs on the GUI thread. The setters only store the picture and ask for an update;
// drawing happens in the update request, at most one frame per request.
class RhiVideoWindow : public QWindow {
    Q_OBJECT
public:
    // Which graphics API the windows of this process draw with. Native is OpenGL here (Direct3D
    // 11 in a build with MAROVEL_PREVIEW_D3D11 on Windows). Null draws nothing but goes through
    // every state change, frame and signal, so that logic can be tested without a GPU or display.
    // Fail makes the creation of the rendering interface fail.
    enum class Backend { Native, Null, Fail };
    // Set it before the window is made: its surface type follows the choice, and the rendering
    // interface it builds later uses the choice of that moment.
    static void setBackend(Backend backend);
    static Backend backend();

    // 0 nothing, 1 NV12 planes, 2 RGBA picture.
    enum Mode { ModeNone = 0, ModeNv12 = 1, ModeRgba = 2 };

    explicit RhiVideoWindow(QWindow *parent = nullptr);
    ~RhiVideoWindow() override;

    // Copies the planes (the caller's mapping ends right after the call). Ignored when a plane is
    // missing or a size or stride is not positive.
    void setNv12Frame(const uchar *y, int strideY, const uchar *uv, int strideUV, int width, int height,
                      bool bt709, bool fullRange);
    // A null image clears the picture; any other is kept as a detached RGBA8888 copy, reduced as
    // reductionFor says for the window's size and zoom (and made again from the image when the
    // window grows or zooms in).
    void setImage(const QImage &image);
    void setTransform(bool mirrorH, bool mirrorV, int rotation, double zoom, double panX, double panY);
    void clear();

    // By how much a picture may be shown smaller each way, 1 for not at all: the largest whole
    // factor dividing both of its sides that leaves it no smaller than the window (in device
    // pixels) draws it at `zoom`.
    static int reductionFor(const QSize &picture, const QSize &windowPixels, double zoom);

    // Maps the unit quad to normalised device coordinates: the picture (w × h) fitted into the
    // window (W × H) with its aspect ratio kept; a vertex is mirrored, then turned clockwise by
    // `rotation`, fitted, zoomed and moved by the pan. Identity when either size is empty.
    static QMatrix4x4 buildMvp(const QSize &windowSize, const QSize &pictureSize, bool mirrorH, bool mirrorV,
                               int rotation, double zoom, double panX, double panY);

    // YUV to RGB matrix (rows R, G, B by columns Y, U, V) and the offsets subtracted from Y, U, V
    // before it is applied.
    struct ColourConversion {
        QMatrix4x4 yuvToRgb;
        QVector3D offset;
    };
    static ColourConversion colourConversion(bool bt709, bool fullRange);

    // The shaders' uniform block as it is uploaded: four members at 0, 64, 128 and 192, matrices
    // in column-major order.
    static constexpr int UniformBlockSize = 208;
    static QByteArray uniformBlock(const QMatrix4x4 &mvp, const QMatrix4x4 &texMat, const QMatrix4x4 &yuvToRgb,
                                   const QVector4D &yuvOffset);

    // ---- Test hooks (compiled in, never used by the application) ----

    struct PictureState {
        int mode = ModeNone;
        bool hasFrame = false;
        int frameWidth = 0;
        int frameHeight = 0;
        int strideY = 0;
        int strideUV = 0;
        QByteArray yPlane;
        QByteArray uvPlane;
        QImage rgbaImage;
        QMatrix4x4 yuvToRgb;
        QVector3D yuvOffset;
        bool mirrorH = false;
        bool mirrorV = false;
        int rotation = 0;
        double zoom = 1.0;
        double panX = 0.0;
        double panY = 0.0;
    };
    PictureState pictureState() const;

    struct RenderState {
        bool initialized = false;
        bool nv12Ready = false;
        bool rgbaReady = false;
        bool firstFrameLogged = false;
        bool swapChainDirty = false;
        QSize nv12TexSize;
        QSize uvTexSize;
        QSize rgbaTexSize;
        QSize swapChainPixelSize;
        QString backendName;
        // Uniform block of the last drawn frame (empty before the first).
        QByteArray lastUniforms;
    };
    RenderState renderState() const;

    // While enabled, every drawn frame is read back from the swap chain's back buffer before it
    // is presented (a grab of the widget cannot see into a native GL window).
    void setReadBackEnabled(bool on);
    // The last frame read back, RGBA8888 in top-down order; null before the first.
    QImage lastReadBack() const;

    // The next frame begins as if the graphics device had been lost.
    void simulateDeviceLostOnNextFrame();

    // Replaces the compiled shader packages (paths of the vertex, NV12 and RGBA stages); empty
    // strings restore the built-in ones. Applies to pipelines built after the call.
    void setShaderPaths(const QString &vertex, const QString &nv12Fragment, const QString &rgbaFragment);

    // How many updates the window has asked for through requestUpdate.
    int updateRequests() const;

    bool subclassInstalled() const { return m_subclassInstalled; }

signals:
    void framePresented();
    void firstFramePresented();
    void mousePressed(Qt::MouseButton button, QPointF pos);
    void mouseMoved(QPointF pos);
    void mouseReleased(Qt::MouseButton button, QPointF pos);

protected:
    bool event(QEvent *e) override;
    void exposeEvent(QExposeEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;

private:
    struct RenderData;

    void initRhi();
    void createNv12Pipeline();
    void createRgbaPipeline();
    void render();
    void releaseResources();
    void installMouseSubclass();
    void onScreenChanged(QScreen *screen);
    void checkPixelRatio();
    void askForUpdate();
    QSize pixelSize() const;
    void showPicture(const QImage &image, int reduction);
    void refreshReduction();

    bool m_subclassInstalled = false;
    std::unique_ptr<RenderData> d;
};
