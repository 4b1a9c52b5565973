/*
 * Reads what the connected camera can do and turns it into the scene the window works with.
 * buildSceneForCurrentDevice asks getCachedDeviceCapsForCurrentContext for the capabilities, which
 * runs the slow queryUvcAndXu only when device or format differs from the cached key. The probe
 * walks the extension unit first and the standard controls second, showing each control on its
 * card as soon as it is read. mergeDeviceCaps then lays the probed ranges over a live or saved
 * scene without touching the stored values. The probeOk flag travels with the result, so a failed
 * probe is neither cached nor merged.
 */
#include "mainwindow/MainWindow.h"

#include "camera/CameraTypes.h"
#include "mainwindow/CardComboText.h"
#include "mainwindow/ControlLookup.h"
#include "mainwindow/ShutterTable.h"
#include "widgets/CustomAdjustCameraCard.h"
#include "widgets/CustomSlider.h"
#include "widgets/ToggleSwitch.h"

#include <QComboBox>
#include <QDebug>
#include <QElapsedTimer>
#include <QSignalBlocker>

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

// Every extension-unit read asks for this many bytes; the controls answer with 2 or 4.
constexpr std::uint16_t kXuReadLength = 60;
// Calls slower than this are worth a line in the log; they are not treated as failures.
constexpr qint64 kSlowXuCallMs = 300;
// After this many failed extension-unit reads in a row the camera is taken to have no such unit.
constexpr int kXuFailureLimit = 3;
// The shutter a camera that answers nothing is taken to have: 1/100 s.
constexpr int kKmDefaultIndex = 47;

// Byte 0 is the lowest: 0x10 0x27 0x00 0x00 gives 0x2710, which is 10000. The widening to 32
// unsigned bits comes before the shifts, because a byte of 0x80 or more shifted by 24 would
// otherwise run into the sign bit of int. A control that answers with 2 bytes reads correctly too,
// since xuGetOk zeroes the buffer before each call.
std::uint32_t littleEndian32(const std::array<std::uint8_t, kXuReadLength> &buffer)
{
    return std::uint32_t(buffer[0]) | std::uint32_t(buffer[1]) << 8 | std::uint32_t(buffer[2]) << 16
        | std::uint32_t(buffer[3]) << 24;
}

// Bytes 0x80 0x00 give 128. The result lies in 0..65535 and so is not negative; a control with a
// signed meaning has its offset taken off by the caller, as Red and Blue do.
int littleEndianU16(const std::array<std::uint8_t, kXuReadLength> &buffer)
{
    return int(std::uint16_t(buffer[0] | buffer[1] << 8));
}

// Fields not set here keep the defaults of UvcXuParam, and an entry whose control is never read
// reaches the scene in that state.
UvcXuParam makeEntry(const char *type, const char *proc)
{
    UvcXuParam entry;
    entry.type = type;
    entry.proc = proc;
    entry.isXu = entry.type == "Xu";
    return entry;
}

// The ranges of extension-unit controls are given by the caller, not asked of the camera. The
// value starts at the default, so a control that fails to answer still shows something inside its
// range.
UvcXuParam makeXuEntry(const char *proc, int min, int max, int step, int defaultVal)
{
    UvcXuParam entry = makeEntry("Xu", proc);
    entry.min = min;
    entry.max = max;
    entry.step = step;
    entry.defaultVal = defaultVal;
    entry.value = defaultVal;
    return entry;
}

// The mode comes in as a plain int, so a number outside the known ones is also logged as
// Unsupported.
const char *powerLineSupportName(int mode)
{
    switch (mode) {
    case Supported:
        return "Supported";
    case AutoOnly:
        return "AutoOnly";
    case ManualOnly:
        return "ManualOnly";
    default:
        return "Unsupported";
    }
}

const char *boolText(bool value)
{
    return value ? "true" : "false";
}

} // namespace

