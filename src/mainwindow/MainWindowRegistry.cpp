/*
 * Builds the table that ties each camera control's id to its name and to the callbacks that carry
 * its value. A value goes to the camera through apply, either by a setter of the camera manager or
 * by a write to the extension unit, and back to the window through updateUi, which moves the
 * matching widget without raising a request. The PTZ rows add onDispatch, which records the value
 * in the selected position. Once the rows stand, a second map from name to id is filled from them.
 */
#include "mainwindow/MainWindow.h"

#include "mainwindow/CameraEffectId.h"
#include "mainwindow/ShutterTable.h"
#include "mainwindow/XuPayload.h"
#include "widgets/CustomAdjustCameraCard.h"
#include "widgets/CustomSlider.h"

#include <QSignalBlocker>

namespace {

// Control selectors of the camera's vendor extension unit.
enum XuSelector : quint16 {
    // These numbers reach the camera as they are; they are separate from the CameraEffectId values
    // that key the registry.
    XuBlue = 10,
    XuRed = 11,
    XuKm = 12,
    XuAj = 13,
    XuAwb = 14,
    XuIso = 15,
};

// The panel shows Red and Blue as -50..50 around neutral; the camera counts 0..100.
constexpr qint64 kColourOffset = 50;

using Apply = std::function<void(int value, bool autoMode)>;

// Builds an apply callback that writes one number to an extension-unit selector. The auto flag is
// ignored, so a row made this way sends the same payload in either mode. With an offset of 50, a
// panel value of -50 is sent as 0, 0 as 50 and 50 as 100.
Apply xuWrite(UvcCameraManager *camera, quint16 selector, qint64 offset = 0)
{
    // Everything is captured by value and no widget is touched: a reset runs a copy of this
    // callback on the effect thread as well.
    return [camera, selector, offset](int value, bool) {
        // Widened before the addition, so that the sum cannot overflow an int.
        XuPayload::Block payload = XuPayload::make(qint64(value) + offset);
        unsigned returned = 0;
        camera->xuSet(selector, XuPayload::kLength, payload.data(), &returned);
    };
}

// Leaves updateUi and onDispatch empty for the caller to fill in; an empty one has to be tested
// before it is called, as the reset does. The name is also what the reset compares with a scene
// entry's proc, so a changed spelling would no longer find the stored default.
MainWindow::EffectDescriptor row(const QString &name, Apply apply)
{
    MainWindow::EffectDescriptor descriptor;
    descriptor.name = name;
    descriptor.apply = std::move(apply);
    return descriptor;
}

// Adapts a camera manager setter to the apply signature; unlike xuWrite, it passes the auto flag
// on.
Apply setterOf(UvcCameraManager *camera, bool (UvcCameraManager::*setter)(int, bool))
{
    return [camera, setter](int value, bool autoMode) { (camera->*setter)(value, autoMode); };
}

} // namespace

