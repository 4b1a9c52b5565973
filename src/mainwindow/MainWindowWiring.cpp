/*
 * Connects the camera manager, the settings controls, the preview widgets and the property cards
 * to the window's handlers, with lambdas that adapt the signal arguments. A value picked on a
 * property card is translated to the camera's terms where needed, then goes through one shared
 * sender that lets it pass only with a ready camera. The two preview paths share one frame
 * counter, and the camera manager's path flag decides which of them may add to it. The widgets and
 * the rate timer have to exist before the function runs, and a second run would double the
 * connections, so each action would happen twice.
 */
#include "mainwindow/MainWindow.h"

#include "mainwindow/CameraEffectId.h"
#include "mainwindow/CardComboText.h"
#include "video/CameraVideoWidget.h"
#include "widgets/BeautifyWidget.h"
#include "widgets/CustomAdjustCameraCard.h"
#include "widgets/CustomSlider.h"
#include "widgets/ToggleSwitch.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QIcon>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

#include <algorithm>
#include <utility>

// Every connection of the content area, in one place and one order: where a signal has several
// receivers, the window's come first. Everything runs on the GUI thread, synchronously inside the
// emitting call, and lives as long as the window.
void MainWindow::initListeners_ContentArea()
{
    // ---- camera manager ----
    connect(&m_cameraManager, &UvcCameraManager::cameraConnected, this, [this](bool connected) {
        onCameraConnected(connected);
    });
    connect(&m_cameraManager, &UvcCameraManager::cameraDeviceListChanged, this, [this] { refreshDeviceList(); });

    // ---- settings tab ----
    connect(m_languageCombo, &QComboBox::currentIndexChanged, this, [this](int index) { onLanguageChanged(index); });
    // currentIndexChanged fires for changes made in code as well as by the user, so refilling or
    // preselecting this combo, or the others connected to the same signal, runs the handler unless
    // the combo's signals are blocked.
    connect(m_recordFormatCombo, &QComboBox::currentIndexChanged, this,
            [this](int index) { onRecordFormatChanged(index); });
    connect(m_audioInputCombo, &QComboBox::currentIndexChanged, this,
            [this](int index) { onAudioInputChanged(index); });
    if (CustomAdjustCameraCard *card = m_micVolumeCard) {
        // A card with a step of 0 would make both buttons do nothing, so the step is at least 1:
        // at 40 with a step of 0, the plus button asks for 41. The step is read at each press, so
        // a later change of it takes effect.
        auto step = [card] { return std::max(1, card->singleStep()); };
        connect(card, &CustomAdjustCameraCard::valueChanged, this, [this](int value, bool) { setMicVolume(value); });
        // Unlike the property cards further down, the buttons here do not move the card first; the
        // wanted value goes straight to setMicVolume.
        connect(card, &CustomAdjustCameraCard::minEvent, this,
                [this, card, step] { setMicVolume(card->value() - step()); });
        connect(card, &CustomAdjustCameraCard::addEvent, this,
                [this, card, step] { setMicVolume(card->value() + step()); });
        // The value is read from the card, because the signal brings only a flag, which is
        // dropped.
        connect(card, &CustomAdjustCameraCard::mouseRelease, this, [this, card](bool) { setMicVolume(card->value()); });
    }
    if (m_virtualCameraRepairButton)
        connect(m_virtualCameraRepairButton, &QPushButton::clicked, this, [this] { repairVirtualCamera(); });

    // ---- camera list, scene strip and the first buttons ----
    connect(m_deviceCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The combo reports -1 when it is emptied; that is no choice of camera.
        if (index >= 0 && index < m_deviceCombo->count())
            switchToDevice(m_deviceCombo->itemData(index).toByteArray());
    });
    connect(m_addSceneButton, &QToolButton::clicked, this, [this] { onAddSceneClicked(); });
    for (QToolButton *button : std::as_const(m_sceneButtons)) {
        if (!button)
            continue;
        // The strip relabels its buttons; the slot a button stands for is read at click time.
        connect(button, &QToolButton::clicked, this, [this, button] {
            // A button without the property converts to 0 with ok false, so without the ok test it
            // would act as slot 0. The range test keeps out slots beyond the current count: with 3
            // slots, 0 to 2 pass.
            bool ok = false;
            const int slot = button->property("sceneSlotIndex").toInt(&ok);
            if (ok && slot >= 0 && slot < m_sceneSlotCount)
                onSceneSlotClicked(slot);
        });
        // Qt emits this signal only for widgets whose context menu policy is
        // Qt::CustomContextMenu. The click position is dropped; the menu gets the button instead.
        connect(button, &QWidget::customContextMenuRequested, this,
                [this, button](const QPoint &) { showSceneSlotMenu(button); });
    }
    connect(m_photoButton, &QToolButton::clicked, this, [this] { takePhoto(); });
    // The next state comes from the window's own flag and not from the button, so the click stays
    // right after sleep was changed by another caller. The record button works the same way.
    connect(m_sleepButton, &QToolButton::clicked, this, [this] { setDeviceSleeping(!m_isSleeping); });
    connect(m_recordButton, &QToolButton::clicked, this, [this] { setRecording(!m_isRecording); });
    connect(m_micButton, &QToolButton::clicked, this, [this] { toggleRecordWithAudio(); });

    // ---- preview panel and the remaining buttons ----
    if (!m_joystickRepeatTimer) {
        // Created only if it does not exist yet, and owned by the window. It is not started here;
        // once running, it ticks every 10 ms, up to 100 times a second.
        m_joystickRepeatTimer = new QTimer(this);
        m_joystickRepeatTimer->setInterval(10);
    }
    if (m_videoWidget) {
        // Frames of the processed path count for the rate only while that path is the one shown.
        auto countProcessedFrame = [this] {
            // The flag is the one updatePreviewPath sets through setUseVideoOutput. While it is
            // true, the direct widget's sink handler below does the counting; counting on both
            // paths would inflate the rate.
            if (!m_cameraManager.useVideoOutput())
                ++m_fpsFrameCount;
        };
        connect(m_videoWidget, &CameraVideoWidget::outputImageReady, this,
                [countProcessedFrame](const QImage &, qint64) { countProcessedFrame(); });
        connect(m_videoWidget, &CameraVideoWidget::framePresented, this, countProcessedFrame);
    }
    connect(m_joystickRepeatTimer, &QTimer::timeout, this, [this] { onJoystickTick(); });
    if (m_videoWidget) {
        connect(m_videoWidget, &CameraVideoWidget::previewDragStarted, this, [this] { onPreviewDragStarted(); });
        connect(m_videoWidget, &CameraVideoWidget::previewDragDelta, this,
                [this](QPoint deltaPx, QSize viewportSize) { onPreviewDragDelta(deltaPx, viewportSize); });
        connect(m_videoWidget, &CameraVideoWidget::previewDragFinished, this, [this] { onPreviewDragFinished(); });
        connect(m_videoWidget, &CameraVideoWidget::panoramaOffsetChanged, this,
                [this](double x, double y) { onPanoramaOffsetChanged(x, y); });
        connect(m_videoWidget, &CameraVideoWidget::modelsLoadFinished, this,
                [this](bool segmentationLoaded, const QString &folder) {
                    onModelsLoadFinished(segmentationLoaded, folder);
                });
    }
    // Without a direct preview widget there is no sink, and the connection is left out.
    if (QVideoSink *sink = m_directVideoWidget ? m_directVideoWidget->videoSink() : nullptr) {
        connect(sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
            if (!m_cameraManager.useVideoOutput() || !frame.isValid())
                return;
            // The sink may hand the same frame on twice.
            const qint64 startTime = frame.startTime();
            // Only a positive start time can identify a repeat: 33000, 33000, 66000 count as two
            // frames. Frames without a time stamp report -1 and are each counted, since they
            // cannot be told apart.
            if (startTime > 0 && startTime == m_lastFrameStartTime)
                return;
            // setPreviewEnabled(false) puts this back to -1, so the first frame after the preview
            // returns is not taken for a repeat.
            m_lastFrameStartTime = startTime;
            ++m_fpsFrameCount;
        });
    }
    connect(m_fpsTimer, &QTimer::timeout, this, [this] { updateFpsBadge(); });
    m_fpsTimer->start();
    connect(m_savePathButton, &QToolButton::clicked, this, [this] { openDataFolder(); });
    connect(m_beautifyButton, &QToolButton::clicked, this, [this] { showEffectsPanel(); });
    connect(m_virtualCameraButton, &QToolButton::clicked, this, [this] { onVirtualCameraButtonClicked(); });

    // ---- effects panel ----
    if (BeautifyWidget *panel = m_beautifyWidget.data())
        connectEffectsPanel(panel);

    // ---- picture and PTZ tabs ----
    connect(m_saveSceneButton, &QPushButton::clicked, this, [this] { onSaveSceneClicked(); });
    connect(m_resetCameraButton, &QPushButton::clicked, this, [this] { onResetButtonClicked(); });
    connect(m_exportConfigButton, &QPushButton::clicked, this, [this] { exportConfiguration(); });
    connect(m_importConfigButton, &QPushButton::clicked, this, [this] { importConfiguration(); });
    connect(m_previewSwitch, &ToggleSwitch::toggled, this, [this](bool checked) {
        // A preview needs a camera that is awake; switching the preview off leaves sleep alone.
        if (checked && m_isSleeping)
            setDeviceSleeping(false);
        // Has to follow the waking: setDeviceSleeping(false) leaves the record, microphone and
        // photo buttons disabled while the scene's preview flag is off, and this call sets the
        // flag and, with a ready camera, enables them. Going to sleep unchecks the switch with its
        // signals blocked, so it does not come back through here.
        setPreviewEnabled(checked);
    });
    connect(m_zoomSlider, &QSlider::valueChanged, this, [this](int value) { onZoomSliderValueChanged(value); });
    connect(m_zoomMinusButton, &QPushButton::clicked, this, [this] { onZoomMinusClicked(); });
    connect(m_zoomPlusButton, &QPushButton::clicked, this, [this] { onZoomPlusClicked(); });
    connect(m_ptzResetButton, &QToolButton::clicked, this, [this] { onZoomResetClicked(); });
    connect(m_zoomNearButton, &QPushButton::clicked, this, [this] { onZoomMaxClicked(); });
    connect(m_zoomMidButton, &QPushButton::clicked, this, [this] { onZoomMidClicked(); });
    connect(m_zoomFarButton, &QPushButton::clicked, this, [this] { onZoomMinClicked(); });
    // The bound must match the number of position buttons. Presets count from 0, and i is captured
    // by value because the loop variable is gone when a click arrives.
    for (int i = 0; i < 4; ++i)
        connect(m_ptzPositionButtons[i], &QPushButton::clicked, this, [this, i] { selectPtzPreset(i); });
    connect(m_ptzPositionResetButton, &QPushButton::clicked, this, [this] { onPtzResetClicked(); });
    connect(m_formatCombo, &QComboBox::currentIndexChanged, this, [this](int index) { onFormatComboChanged(index); });
    // A rotate button shows its selected icon while it is held; the action runs on release.
    connect(m_rotateLeftButton, &QToolButton::pressed, this, [this] {
        m_rotateLeftButton->setIcon(QIcon(QStringLiteral(":/res/picture/rotate_left_select.png")));
    });
    connect(m_rotateRightButton, &QToolButton::pressed, this, [this] {
        m_rotateRightButton->setIcon(QIcon(QStringLiteral(":/res/picture/rorate_right_select.png")));
    });
    // Qt also emits released when the pointer is dragged off a held button, where clicked would
    // stay silent, so sliding off still rotates.
    connect(m_rotateLeftButton, &QToolButton::released, this, [this] { rotateLeft(); });
    connect(m_rotateRightButton, &QToolButton::released, this, [this] { rotateRight(); });
    connect(m_flipHorizontalButton, &QToolButton::released, this, [this] { toggleFlipHorizontal(); });
    connect(m_flipVerticalButton, &QToolButton::released, this, [this] { toggleFlipVertical(); });

    // ---- property cards ----
    // A request reaches the camera only while it is open and ready.
    auto send = [this](int effectId, int value, bool autoMode) {
        // requestEffect takes the value before the effect id, the reverse of this lambda. Both are
        // int, so the compiler would not notice a swap. A request made before the camera is ready
        // is dropped, not kept for later.
        if (m_cameraReady)
            requestEffect(value, effectId, autoMode, false);
    };
    const auto ignoreComboText = [](const QString &) {};
    // Pairs each card with the effect it controls; a new card needs a row here to be wired. The
    // pointers are copied now, so a card created afterwards stays unconnected, and a null one is
    // skipped.
    const struct {
        CustomAdjustCameraCard *card;
        int effectId;
    } cards[] = {
        {m_brightnessCard, CameraEffectId::Brightness},
        {m_contrastCard, CameraEffectId::Contrast},
        {m_sharpnessCard, CameraEffectId::Sharpness},
        {m_saturationCard, CameraEffectId::Saturation},
        {m_gammaCard, CameraEffectId::Gamma},
        {m_backlightCompensationCard, CameraEffectId::BacklightCompensation},
        {m_ajCard, CameraEffectId::Aj},
        {m_hueCard, CameraEffectId::Hue},
        {m_exposureCard, CameraEffectId::Exposure},
        {m_kmCard, CameraEffectId::Km},
        {m_gainCard, CameraEffectId::Gain},
        {m_isoCard, CameraEffectId::ISO},
        {m_whiteBalanceCard, CameraEffectId::WhiteBalance},
        {m_awbCard, CameraEffectId::AWB},
        {m_redCard, CameraEffectId::Red},
        {m_blueCard, CameraEffectId::Blue},
        {m_focusCard, CameraEffectId::Focus},
    };
    for (const auto &row : cards) {
        CustomAdjustCameraCard *card = row.card;
        if (!card)
            continue;
        // The table is local to this function, so the handlers capture copies of the card pointer
        // and the id, never the row itself.
        const int id = row.effectId;
        // The shutter card shows an index into the shutter table; the camera takes a time.
        const bool shutter = id == CameraEffectId::Km;
        // A value of 5 on the brightness card is sent as 5; on the shutter card, 5 is an index and
        // is converted first.
        auto deviceValue = [shutter](int cardValue) {
            return shutter ? shutterIndexToExposureUs(cardValue) : cardValue;
        };
        connect(card, &CustomAdjustCameraCard::valueChanged, this,
                [card, id, send, deviceValue](int value, bool autoMode) {
                    // The card takes over the reported mode even if the request is then dropped
                    // for want of a ready camera.
                    card->setAutoMode(autoMode);
                    send(id, deviceValue(value), autoMode);
                });
        // Does not pass through send, so readiness is not checked at this point.
        connect(card, &CustomAdjustCameraCard::resetEvent, this,
                [this, id](bool autoMode) { resetParamToDefault(id, autoMode); });
        connect(card, &CustomAdjustCameraCard::minEvent, this, [card, id, send, deviceValue] {
            // The value is read back after the move, so the request carries what the card really
            // holds. From 50 with a step of 5, the card is set to 45. The request is a manual one,
            // and on the shutter card the step moves the index, not the time.
            card->setValue(card->value() - card->singleStep());
            send(id, deviceValue(card->value()), false);
        });
        switch (id) {
        case CameraEffectId::Km:
            connect(card, &CustomAdjustCameraCard::combBoxCurTextChanged, this, [send](const QString &text) {
                // The denominator is turned into a table index first, so the combo can only
                // request times that the card's own positions can also give.
                const int index = shutterIndexForDenominator(CardComboText::shutterDenominator(text));
                send(CameraEffectId::Km, shutterIndexToExposureUs(index), false);
            });
            break;
        case CameraEffectId::AWB:
            connect(card, &CustomAdjustCameraCard::combBoxCurTextChanged, this, [send](const QString &text) {
                send(CameraEffectId::AWB, CardComboText::kelvin(text), false);
            });
            break;
        case CameraEffectId::Gain:
        case CameraEffectId::ISO:
            connect(card, &CustomAdjustCameraCard::combBoxCurTextChanged, this, [send, id](const QString &text) {
                // Text that is not a plain number gives an empty optional and sends nothing, where
                // a fallback of 0 would change the camera.
                if (const std::optional<int> value = CardComboText::plainNumber(text))
                    send(id, *value, false);
            });
            break;
        default:
            // On the remaining cards, a change of the combo text leads to no request.
            connect(card, &CustomAdjustCameraCard::combBoxCurTextChanged, this, ignoreComboText);
            break;
        }
        connect(card, &CustomAdjustCameraCard::addEvent, this, [card, id, send, deviceValue] {
            card->setValue(card->value() + card->singleStep());
            send(id, deviceValue(card->value()), false);
        });
    }

    connect(m_hueAutoSwitch, &ToggleSwitch::toggled, this, [this](bool on) { onHueAutoToggled(on); });
    connect(m_exposureAutoSwitch, &ToggleSwitch::toggled, this, [this](bool on) { onExposureAutoToggled(on); });
    connect(m_whiteBalanceAutoSwitch, &ToggleSwitch::toggled, this,
            [this](bool on) { onWhiteBalanceAutoToggled(on); });
    connect(m_focusAutoSwitch, &ToggleSwitch::toggled, this, [this](bool on) { onFocusAutoToggled(on); });
    connect(m_imageResetButton, &QToolButton::clicked, this, [this] { onImageGroupResetClicked(); });
    // The id is the one the button was given in the group. Checking a button from code with
    // setChecked does not emit idClicked, so showing a stored choice does not run the handler.
    connect(m_antiFlickerGroup, &QButtonGroup::idClicked, this, [this](int id) { onPowerLineFrequencyClicked(id); });
    connect(m_hueResetButton, &QToolButton::clicked, this, [this] { onHueGroupResetClicked(); });
    connect(m_exposureResetButton, &QToolButton::clicked, this, [this] { onExposureGroupResetClicked(); });
    connect(m_whiteBalanceResetButton, &QToolButton::clicked, this, [this] { onWhiteBalanceGroupResetClicked(); });
    connect(m_focusResetButton, &QToolButton::clicked, this, [this] { onFocusGroupResetClicked(); });
}