// Signals of the widget are blocked in these branches, so that filling in a probed value is not
// taken for a change made by the user and written back to the camera. The range is set before the
// value, because a widget that clamps would judge the new value by the previous range. A control
// whose widget does not exist is passed over.
void MainWindow::showProbedEntry(const UvcXuParam &entry)
{
    // The probe shows ranges and values as it reads them. It leaves the automatic-mode switches
    // until every control is read, and some combo texts to the display of a scene.
    const std::string &proc = entry.proc;
    if (proc == "AWB") {
        if (CustomAdjustCameraCard *card = m_awbCard) {
            const QSignalBlocker blocker(card);
            card->setMinimum(entry.min);
            card->setMaximum(entry.max);
            card->setSingleStep(100);
            card->setValue(entry.value);
            card->setComboItems(CardComboText::steppedItems(entry.min, entry.max, entry.step, QStringLiteral("K")));
            card->setComboCurrentText(CardComboText::steppedText(entry.value, QStringLiteral("K")));
        }
    } else if (proc == "ISO") {
        if (CustomAdjustCameraCard *card = m_isoCard) {
            const QSignalBlocker blocker(card);
            card->setMinimum(entry.min);
            card->setMaximum(entry.max);
            card->setSingleStep(entry.step);
            card->setValue(entry.value);
        }
    } else if (proc == "Gain") {
        if (CustomAdjustCameraCard *card = m_gainCard) {
            const QSignalBlocker blocker(card);
            card->setMinimum(entry.min);
            card->setMaximum(entry.max);
            card->setComboItems(CardComboText::steppedItems(entry.min, entry.max, 1, QString()));
            card->setValue(entry.value);
        }
    } else if (proc == "Zoom") {
        if (CustomSlider *slider = m_zoomSlider) {
            const QSignalBlocker blocker(slider);
            slider->setMinimum(entry.min);
            slider->setMaximum(entry.max);
            slider->setValue(entry.value);
        }
    } else if (proc == "Hue" || proc == "WhiteBalance" || proc == "Exposure" || proc == "Focus") {
        // The last arm needs no test of its own: the enclosing condition lets four names in, and
        // Focus is the one left after the other three.
        CustomAdjustCameraCard *card = proc == "Hue"            ? m_hueCard
                                       : proc == "WhiteBalance" ? m_whiteBalanceCard
                                       : proc == "Exposure"     ? m_exposureCard
                                                                : m_focusCard;
        if (card) {
            const QSignalBlocker blocker(card);
            card->setMinimum(entry.min);
            card->setMaximum(entry.max);
            card->setValue(entry.value);
        }
    } else {
        // Controls without a branch above are displayed the same way as those of a scene.
        showSceneEntry(entry);
    }
}