void MainWindow::initEffectRegistry()
{
    UvcCameraManager *camera = &m_cameraManager;
    // The widgets are built after the registry, so the callbacks name the card member and read it
    // when they run. The card's signals are blocked: a shown value must never become a request.
    auto onCard = [this](CustomAdjustCameraCard *MainWindow::*card, std::function<QString(int)> text = {}) {
        return [this, card, text](int value) {
            // The member is read at call time, so the card must exist before the first value is
            // shown.
            CustomAdjustCameraCard *target = this->*card;
            const QSignalBlocker blocker(target);
            target->setValue(value);
            // Without a text function only the number is set, and the combo keeps its text.
            if (text)
                target->setComboCurrentText(text(value));
        };
    };
    auto decimal = [](int value) { return QString::number(value); };
    auto storeInPosition = [this](int value, bool, int effectId) { storeIntoSelectedPtzPosition(effectId, value); };

    using namespace CameraEffectId;
    QHash<int, EffectDescriptor> &r = m_effectRegistry;
    // Assigning a row replaces the whole descriptor, so its updateUi and onDispatch must be set
    // after it.
    r[Brightness] = row(QStringLiteral("Brightness"), setterOf(camera, &UvcCameraManager::setBrightness));
    r[Brightness].updateUi = onCard(&MainWindow::m_brightnessCard);
    r[Contrast] = row(QStringLiteral("Contrast"), setterOf(camera, &UvcCameraManager::setContrast));
    r[Contrast].updateUi = onCard(&MainWindow::m_contrastCard);
    r[Sharpness] = row(QStringLiteral("Sharpness"), setterOf(camera, &UvcCameraManager::setSharpness));
    r[Sharpness].updateUi = onCard(&MainWindow::m_sharpnessCard);
    r[Saturation] = row(QStringLiteral("Saturation"), setterOf(camera, &UvcCameraManager::setSaturation));
    r[Saturation].updateUi = onCard(&MainWindow::m_saturationCard);
    r[Hue] = row(QStringLiteral("Hue"), setterOf(camera, &UvcCameraManager::setHue));
    r[Hue].updateUi = onCard(&MainWindow::m_hueCard);
    r[Gamma] = row(QStringLiteral("Gamma"), setterOf(camera, &UvcCameraManager::setGamma));
    r[Gamma].updateUi = onCard(&MainWindow::m_gammaCard);
    r[BacklightCompensation] =
        row(QStringLiteral("BacklightCompensation"), setterOf(camera, &UvcCameraManager::setBacklightCompensation));
    r[BacklightCompensation].updateUi = onCard(&MainWindow::m_backlightCompensationCard);
    r[Exposure] = row(QStringLiteral("Exposure"), setterOf(camera, &UvcCameraManager::setExposure));
    r[Exposure].updateUi = onCard(&MainWindow::m_exposureCard);
    // Km travels in microseconds; its card shows the shutter position of that time.
    r[Km] = row(QStringLiteral("Km"), xuWrite(camera, XuKm));
    // Only the display is converted; apply still sends the time itself. Position and caption both
    // come from the same index, so they cannot disagree.
    r[Km].updateUi = [this](int value) {
        const QSignalBlocker blocker(m_kmCard);
        const int index = exposureToShutterIndex(value);
        m_kmCard->setValue(index);
        m_kmCard->setComboCurrentText(QStringLiteral("1/%1").arg(ShutterTable::denominatorAt(index)));
    };
    r[Gain] = row(QStringLiteral("Gain"), setterOf(camera, &UvcCameraManager::setGain));
    r[Gain].updateUi = onCard(&MainWindow::m_gainCard, decimal);
    r[ISO] = row(QStringLiteral("ISO"), xuWrite(camera, XuIso));
    r[ISO].updateUi = onCard(&MainWindow::m_isoCard, decimal);
    r[Aj] = row(QStringLiteral("Aj"), xuWrite(camera, XuAj));
    r[Aj].updateUi = onCard(&MainWindow::m_ajCard);
    r[WhiteBalance] = row(QStringLiteral("WhiteBalance"), setterOf(camera, &UvcCameraManager::setWhiteBalance));
    r[WhiteBalance].updateUi = onCard(&MainWindow::m_whiteBalanceCard);
    r[AWB] = row(QStringLiteral("AWB"), xuWrite(camera, XuAwb));
    // A value of 5600 is captioned "5600K".
    r[AWB].updateUi = onCard(&MainWindow::m_awbCard, [](int value) { return QStringLiteral("%1K").arg(value); });
    r[Red] = row(QStringLiteral("Red"), xuWrite(camera, XuRed, kColourOffset));
    r[Red].updateUi = onCard(&MainWindow::m_redCard);
    r[Blue] = row(QStringLiteral("Blue"), xuWrite(camera, XuBlue, kColourOffset));
    r[Blue].updateUi = onCard(&MainWindow::m_blueCard);
    r[Focus] = row(QStringLiteral("Focus"), setterOf(camera, &UvcCameraManager::setFocus));
    r[Focus].updateUi = onCard(&MainWindow::m_focusCard);
    // Moving the camera, from wherever, keeps the selected PTZ position up to date.
    r[Zoom] = row(QStringLiteral("Zoom"), setterOf(camera, &UvcCameraManager::setZoom));
    r[Zoom].updateUi = [this](int value) {
        const QSignalBlocker blocker(m_zoomSlider);
        m_zoomSlider->setValue(value);
    };
    r[Zoom].onDispatch = storeInPosition;
    r[Tilt] = row(QStringLiteral("Tilt"), setterOf(camera, &UvcCameraManager::setTilt));
    // Tilt and Pan have no updateUi, so showing their values is skipped.
    r[Tilt].onDispatch = storeInPosition;
    r[Pan] = row(QStringLiteral("Pan"), setterOf(camera, &UvcCameraManager::setPan));
    r[Pan].onDispatch = storeInPosition;

    // Must stay after the last row, since a row added below it would have no entry by name. Names
    // must be unique: a repeated one would keep just one id.
    for (auto it = r.cbegin(); it != r.cend(); ++it)
        m_effectIdByName.insert(it.value().name, it.key());
}