// Must be called on the GUI thread, since it sets widgets between the device reads, and it blocks
// until the last read returns. The list it returns holds the same controls in the same order
// however many reads fail: a skipped read leaves out the device call, not the entry. Callers
// therefore have to look at probeOk before they use the values.
SceneData MainWindow::queryUvcAndXu()
{
    QElapsedTimer clock;
    clock.start();
    qDebug() << "[CAM-DIAG] queryUvcAndXu: >>> 开始";

    SceneData result;
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    if (m_cameraManager.getCurrentVidPid(vid, pid)) {
        result.deviceVid = vid;
        result.devicePid = pid;
    }
    const bool dshow = m_cameraManager.dshowAvailable();

    // ---- extension unit ----
    bool xuSkip = !dshow;
    if (xuSkip)
        qDebug() << "[CAM-DIAG] queryUvcAndXu: DShow 不可用, 跳过全部 XU 读取";
    // One buffer serves all extension-unit reads. A reply has to be decoded before the next
    // xuGetOk, which clears it.
    std::array<std::uint8_t, kXuReadLength> buffer{};
    unsigned bytesReturned = 0;
    int xuFailuresInRow = 0;
    bool xuAnyOk = false;
    // Returns true only when the buffer holds a fresh reply. Once xuSkip is set, it returns false
    // at once without reaching the device, which spares a camera without the unit a row of slow
    // failures.
    auto xuGetOk = [&](std::uint16_t ctlmode, std::uint16_t cs) {
        if (xuSkip)
            return false;
        bytesReturned = 0;
        buffer.fill(0);
        QElapsedTimer callClock;
        callClock.start();
        // A device that answers "success" with no data has not answered.
        const bool ok = m_cameraManager.xuGet(ctlmode, cs, kXuReadLength, buffer.data(), &bytesReturned)
            && bytesReturned > 0;
        const qint64 elapsed = callClock.elapsed();
        if (elapsed > kSlowXuCallMs)
            qWarning() << "[CAM-DIAG] xuGetOk 慢调用 ctlmode=" << ctlmode << "cs=" << cs << "ok=" << ok
                       << "elapsed=" << elapsed << "ms";
        // Only failures in a row count: fail, fail, success, fail leaves the counter at 1. With no
        // unit at all, the two Km reads and the Aj read bring it to 3, and AWB, Red, Blue and ISO
        // keep their defaults unasked. xuAnyOk stays true after the first success, even if later
        // failures stop the reads.
        if (ok) {
            xuFailuresInRow = 0;
            xuAnyOk = true;
        } else if (++xuFailuresInRow >= kXuFailureLimit) {
            qDebug() << "[CAM-DIAG] queryUvcAndXu: XU 连续失败" << xuFailuresInRow << "次, 跳过剩余 XU 读取";
            xuSkip = true;
        }
        return ok;
    };
    auto addEntry = [&](const UvcXuParam &entry) {
        result.uvcXuData.append(entry);
        showProbedEntry(entry);
    };

    {
        // The camera speaks exposure times in microseconds, and so do the scene and the plug-in:
        // range, default and value alike. Only the card turns them into shutter positions.
        UvcXuParam km = makeXuEntry("Km", ShutterTable::kMinExposureUs, ShutterTable::kMaxExposureUs, 1,
                                    ShutterTable::indexToExposureUs(kKmDefaultIndex));
        // The current value is decoded into its own variable before the second request, because
        // that request overwrites the buffer.
        const bool currentOk = xuGetOk(XuGetCur, 12);
        const int current = currentOk ? int(littleEndian32(buffer)) : 0;
        const bool defaultOk = xuGetOk(XuGetDef, 12);
        if (defaultOk)
            km.value = int(littleEndian32(buffer));
        else if (currentOk)
            km.value = current;
        km.supportManual = currentOk || defaultOk;
        km.supportAuto = false;
        addEntry(km);
    }
    {
        UvcXuParam aj = makeXuEntry("Aj", 0, 128, 1, 128);
        aj.supportManual = xuGetOk(XuGetCur, 13);
        if (aj.supportManual)
            aj.value = littleEndianU16(buffer);
        addEntry(aj);
    }
    {
        UvcXuParam awb = makeXuEntry("AWB", 2700, 9000, 100, 5800);
        awb.supportManual = xuGetOk(XuGetCur, 14);
        if (awb.supportManual) {
            awb.value = int(littleEndian32(buffer));
            // A reply below the range is not taken as a colour temperature: 0, for example,
            // becomes 5800.
            if (awb.value < awb.min)
                awb.value = awb.defaultVal;
        }
        addEntry(awb);
    }
    // Red and Blue travel as 0..100 around a neutral 50.
    for (const auto &[proc, selector] : {std::pair<const char *, std::uint16_t>{"Red", 11}, {"Blue", 10}}) {
        // A raw 30 becomes -20 and a raw 50 becomes 0. The offset is taken off only after a
        // successful read; otherwise a zeroed buffer would show as -50 instead of the neutral 0.
        UvcXuParam colour = makeXuEntry(proc, -50, 50, 1, 0);
        colour.supportManual = xuGetOk(XuGetCur, selector);
        if (colour.supportManual)
            colour.value = littleEndianU16(buffer) - 50;
        addEntry(colour);
    }
    {
        UvcXuParam iso = makeXuEntry("ISO", 100, 6400, 10, 100);
        iso.supportManual = xuGetOk(XuGetCur, 15);
        if (iso.supportManual)
            iso.value = int(littleEndian32(buffer));
        addEntry(iso);
    }

    qDebug() << "[CAM-DIAG] queryUvcAndXu: XU 部分完成, xuAnyOk=" << xuAnyOk << "elapsed=" << clock.elapsed() << "ms";
    qDebug() << "[CAM-DIAG] queryUvcAndXu: UVC 标准属性读取 开始, elapsed=" << clock.elapsed() << "ms";

    // ---- standard controls ----
    using Getter = bool (UvcCameraManager::*)(int *, int *, int *, int *, int *, bool *, bool *);
    using AutoGetter = bool (UvcCameraManager::*)(int *, bool *, int *, int *, int *, int *, bool *, bool *);
    UvcCameraManager &camera = m_cameraManager;
    // The getter writes straight into the entry, so value, range and support flags arrive
    // together.
    auto read = [&camera](UvcXuParam &e, Getter getter) {
        return (camera.*getter)(&e.value, &e.min, &e.max, &e.step, &e.defaultVal, &e.supportAuto, &e.supportManual);
    };
    // Tries the getter that also reports the automatic mode. Only if that fails is the plain one
    // called, which has no way to report the mode, so autoMode is not updated by it.
    auto readWithAuto = [&camera, &read](UvcXuParam &e, AutoGetter withAuto, Getter plain) {
        return (camera.*withAuto)(&e.value, &e.autoMode, &e.min, &e.max, &e.step, &e.defaultVal, &e.supportAuto,
                                  &e.supportManual)
            || read(e, plain);
    };

    // Brightness decides for all standard controls: if it cannot be read, the remaining ones are
    // listed but not requested, and the power line probe makes no device call either.
    bool usable = false;
    UvcXuParam brightness = makeEntry("VideoProcAmp", "Brightness");
    if (!dshow) {
        qDebug() << "[CAM-DIAG] queryUvcAndXu: DShow 不可用, 跳过全部 UVC 标准属性读取";
    } else {
        usable = read(brightness, &UvcCameraManager::getBrightness);
        if (!usable)
            qWarning() << "[CAM-DIAG] queryUvcAndXu: Brightness 读取失败, 跳过其余 UVC 标准属性";
    }
    addEntry(brightness);

    auto plainEntry = [&](const char *type, const char *proc, Getter getter) {
        UvcXuParam entry = makeEntry(type, proc);
        if (usable)
            read(entry, getter);
        return entry;
    };
    // Automatic mode is assumed until a read says otherwise. An unread control thus enters the
    // scene as automatic, and the write-out picks its mode and support check from that flag.
    auto autoEntry = [&](const char *type, const char *proc, AutoGetter withAuto, Getter plain) {
        UvcXuParam entry = makeEntry(type, proc);
        entry.autoMode = true;
        if (usable)
            readWithAuto(entry, withAuto, plain);
        return entry;
    };
    // Pan, tilt and zoom motors sometimes miss the first request after an open; one retry, and
    // a value the camera reports outside its own range is pulled back in.
    auto axisEntry = [&](const char *proc, Getter getter) {
        // With a range of -10..10, a default of 0 and a reported value of 40, the entry gets 0.
        // The test for min below max comes first because std::clamp requires ordered bounds.
        // present records whether either attempt succeeded, and the merges leave a scene's stored
        // ranges alone when it is false.
        UvcXuParam entry = makeEntry("CameraControl", proc);
        entry.present = usable && (read(entry, getter) || read(entry, getter));
        if (entry.present && entry.min < entry.max && (entry.value < entry.min || entry.value > entry.max))
            entry.value = std::clamp(entry.defaultVal, entry.min, entry.max);
        return entry;
    };

    addEntry(plainEntry("VideoProcAmp", "Contrast", &UvcCameraManager::getContrast));
    const UvcXuParam hue =
        autoEntry("VideoProcAmp", "Hue", &UvcCameraManager::getHueWithAuto, &UvcCameraManager::getHue);
    addEntry(hue);
    addEntry(plainEntry("VideoProcAmp", "Saturation", &UvcCameraManager::getSaturation));
    addEntry(plainEntry("VideoProcAmp", "Sharpness", &UvcCameraManager::getSharpness));
    addEntry(plainEntry("VideoProcAmp", "Gamma", &UvcCameraManager::getGamma));
    addEntry(probePowerLineFrequency(usable));
    addEntry(plainEntry("VideoProcAmp", "ColorEnable", &UvcCameraManager::getColorEnable));
    const UvcXuParam whiteBalance = autoEntry("VideoProcAmp", "WhiteBalance",
                                              &UvcCameraManager::getWhiteBalanceWithAuto,
                                              &UvcCameraManager::getWhiteBalance);
    addEntry(whiteBalance);
    // Read outside plainEntry because the outcome itself is needed: the card is enabled by whether
    // the read succeeded, not by the support flags.
    UvcXuParam backlight = makeEntry("VideoProcAmp", "BacklightCompensation");
    const bool backlightRead = usable && read(backlight, &UvcCameraManager::getBacklightCompensation);
    addEntry(backlight);
    addEntry(plainEntry("VideoProcAmp", "Gain", &UvcCameraManager::getGain));
    addEntry(axisEntry("Pan", &UvcCameraManager::getPan));
    addEntry(axisEntry("Tilt", &UvcCameraManager::getTilt));
    addEntry(plainEntry("CameraControl", "Roll", &UvcCameraManager::getRoll));
    const UvcXuParam zoom = axisEntry("Zoom", &UvcCameraManager::getZoom);
    addEntry(zoom);
    // An unread zoom or an empty range says nothing about where the lens stands, so the last known
    // position is kept.
    if (zoom.present && zoom.min < zoom.max)
        m_knownZoom = zoom.value;
    const UvcXuParam exposure = autoEntry("CameraControl", "Exposure", &UvcCameraManager::getExposureWithAuto,
                                          &UvcCameraManager::getExposure);
    addEntry(exposure);
    addEntry(plainEntry("CameraControl", "Iris", &UvcCameraManager::getIris));
    const UvcXuParam focus =
        autoEntry("CameraControl", "Focus", &UvcCameraManager::getFocusWithAuto, &UvcCameraManager::getFocus);
    addEntry(focus);
    addEntry(plainEntry("CameraControl", "AutoExposurePriority", &UvcCameraManager::getAutoExposurePriority));

    qDebug() << "[CAM-DIAG] queryUvcAndXu: UVC 标准属性读取 完成, elapsed=" << clock.elapsed() << "ms";

    // One answering half is enough. A camera without an extension unit is valid through
    // Brightness, and one whose standard controls fail is valid through a single extension-unit
    // reply.
    result.probeOk = usable || xuAnyOk;
    if (!result.probeOk)
        qWarning() << "[CAM-DIAG] queryUvcAndXu: 本次探测无效(UVC 与 XU 均失败)," << " 上层会跳过缓存/合并以避免污染";

    // These members outlive the probe. applyAllDeviceParamsAsync uses m_xuAvailable and the
    // backlight flag to decide which cards to enable after a scene is written.
    m_xuAvailable = xuAnyOk;
    m_hueAutoSupported = hue.supportAuto;
    m_exposureAutoSupported = exposure.supportAuto;
    m_whiteBalanceAutoSupported = whiteBalance.supportAuto;
    m_focusAutoSupported = focus.supportAuto;
    m_hueAutoOn = hue.autoMode;
    m_exposureAutoOn = exposure.autoMode;
    m_whiteBalanceAutoOn = whiteBalance.autoMode;
    m_focusAutoOn = focus.autoMode;
    m_backlightCompensationSupported = backlightRead;

    // Hue is handled apart from the table below because its switch is made unclickable when
    // automatic mode is not supported, while the others are disabled.
    if (ToggleSwitch *sw = m_hueAutoSwitch) {
        const QSignalBlocker blocker(sw);
        sw->setChecked(m_hueAutoOn);
        sw->setClickable(m_hueAutoSupported);
    }
    const struct {
        ToggleSwitch *sw;
        bool on;
        bool supported;
    } switches[] = {
        {m_exposureAutoSwitch, m_exposureAutoOn, m_exposureAutoSupported},
        {m_whiteBalanceAutoSwitch, m_whiteBalanceAutoOn, m_whiteBalanceAutoSupported},
        {m_focusAutoSwitch, m_focusAutoOn, m_focusAutoSupported},
    };
    for (const auto &row : switches) {
        if (!row.sw)
            continue;
        const QSignalBlocker blocker(row.sw);
        row.sw->setChecked(row.on);
        row.sw->setEnabled(row.supported);
    }
    if (m_backlightCompensationCard)
        m_backlightCompensationCard->setCardEnabled(m_backlightCompensationSupported);
    noteProbedRanges(result);
    return result;
}

// Finds out step by step whether the setting can be changed, stopping at the first answer: the
// flags from the getter, the support mode, a successful read with a range up to 2, and finally a
// trial write. When usable is false none of this runs, and the entry keeps the range 0..2 and the
// value 0 set at the top.
UvcXuParam MainWindow::probePowerLineFrequency(bool usable)
{
    UvcXuParam entry = makeEntry("VideoProcAmp", "PowerLineFrequency");
    entry.min = 0;
    entry.max = 2;
    entry.step = 1;
    entry.defaultVal = 0;
    entry.value = 0;

    int mode = Unsupported;
    QString checkSource = QStringLiteral("None");
    QString getSource = QStringLiteral("None");
    QString setSource;
    bool getOk = false;
    bool probed = false;
    bool probeOk = false;
    if (usable) {
        mode = m_cameraManager.getPowerLineFrequencySupport();
        // The source is fetched after each step and kept separately, so the log can name the one
        // belonging to the step that decided.
        checkSource = m_cameraManager.getPowerLineFrequencySource();
        getOk = m_cameraManager.getPowerLineFrequency(&entry.value, &entry.min, &entry.max, &entry.step,
                                                      &entry.defaultVal, &entry.supportAuto, &entry.supportManual);
        getSource = m_cameraManager.getPowerLineFrequencySource();
        if (!entry.supportAuto && !entry.supportManual) {
            entry.supportAuto = mode == Supported || mode == AutoOnly;
            entry.supportManual = mode == Supported || mode == ManualOnly;
            if (!entry.supportAuto && !entry.supportManual && getOk)
                entry.supportManual = entry.min <= 0 && entry.max == 2 && entry.step > 0;
        }
        if (!entry.supportAuto && !entry.supportManual) {
            // Nothing said whether the control can be set: a write of the current setting answers.
            probed = true;
            // The trial write stays within 0..2 when the value read does not: a value of 3 is
            // replaced by the default for the write, and again in the entry further down.
            const int probeValue = entry.value >= 0 && entry.value <= 2 ? entry.value : entry.defaultVal;
            probeOk = m_cameraManager.setPowerLineFrequency(probeValue);
            setSource = m_cameraManager.getPowerLineFrequencySource();
            if (probeOk)
                entry.supportManual = true;
        }
    }
    if (entry.value < 0 || entry.value > 2)
        entry.value = entry.defaultVal;

    // The latest step that produced something names the path: the trial write if there was one,
    // then a successful read, then the support check.
    QString path = probed ? setSource : getOk ? getSource : checkSource;
    if (path.isEmpty())
        path = QStringLiteral("None");
    qInfo().noquote() << QStringLiteral("[抗闪烁检测] 设备=\"%1\" path=%2 check=%3 get=%4 setProbe=%5 value=%6 "
                                        "range=%7-%8 step=%9 default=%10 supportAuto=%11 supportManual=%12")
                             .arg(m_cameraManager.getCurrentDeviceName(), path,
                                  QLatin1String(powerLineSupportName(mode)),
                                  QLatin1String(getOk ? "ok" : "fail"),
                                  QLatin1String(probed ? (probeOk ? "ok" : "fail") : "skip"))
                             .arg(entry.value)
                             .arg(entry.min)
                             .arg(entry.max)
                             .arg(entry.step)
                             .arg(entry.defaultVal)
                             .arg(QLatin1String(boolText(entry.supportAuto)),
                                  QLatin1String(boolText(entry.supportManual)));
    return entry;
}

// ---- capability cache ------------------------------------------------------------------------

QString MainWindow::deviceCapsCacheKey() const
{
    // The format is part of the key, so choosing another one leads to a new probe. The scene's
    // stored resolution stands in while the combo box is missing or has no data.
    QString format;
    if (m_formatCombo)
        format = m_formatCombo->currentData().toString();
    if (format.isEmpty() && m_currentSceneIndex >= 0 && m_currentSceneIndex < m_scenes.size())
        format = QString::fromStdString(m_scenes[m_currentSceneIndex].deviceResolution);
    return m_cameraManager.getCurrentDevicePath() + QLatin1Char('|') + m_cameraManager.getCurrentDeviceName()
        + QLatin1Char('|') + format;
}

// Holds one result at a time. A hit returns the copy without touching device or widgets; only a
// miss refreshes the cards, as a side effect of the probe. A failed probe is handed back but not
// stored, so the next call tries again.
SceneData MainWindow::getCachedDeviceCapsForCurrentContext()
{
    const QString key = deviceCapsCacheKey();
    if (m_capsCacheValid && key == m_capsCacheKey)
        return m_capsCache;
    SceneData probe = queryUvcAndXu();
    if (!probe.probeOk) {
        qWarning().noquote() << "[CAM-DIAG] getCachedDeviceCapsForCurrentContext:" << "本次 probe 无效, 不写入缓存, key="
                             << key;
        return probe;
    }
    m_capsCache = probe;
    m_capsCacheKey = key;
    m_capsCacheValid = true;
    return probe;
}

// doPostOpenReprobeAndWake calls this and then probes directly, without storing the result, so the
// next cached request reads the camera once more.
void MainWindow::invalidateDeviceCapsCache()
{
    m_capsCacheValid = false;
    m_capsCacheKey.clear();
    m_capsCache = SceneData();
}

// Picks the stored scene for the slot, or the bare capabilities if none fits, and adapts it to the
// connected camera. The lists themselves are not changed; the caller gets a copy.
SceneData MainWindow::buildSceneForCurrentDevice(int slotIndex, bool preview)
{
    SceneData caps = getCachedDeviceCapsForCurrentContext();
    caps.devicePreview = preview;

    const QString description = m_cameraManager.getCurrentDeviceName();
    const QString deviceId = m_cameraManager.getCurrentDevicePath();
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    const bool vidPidOk = m_cameraManager.getCurrentVidPid(vid, pid);
    // A scene fits only if it sits at this slot and carries the same vendor and product ids. If
    // the ids cannot be read nothing fits, and the scene is built from the probe.
    auto matches = [&](const QList<SceneData> &list) -> const SceneData * {
        if (!vidPidOk || slotIndex < 0 || slotIndex >= list.size())
            return nullptr;
        const SceneData &scene = list[slotIndex];
        return scene.deviceVid == vid && scene.devicePid == pid ? &scene : nullptr;
    };
    auto savedSource = [&]() -> const SceneData * {
        const SceneData *saved = matches(m_savedScenes);
        return saved && saved->valid ? saved : nullptr;
    };

    const SceneData *source = nullptr;
    if (m_initialApplyPending) {
        // Until the first apply has run, the live list holds nothing the user has changed.
        source = savedSource();
    } else {
        // A live scene without any controls has nothing to restore, so the saved one is tried
        // instead.
        source = matches(m_scenes);
        if (source && source->uvcXuData.isEmpty())
            source = nullptr;
        if (!source)
            source = savedSource();
    }

    SceneData result = source ? *source : caps;
    // The ids match but the name and path may come from another unit or port, so they are replaced
    // with those of the camera now open.
    if (source) {
        result.deviceFriendlyName = description.toStdString();
        result.devicePath = deviceId.toStdString();
        result.deviceVid = caps.deviceVid;
        result.devicePid = caps.devicePid;
        result.devicePreview = preview;
    }
    mergeDeviceCaps(caps, result);
    // A stored zoom outside what this camera can do (a scene made before the camera reported its
    // range) would drive the lens to an end; the camera stays where it is instead.
    const UvcXuParam *probedZoom = ControlLookup::find(caps, "Zoom");
    if (caps.probeOk && probedZoom && probedZoom->present && probedZoom->min < probedZoom->max) {
        for (UvcXuParam &entry : result.uvcXuData) {
            // With a probed range of 100..400, a stored 0 and a current zoom of 150, the entry
            // becomes 150. A stored 200 is left as it is.
            if (entry.proc == "Zoom" && (entry.value < probedZoom->min || entry.value > probedZoom->max))
                entry.value = std::clamp(currentZoom(), probedZoom->min, probedZoom->max);
        }
    }
    return result;
}

// Takes ranges, step, default and support flags from the probe, while value and autoMode stay as
// stored. Unlike mergeProbeIntoLiveScene, it does not pull a value into the new range. Controls
// known only to the scene are left alone.
void MainWindow::mergeDeviceCaps(const SceneData &caps, SceneData &scene)
{
    if (!caps.probeOk) {
        qWarning() << "[CAM-DIAG] buildSceneForCurrentDevice: devCaps 不可信, 跳过能力合并";
        return;
    }
    for (const UvcXuParam &probed : caps.uvcXuData) {
        const auto stored = std::find_if(scene.uvcXuData.begin(), scene.uvcXuData.end(),
                                         [&](const UvcXuParam &p) { return p.proc == probed.proc; });
        // A control new to the scene is added whole, with its probed value. The loop must move on
        // right away, as the append may invalidate the iterator.
        if (stored == scene.uvcXuData.end()) {
            scene.uvcXuData.append(probed);
            continue;
        }
        // An axis the probe could not read keeps the ranges the scene already knows.
        if (!probed.present)
            continue;
        stored->min = probed.min;
        stored->max = probed.max;
        stored->step = probed.step;
        stored->defaultVal = probed.defaultVal;
        stored->supportAuto = probed.supportAuto;
        stored->supportManual = probed.supportManual;
    }
}
